// The product's own constants: its name, its version and the address the
// crash prompt mails a crash report to. They are set here and nowhere else.
#pragma once

inline constexpr char PRODUCT_NAME[] = "Kestrova";
inline constexpr char APP_VERSION[] = "1.0";
// The maker's support address for crash reports.
inline constexpr char SUPPORT_ADDRESS[] = "support@kestrova.example";
// The about dialog's author, maker, copyright and web-site lines.
inline constexpr char PRODUCT_AUTHOR[] = "The Kestrova developers";
inline constexpr char PRODUCT_MAKER[] = "The Kestrova project";
inline constexpr char PRODUCT_COPYRIGHT[] = "© 2026 The Kestrova project";
inline constexpr char PRODUCT_WEBSITE[] = "https://kestrova.example/";
inline constexpr char PRODUCT_WEBSITE_HOST[] = "kestrova.example";
