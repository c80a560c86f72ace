#include "viewdraw.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "theme.h"
#include "util.h"
#include "viewdraw_seam.h"

namespace viewdraw {

namespace {

// Shaping is most of what a drawn text costs, and the live views draw the
// same texts again every second: each (text, size, weight) keeps its shaped
// layout. All layouts share one context, so a change of the target's font
// options or scale reaches them all and Pango shapes them anew. Only the
// main thread draws.
// Counts the changes of the shared context: measurements taken before the
// last change are stale.
unsigned context_generation = 0;

PangoContext* shared_context(cairo_t* cr) {
    static PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Handing Pango the cairo state marks the context changed every time,
    // which would reshape every kept layout: only when the scale, rotation
    // or font options differ from the last text's.
    struct State {
        double xx, yx, xy, yy;
        unsigned long options;
        bool operator==(const State&) const = default;
    };
    static State last{};
    static bool known = false;
    static cairo_font_options_t* target_options = cairo_font_options_create();
    static cairo_font_options_t* own_options = cairo_font_options_create();
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_surface_get_font_options(cairo_get_target(cr), target_options);
    cairo_get_font_options(cr, own_options);
    cairo_font_options_merge(target_options, own_options);
    const State now{m.xx, m.yx, m.xy, m.yy, cairo_font_options_hash(target_options)};
    if (!known || !(now == last)) {
        pango_cairo_update_context(cr, ctx);
        last = now;
        known = true;
        ++context_generation;
    }
    return ctx;
}

const PangoFontDescription* font(double size, bool bold) {
    static std::map<std::pair<long, bool>, PangoFontDescription*> cache;
    const long key = std::lround(size * 64);
    auto it = cache.find({key, bold});
    if (it != cache.end()) return it->second;
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "sans-serif");
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    cache.emplace(std::make_pair(key, bold), d);
    return d;
}

// Enough for the texts of every pane on screen at once (about 2.6 KiB
// each); past it the kept layouts are dropped and shaped again.
constexpr size_t KEPT_LAYOUTS = 1024;

// A kept layout with its measurements in the context they were taken in.
struct Kept {
    PangoLayout* layout = nullptr;
    unsigned generation = 0;
    double advance = 0, baseline = 0;
};

const Kept& prepared(cairo_t* cr, const std::string& s, double size, bool bold) {
    static std::unordered_map<std::string, Kept> kept;
    PangoContext* ctx = shared_context(cr);
    std::string key = s;
    key.push_back('\0');
    key += std::to_string(std::lround(size * 64)) + (bold ? "b" : "n");
    auto it = kept.find(key);
    if (it == kept.end()) {
        if (kept.size() >= KEPT_LAYOUTS) {
            for (auto& [k, l] : kept) g_object_unref(l.layout);
            kept.clear();
        }
        PangoLayout* layout = pango_layout_new(ctx);
        pango_layout_set_font_description(layout, font(size, bold));
        if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
            pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
        } else {
            const std::string fixed = util::valid_utf8(s);
            pango_layout_set_text(layout, fixed.data(), static_cast<int>(fixed.size()));
        }
        it = kept.emplace(std::move(key), Kept{layout, context_generation - 1}).first;
    }
    Kept& k = it->second;
    if (k.generation != context_generation) {
        PangoRectangle logical;
        pango_layout_get_extents(k.layout, nullptr, &logical);
        k.advance = logical.width / static_cast<double>(PANGO_SCALE);
        k.baseline = pango_layout_get_baseline(k.layout) / static_cast<double>(PANGO_SCALE);
        k.generation = context_generation;
    }
    return k;
}

}  // namespace

namespace {
seam::TextProbe* text_probe = nullptr;
}  // namespace

void seam::set_text_probe(TextProbe* probe) { text_probe = probe; }

double text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold) {
    if (s.empty()) return 0.0;
    const Kept& k = prepared(cr, s, size, bold);
    if (text_probe) text_probe->before(cr, s);
    cairo_move_to(cr, x, y - k.baseline);
    pango_cairo_show_layout(cr, k.layout);
    cairo_new_path(cr);
    if (text_probe) text_probe->after(cr, s);
    return k.advance;
}

double text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold, const std::string& hex,
            double alpha) {
    set_hex(cr, hex, alpha);
    return text(cr, x, y, s, size, bold);
}

double text_width(cairo_t* cr, const std::string& s, double size, bool bold) {
    if (s.empty()) return 0.0;
    return prepared(cr, s, size, bold).advance;
}

