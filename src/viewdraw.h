// Drawing pieces every live view shares: the one text helper for drawn text
// (shaped by Pango, so right-to-left, Indic, Thai and CJK texts come out
// joined, in order and with font fallback), shortening a text to a width,
// and the green-yellow-red load ramp.
#pragma once

#include <cairo.h>

#include <string>

#include "theme.h"

namespace viewdraw {

// Text placed like cairo's toy text: (x, y) is the left end of the baseline,
// `size` the em size in pixels, family "sans-serif", normal or bold. The
// colour is the context's current source. Text that is not valid UTF-8 is
// repaired first. Returns the advance width.
double text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold);
// The advance width of `s` as text() would draw it.
double text_width(cairo_t* cr, const std::string& s, double size, bool bold);
// text() in the colour `hex` at `alpha`.
double text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold, const std::string& hex,
            double alpha = 1);
// `s` shortened by whole characters to fit `max_w` with "…" at its end; the
// whole text when it fits; empty when max_w <= 0 or not one character fits
// before "…".
std::string elide(cairo_t* cr, const std::string& s, double size, bool bold, double max_w);

// text() of `s` elided to `max_w` (see elide); returns the drawn width.
double text_fit(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold, double max_w,
                const std::string& hex, double alpha = 1);

// A fixed text colour of a view made readable on `ground`: its hue and
// saturation kept and its lightness moved as little as gives 4.5:1 (the
// level for body text; see with_contrast). A colour that already reads
// well comes back as given. The palette's own colours are the user's and
// never pass here. Main thread only.
std::string readable(const std::string& hex, const std::string& ground);

// The colour of a "#RRGGBB" text (the '#' may be missing) at `alpha` as the
// source; a text that is no colour draws in mid grey.
void set_hex(cairo_t* cr, const std::string& hex, double alpha);
// A rounded rectangle path, the radius at most half the shorter side.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius);

// The ground of a card: a rounded panel (radius 8) in the palette's panel
// colour with a faint outline in its text colour.
void card_ground(cairo_t* cr, double x, double y, double w, double h, const Palette& p);

// The rows the clip of `cr` lets through, so parts of a tall drawing that
// are scrolled away cost nothing.
struct Clip {
    double top, bottom;
    bool shows(double y0, double y1) const { return y1 >= top && y0 <= bottom; }
};
Clip clip_of(cairo_t* cr);

struct Ramp {
    double r, g, b;
};
// The load ramp for t in 0..1 (clamped): (0.15, 0.70, 0.25) at 0,
// (0.90, 0.70, 0.00) at 0.5, (0.90, 0.15, 0.00) at 1, linear between.
Ramp load_color(double t);
// The ramp colour as a "#RRGGBB" text.
std::string ramp_hex(const Ramp& c);

}  // namespace viewdraw
