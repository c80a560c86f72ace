// Palettes, colour conversions and the application's style sheet.
#include "theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "settings.h"

namespace {

// Replaces `field` with the custom colour `value` when that is a colour;
// the value is copied as stored, with or without its '#'.
void take(std::string& field, const std::string& value) {
    // Only the verdict of hex_to_rgb counts here; `probe` is thrown away. "1A5FB4" replaces the
    // field, while "red", "#FFF" or an empty text leaves the colour that was there before.
    Rgb probe;
    if (!value.empty() && hex_to_rgb(value, probe)) field = value;
}

// A colour as the style sheet needs it: a colour text without its '#' gets
// one (the toolkit drops a declaration whose colour lacks it); anything else
// is passed on unchanged.
std::string css_color(const std::string& c) {
    Rgb probe;
    // The '#' test comes first, so a text that already has one is returned untouched. "1A5FB4"
    // becomes "#1A5FB4"; a text hex_to_rgb rejects passes through as it is.
    if (!c.empty() && c[0] != '#' && hex_to_rgb(c, probe)) return "#" + c;
    return c;
}

// Channel fraction to 0..255, rounded; NaN and out-of-range values clamp.
int channel_byte(double v) {
    // Adding one half before the cast, which cuts off the fraction, rounds to the nearest whole
    // number: 0.5 gives 127.5 + 0.5 = 128.
    const double x = v * 255.0 + 0.5;
    // Written as a negated comparison because every comparison with NaN is false, so NaN lands
    // here too; `x < 0.0` would let it through to the cast.
    if (!(x >= 0.0)) return 0;
    // The limit is tested on the double, since casting a value that does not fit an int is
    // undefined.
    if (x >= 256.0) return 255;
    const int i = static_cast<int>(x);
    return i > 255 ? 255 : i;
}

// printf into a std::string. The first pass writes to a stack buffer and also yields the full
// length; only a text that does not fit is formatted a second time, into a string of exactly that
// length. An encoding error gives an empty string.
std::string format(const char* fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf uses up `ap`, so a second pass needs its own copy, taken beforehand.
    // Each return path below has to end `ap2` as well.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return std::string();
    }
    // `n` does not count the terminating null, so a result of exactly 8192 characters has already
    // lost its last one and must take the long way.
    if (static_cast<size_t>(n) < sizeof buf) {
        va_end(ap2);
        return std::string(buf, static_cast<size_t>(n));
    }
    // Only an unusually long font name gets here; never cut the sheet short.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The string holds n + 1 characters because vsnprintf also writes the terminator; the resize
    // below drops it again.
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    va_end(ap2);
    out.resize(static_cast<size_t>(n));
    return out;
}

