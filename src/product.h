// The product's own constants: its name, its version and the address the
// crash prompt mails a crash report to. They are set here and nowhere else.
#pragma once

inline constexpr char PRODUCT_NAME[] = "Kestrova";
inline constexpr char APP_VERSION[] = "1.0";
// The maker's support address for crash reports.
inline constexpr char SUPPORT_ADDRESS[] = "support@kestrova.example";