std::string elide(cairo_t* cr, const std::string& s, double size, bool bold, double max_w) {
    if (max_w <= 0) return {};
    const std::string whole = util::valid_utf8(s);
    // Pango measures in 1/1024 pixel in an int, so a text of some hundred
    // thousand characters overflows and would pass for short. A character
    // that shows is at least a pixel wide: beyond the first 2 × max_w
    // characters nothing can fit, and only those are measured.
    const size_t keep = std::max<size_t>(64, 2 * static_cast<size_t>(std::min(max_w, 1e6)));
    const char* const begin = whole.c_str();
    const char* end = begin;  // the end of the first `keep` characters
    for (size_t n = 0; n < keep && *end; ++n) end = g_utf8_next_char(end);
    const bool cut = *end != '\0';
    if (!cut && text_width(cr, whole, size, bold) <= max_w) return whole;
    // The cut is the longest prefix that fits with the ellipsis, found by
    // halving the bytes and moving back to the start of a character (widths
    // grow with the prefix). The whole text, or one character beyond the
    // measured ones, does not fit.
    static const std::string ELLIPSIS = "\xE2\x80\xA6";
    size_t lo = 0;                                             // a prefix of lo bytes fits
    size_t hi = (cut ? g_utf8_next_char(end) : end) - begin;   // one of hi bytes does not
    while (true) {
        size_t mid = (lo + hi) / 2;
        while (mid > lo && (static_cast<unsigned char>(whole[mid]) & 0xC0) == 0x80) --mid;
        if (mid == lo) mid = g_utf8_next_char(begin + lo) - begin;
        if (mid >= hi) break;
        if (text_width(cr, whole.substr(0, mid) + ELLIPSIS, size, bold) <= max_w)
            lo = mid;
        else
            hi = mid;
    }
    if (lo == 0) return {};
    return whole.substr(0, lo) + ELLIPSIS;
}

double text_fit(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold, double max_w,
                const std::string& hex, double alpha) {
    const std::string fitted = elide(cr, s, size, bold, max_w);
    return text(cr, x, y, fitted, size, bold, hex, alpha);
}

namespace {

// A little above 4.5, so the colour still passes once written as 8-bit
// channels.
constexpr double READABLE = 4.6;
// The views ask for the same few colours on the same few grounds every
// draw; past this many the kept answers are dropped.
constexpr size_t KEPT_COLOURS = 256;

}  // namespace

std::string readable(const std::string& hex, const std::string& ground) {
    static std::map<std::pair<std::string, std::string>, std::string> kept;
    auto key = std::make_pair(hex, ground);
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    Rgb fg, bg;
    std::string out = hex;
    if (hex_to_rgb(hex, fg) && hex_to_rgb(ground, bg) && contrast(fg, bg) < READABLE)
        out = rgb_to_hex(with_contrast(fg, bg, READABLE));
    if (kept.size() >= KEPT_COLOURS) kept.clear();
    kept.emplace(std::move(key), out);
    return out;
}

void set_hex(cairo_t* cr, const std::string& hex, double alpha) {
    Rgb c{0.5, 0.5, 0.5};
    hex_to_rgb(hex, c);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius) {
    const double r = std::max(0.0, std::min(radius, std::min(w, h) / 2));
    // Quarter circles clockwise from the top-right corner, each as the one
    // Bézier segment cairo_arc would make of it, without its trigonometry.
    const double k = r * 0.5522847498307936;  // 4/3 tan(π/8)
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x + w - r, y);
    cairo_curve_to(cr, x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    cairo_line_to(cr, x + w, y + h - r);
    cairo_curve_to(cr, x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    cairo_line_to(cr, x + r, y + h);
    cairo_curve_to(cr, x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    cairo_line_to(cr, x, y + r);
    cairo_curve_to(cr, x, y + r - k, x + r - k, y, x + r, y);
    cairo_close_path(cr);
}

void card_ground(cairo_t* cr, double x, double y, double w, double h, const Palette& p) {
    rounded_rect(cr, x, y, w, h, 8);
    set_hex(cr, p.panel, 1);
    cairo_fill_preserve(cr);
    set_hex(cr, p.text, p.dark ? 0.14 : 0.10);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

Clip clip_of(cairo_t* cr) {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    return {y1, y2};
}

std::string ramp_hex(const Ramp& c) { return rgb_to_hex({c.r, c.g, c.b}); }

Ramp load_color(double t) {
    if (!(t > 0)) t = 0;  // NaN counts as 0
    if (t > 1) t = 1;
    if (t < 0.5) return {0.15 + 2 * t * 0.75, 0.70, (1 - 2 * t) * 0.25};
    return {0.90, 0.70 - (t - 0.5) * 2 * 0.55, 0.0};
}

}  // namespace viewdraw