// 40 rules, 53 slots; the slots are filled in the order they appear.
const char* const CSS_TEMPLATE =
    "window, dialog, box, paned, notebook {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    "menubar {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "    border-bottom: 1px solid %s;\n"
    "    padding: 1px 4px;\n"
    "}\n"
    "menubar > menuitem {\n"
    "    padding: 4px 10px;\n"
    "    border-radius: 5px;\n"
    "}\n"
    "menubar > menuitem:hover {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    "menu, popover, .popup {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    "menu menuitem {\n"
    "    padding: 5px 8px;\n"
    "}\n"
    "menu menuitem:hover {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    "treeview.view, .view, scrolledwindow, viewport {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    "treeview.view {\n"
    "    -GtkTreeView-grid-line-width: 0;\n"
    "    -GtkTreeView-vertical-separator: 2;\n"
    "}\n"
    "treeview.view:selected, treeview.view:selected:focus,\n"
    "treeview.view:selected:hover {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    // The keyboard's row: a solid ring in the row's own text colour, so it
    // shows on the selection as well as on a plain row (the focus colour of
    // every other widget is the accent, which the selection is made of).
    "treeview.view {\n"
    "    outline-color: %s;\n"
    "    outline-style: solid;\n"
    "    outline-width: 2px;\n"
    "    outline-offset: -2px;\n"
    "}\n"
    "treeview.view:selected {\n"
    "    outline-color: %s;\n"
    "}\n"
    "treeview.view:hover {\n"
    "    background-color: %s;\n"
    "}\n"
    "treeview.view header button {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "    border: none;\n"
    "    border-bottom: 1px solid %s;\n"
    "    padding: 6px 8px;\n"
    "    font-weight: bold;\n"
    "}\n"
    "treeview.view header button:hover {\n"
    "    background-color: %s;\n"
    "}\n"
    "entry, entry.search, spinbutton {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "    border: 1px solid %s;\n"
    "    border-radius: 6px;\n"
    "    padding: 5px 8px;\n"
    "}\n"
    "entry:focus {\n"
    "    border-color: %s;\n"
    "}\n"
    "button {\n"
    "    border-radius: 6px;\n"
    "    background-image: none;\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "    border: 1px solid %s;\n"
    "    padding: 5px 14px;\n"
    "}\n"
    "button:hover {\n"
    "    background-color: %s;\n"
    "}\n"
    "*:focus, *:focus-visible {\n"
    "    outline-color: %s;\n"
    "}\n"
    "button:active, button:checked {\n"
    "    background-color: %s;\n"
    "    color: #FFFFFF;\n"
    "    border-color: %s;\n"
    "}\n"
    "button:disabled {\n"
    "    color: %s;\n"
    "    background-color: %s;\n"
    "}\n"
    "button.suggested-action {\n"
    "    background-color: %s;\n"
    "    color: #FFFFFF;\n"
    "    border-color: %s;\n"
    "}\n"
    "button.destructive-action {\n"
    "    background-color: #C0392B;\n"
    "    color: #FFFFFF;\n"
    "    border-color: #A93226;\n"
    "}\n"
    "button.destructive-action:hover {\n"
    "    background-color: #D14434;\n"
    "}\n"
    "messagedialog, messagedialog box, messagedialog label,\n"
    "dialog box, dialog label, headerbar {\n"
    "    background-color: %s;\n"
    "    color: %s;\n"
    "}\n"
    "messagedialog label, dialog label {\n"
    "    background-color: transparent;\n"
    "}\n"
    "label {\n"
    "    color: %s;\n"
    "}\n"
    // The rule above reaches the labels inside menu items too, so a
    // highlighted item (an open menu's title among them) says again what
    // its text is drawn in; the accelerators are secondary text. Only the
    // item's own label: a menu that is open hangs below its item's node, so
    // a descendant selector would reach every label of that menu too.
    "menubar > menuitem:hover > label, menu > menuitem:hover > label,\n"
    "menu > menuitem:hover > label > accelerator {\n"
    "    color: %s;\n"
    "}\n"
    "menu menuitem accelerator {\n"
    "    color: %s;\n"
    "}\n"
    ".section-title {\n"
    "    color: %s;\n"
    "    font-weight: bold;\n"
    "}\n"
    ".dim-text, .tree-summary {\n"
    "    color: %s;\n"
    "    font-size: 90%%;\n"
    "}\n"
    ".name-cell {\n"
    "    font-family: %s;\n"
    "}\n"
    ".cmd-block {\n"
    "    background-color: %s;\n"
    "    border: 1px solid %s;\n"
    "    border-radius: 4px;\n"
    "    padding: 8px 10px;\n"
    "}\n"
    ".statusbar {\n"
    "    padding: 4px 10px;\n"
    "    font-size: 90%%;\n"
    "    color: %s;\n"
    "    background-color: %s;\n"
    "    border-top: 1px solid %s;\n"
    "}\n"
    ".search-hit {\n"
    "    background-color: %s;\n"
    "}\n"
    "scrollbar {\n"
    "    background-color: transparent;\n"
    "}\n"
    "scrollbar slider {\n"
    "    border-radius: 8px;\n"
    "    min-width: 8px;\n"
    "    min-height: 8px;\n"
    "}\n"
    "paned > separator {\n"
    "    background-color: %s;\n"
    "    min-width: 1px;\n"
    "}\n"
    ".color-swatch, .color-swatch colorswatch, .color-swatch button {\n"
    "    border: 1px solid %s;\n"
    "    border-radius: 4px;\n"
    "    min-width: 44px;\n"
    "    min-height: 22px;\n"
    "}\n";

}  // namespace

// The default member values of Palette are the light palette, so changing them in the struct
// changes this mode.
Palette Palette::light() { return Palette{}; }

// Sets all nine colours, although the three load colours equal the light defaults. A field added
// to Palette keeps its light value in dark mode until it is set here too.
Palette Palette::dark_() {
    Palette p;
    p.dark = true;
    p.background = "#17171A";
    p.panel = "#212126";
    p.text = "#F2F2F5";
    p.accent = "#7FB3F5";
    p.dim = "#ADADB5";
    p.search_hit = "#7A5E00";
    p.load_low = "#2EA043";
    p.load_mid = "#E3B341";
    p.load_high = "#E5484D";
    return p;
}

// Starts from a complete built-in palette and lets take() replace single fields, so a missing or
// malformed custom colour falls back by itself. Six colours are stored per mode; the three load
// colours have one stored value that serves both modes.
Palette Palette::from_settings(const Settings& s, bool is_dark) {
    Palette p = is_dark ? dark_() : light();
    take(p.background, is_dark ? s.bg_dark : s.bg_light);
    take(p.panel, is_dark ? s.panel_dark : s.panel_light);
    take(p.text, is_dark ? s.text_dark : s.text_light);
    take(p.accent, is_dark ? s.accent_dark : s.accent_light);
    take(p.dim, is_dark ? s.dim_dark : s.dim_light);
    take(p.search_hit, is_dark ? s.hit_dark : s.hit_light);
    take(p.load_low, s.load_low);
    take(p.load_mid, s.load_mid);
    take(p.load_high, s.load_high);
    p.dark = is_dark;
    return p;
}

bool hex_to_rgb(const std::string& hex, Rgb& out) {
    std::string h = hex;
    if (h.empty()) return false;
    // One leading '#' at most is removed. "##12345" becomes "#12345", which has six characters but
    // fails the digit check below.
    if (h[0] == '#') h.erase(0, 1);
    // The short form "#FFF" and forms with an alpha part, such as "#1A5FB4FF", are rejected here.
    if (h.size() != 6) return false;
    // strtoul alone would be too lenient: it accepts blanks, a sign and a "0x" prefix, so "0x12AB"
    // would pass as six characters. The cast matters because isxdigit is undefined for negative
    // char values.
    for (char c : h) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    // Six digits fit in 24 bits, red in the highest byte. "1A5FB4" splits into 26, 95 and 180,
    // about 0.102, 0.373 and 0.706 as fractions.
    const unsigned long v = std::strtoul(h.c_str(), nullptr, 16);
    out.r = static_cast<double>((v >> 16) & 255) / 255.0;
    out.g = static_cast<double>((v >> 8) & 255) / 255.0;
    out.b = static_cast<double>(v & 255) / 255.0;
    return true;
}

std::string rgb_to_hex(const Rgb& c) {
    // Exactly room for '#', six digits and the terminator. It is enough because channel_byte keeps
    // each channel within two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", channel_byte(c.r), channel_byte(c.g),
                  channel_byte(c.b));
    return buf;
}

// `alpha` is the share of `fg`: 1 gives `fg`, 0 gives `bg`. It is not clamped, so other values run
// past the two colours; rgb_to_hex clamps the channels later.
Rgb mix(const Rgb& fg, const Rgb& bg, double alpha) {
    return {fg.r * alpha + bg.r * (1.0 - alpha), fg.g * alpha + bg.g * (1.0 - alpha),
            fg.b * alpha + bg.b * (1.0 - alpha)};
}

std::string mix_hex(const std::string& fg, const std::string& bg, double alpha) {
    Rgb f, b;
    // With "#2E3436" over "#FFFFFF" at 0.16, red is 46 × 0.16 + 255 × 0.84 = 221.56, rounded to
    // 222, and the whole result is "#DEDFDF".
    if (!hex_to_rgb(fg, f) || !hex_to_rgb(bg, b)) return fg;
    return rgb_to_hex(mix(f, b, alpha));
}

namespace {

// Relative luminance (WCAG 2) of a colour.
double luminance(const Rgb& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

struct Hsl {
    double h, s, l;
};

Hsl to_hsl(const Rgb& c) {
    const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    Hsl out{0, 0, (hi + lo) / 2};
    const double d = hi - lo;
    if (d <= 0) return out;
    out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == c.r)
        out.h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
    else if (hi == c.g)
        out.h = (c.b - c.r) / d + 2;
    else
        out.h = (c.r - c.g) / d + 4;
    out.h /= 6;
    return out;
}

Rgb from_hsl(const Hsl& c) {
    if (c.s <= 0) return {c.l, c.l, c.l};
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    auto channel = [&](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0 / 6) return p + (q - p) * 6 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    return {channel(c.h + 1.0 / 3), channel(c.h), channel(c.h - 1.0 / 3)};
}

}  // namespace

double contrast(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb with_contrast(const Rgb& c, const Rgb& ground, double ratio) {
    if (contrast(c, ground) >= ratio) return c;
    const Hsl base = to_hsl(c);
    // The lightness moves in steps of 1/200, about one level of an 8-bit
    // channel. Lightness moves every channel the same way, so the contrast
    // with a ground grows steadily towards black on one side of the
    // ground's luminance and towards white on the other: halving the steps
    // finds the fewest that pass on each side.
    constexpr double STEP = 0.005;
    auto at = [&](int dir, int k) { return std::clamp(base.l + dir * k * STEP, 0.0, 1.0); };
    auto passes = [&](double l) { return contrast(from_hsl({base.h, base.s, l}), ground) >= ratio; };
    auto nearest = [&](int dir) -> double {
        int lo = 0, hi = static_cast<int>(std::ceil((dir < 0 ? base.l : 1 - base.l) / STEP - 1e-9));
        if (hi <= 0 || !passes(at(dir, hi))) return -1;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            (passes(at(dir, mid)) ? hi : lo) = mid;
        }
        return at(dir, hi);
    };
    const double darker = nearest(-1), lighter = nearest(1);
    double l = darker;
    if (darker < 0 || (lighter >= 0 && lighter - base.l < base.l - darker)) l = lighter;
    if (l < 0) l = luminance(ground) > 0.18 ? 0 : 1;
    return from_hsl({base.h, base.s, l});
}

namespace {

// The ground of the white text of selected rows, highlighted menu items and
// the pressed or suggested buttons. The built-in accent is a text colour
// first: the dark palette's light blue gives white 2.2:1, so the ground is
// that blue made darker until white reaches 6:1, which keeps the tree's
// subtitles, drawn at 85 % of the row's text colour, above 4.5:1. An accent
// the user picked is used as it is.
std::string selection_ground(const Palette& p) {
    const std::string builtin = p.dark ? Palette::dark_().accent : Palette::light().accent;
    Rgb accent, own;
    if (!hex_to_rgb(p.accent, accent) || !hex_to_rgb(builtin, own) || rgb_to_hex(accent) != rgb_to_hex(own))
        return css_color(p.accent);
    return rgb_to_hex(with_contrast(accent, Rgb{1, 1, 1}, 6.0));
}

}  // namespace

std::string build_css(const Palette& p, const char* ui_font_family) {
    const std::string background = css_color(p.background);
    const std::string panel = css_color(p.panel);
    const std::string text = css_color(p.text);
    const std::string accent = css_color(p.accent);
    const std::string dim = css_color(p.dim);
    const std::string search_hit = css_color(p.search_hit);
    const std::string line = css_color(mix_hex(p.text, p.panel, 0.16));
    const std::string hover = css_color(mix_hex(p.accent, p.panel, 0.14));
    const std::string header = css_color(mix_hex(p.panel, p.background, 0.55));
    const char* sel_fg = "#FFFFFF";
    const std::string selection = selection_ground(p);
    const char* sel = selection.c_str();
    const char* cmd_bg = p.dark ? "rgba(255,255,255,0.10)" : "rgba(0,0,0,0.07)";
    const char* swatch_border = p.dark ? "#8A8A8E" : "#909090";
    const char* font = ui_font_family ? ui_font_family : "";

    const char* bg = background.c_str();
    const char* pn = panel.c_str();
    const char* tx = text.c_str();
    const char* ac = accent.c_str();
    const char* dm = dim.c_str();
    const char* ln = line.c_str();
    const char* hv = hover.c_str();
    const char* hd = header.c_str();

    return format(CSS_TEMPLATE,
                  bg, tx,              // window
                  hd, tx, ln,          // menubar
                  sel, sel_fg,         // menubar item hover
                  pn, tx,              // menu
                  sel, sel_fg,         // menu item hover
                  pn, tx,              // views
                  sel, sel_fg,         // selected row
                  tx,                  // keyboard row ring
                  sel_fg,              // keyboard row ring on the selection
                  hv,                  // row hover
                  hd, dm, ln,          // column header
                  hv,                  // column header hover
                  pn, tx, ln,          // entry
                  ac,                  // entry focus
                  hd, tx, ln,          // button
                  hv,                  // button hover
                  ac,                  // focus outline
                  sel, sel,            // button active
                  dm, bg,              // button disabled
                  sel, sel,            // suggested action
                  bg, tx,              // dialogs
                  tx,                  // label
                  sel_fg,              // highlighted menu item's label
                  dm,                  // menu accelerators
                  ac,                  // section title
                  dm,                  // dim text
                  font,                // name cell
                  cmd_bg, ac,          // command block
                  dm, hd, ln,          // status bar
                  search_hit.c_str(),  // search hit
                  ln,                  // pane separator
                  swatch_border);      // colour swatch
}
