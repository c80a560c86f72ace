// Colours of the program: the built-in light and dark palettes, the user's
// custom colours laid over them, conversions between colour texts and
// fractions, blending, and the application's style sheet.
#pragma once

#include <string>

struct Settings;

// A colour as three fractions from 0 to 1.
struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// A dark flag and nine colour texts. The built-in palettes write "#" and six
// hexadecimal digits; a custom colour from the settings file is kept as the
// user wrote it and may lack its "#", so readers convert with hex_to_rgb.
struct Palette {
    bool dark = false;
    std::string background = "#F2F1F0";
    std::string panel = "#FFFFFF";
    std::string text = "#2E3436";
    std::string accent = "#1A5FB4";
    std::string dim = "#5E5C64";
    std::string search_hit = "#F5C211";
    std::string load_low = "#2EA043";
    std::string load_mid = "#E3B341";
    std::string load_high = "#E5484D";

    static Palette light();
    static Palette dark_();
    // The built-in palette of the mode with the valid custom colours of `s`.
    static Palette from_settings(const Settings& s, bool is_dark);
};

// True and `out` filled when `hex` is an optional '#' and exactly six
// hexadecimal digits; false and `out` untouched otherwise.
bool hex_to_rgb(const std::string& hex, Rgb& out);
// "#" and six upper-case hexadecimal digits, channels clamped to 0..255.
std::string rgb_to_hex(const Rgb& c);
// fg × alpha + bg × (1 − alpha), per channel.
Rgb mix(const Rgb& fg, const Rgb& bg, double alpha);
// The blend of two colour texts; `fg` unchanged when either is no colour.
std::string mix_hex(const std::string& fg, const std::string& bg, double alpha);

// The contrast ratio of two opaque colours as WCAG 2 defines it, 1 to 21.
double contrast(const Rgb& a, const Rgb& b);
// `c` with its lightness (HSL) moved as little as lets it reach `ratio`
// against `ground`, its hue and saturation kept; `c` itself when it reaches
// it already. When no lightness does, black on a ground lighter than mid
// grey and white on a darker one.
Rgb with_contrast(const Rgb& c, const Rgb& ground, double ratio);

// The application's style sheet for palette `p`.
std::string build_css(const Palette& p, const char* ui_font_family);
