/*
 * Turns the monitor's values into the texts and drawings of the bar's panels, working in panel
 * units at a text scale of 1. Each gauge lays its veil first, then titles and values, then its
 * bars or history; the text builders are shared with the callers that describe the gauges to
 * screen readers. The logo is split in three: a still lower layer, the moving pulses and a still
 * upper layer, which the caller stacks in that order for each frame. The pulses are blended
 * straight into image memory, from trace lengths, dot images and a mask kept in function-local
 * statics. Those statics are rewritten without a lock when size, colour or scale changes, so
 * drawing must stay on one thread.
 */
#include "monitor_draw.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "i18n.h"
#include "product.h"
#include "util.h"
#include "viewdraw.h"

namespace monitor_draw {

namespace {

const char ELLIPSIS[] = "\xE2\x80\xA6";  // U+2026
// The literal is split because C is a hexadecimal digit: joined, the escape would run on and
// swallow it.
const char DEGREES_C[] = " \xC2\xB0""C";  // " °C"
const char TITLE_GAP[] = "   ";
// A title is never cut shorter than this many bytes.
const size_t TITLE_MIN_BYTES = 11;

// The bar's colour texts come from the palette, which the theme already
// checked; a text that does not parse draws black.
void set_rgb_hex(cairo_t* cr, const std::string& hex, double alpha) {
    // The leading '#' is optional. "#2E3436" is read as one number and split into 0x2E, 0x34 and
    // 0x36, which are 46, 52 and 54 out of 255.
    const char* s = hex.c_str();
    if (*s == '#') ++s;
    const long v = std::strtol(s, nullptr, 16);
    cairo_set_source_rgba(cr, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, alpha);
}

// White on a dark palette, black on a light one.
const char* contrast_hex(const Palette& p) { return p.dark ? "#FFFFFF" : "#000000"; }

void set_contrast(cairo_t* cr, const Palette& p, double alpha) { set_rgb_hex(cr, contrast_hex(p), alpha); }

// The faint veil of the contrast colour each panel lays on the window's
// background: painted so and the ground of the panel's texts.
double veil_alpha(const Palette& p) { return p.dark ? 0.07 : 0.05; }

// The ramp is asked with a fraction, so a load of 75 goes in as 0.75.
void set_load(cairo_t* cr, double percent, double alpha) {
    const viewdraw::Ramp c = viewdraw::load_color(percent / 100.0);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// The colour every panel's texts stand on: the window's background under
// the panel's faint veil.
std::string panel_ground(const Palette& p) {
    // Text contrast has to be judged against a solid colour, so the translucent veil is worked
    // into the background here. It takes the same veil_alpha as panel_background; with another
    // value the texts would be matched to a ground that is not on screen.
    return mix_hex(contrast_hex(p), p.background, veil_alpha(p));
}

// A load value's text colour: the ramp's, made readable on the panel; the
// bars and lines keep the ramp itself.
std::string load_text_hex(const Palette& p, double percent) {
    return viewdraw::readable(viewdraw::ramp_hex(viewdraw::load_color(percent / 100.0)), panel_ground(p));
}

// The radius is used as given: the bar's shapes are never smaller than it.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Only adds to the path; the caller fills it or clips to it. The new sub-path keeps cairo from
    // drawing a line from an earlier current point to the first corner, and cairo itself joins the
    // four arcs with the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The inset of 1.5 and the radius of 7 appear again in board_clip and board_mask. The three must
// stay equal, or the traces and pulses would end at another edge than the veil.
void panel_background(cairo_t* cr, const Palette& p, double w, double h) {
    set_contrast(cr, p, veil_alpha(p));
    rounded_rect(cr, 1.5, 1.5, w - 3, h - 3, 7);
    cairo_fill(cr);
}

// `key` is a translation key, not the text. The title starts 8 from the left and may use w - 16,
// which leaves the same margin on the right.
void panel_title(cairo_t* cr, const Palette& p, const char* key, double w) {
    viewdraw::text_fit(cr, 8, 15, tr(key), 11, true, w - 16, p.dim);
}

double clamp_percent(double v) { return std::clamp(v, 0.0, 100.0); }

// The load of processor `cpu`, 0 for one without a reading: the draw order
// comes from sysfs and the loads from /proc/stat, which a container may
// number differently (cpu0..cpu2 there for cpu1..cpu3 here).
double load_of(const MonitorValues& v, size_t cpu) {
    return cpu < v.core_loads.size() ? clamp_percent(v.core_loads[cpu]) : 0.0;
}

// The processors in drawing order: threads of one core together when the
// topology covers every processor, else by number.
size_t cpu_at(const MonitorValues& v, size_t j) {
    // `j` is a place in the drawing order and must be below the number of loads. Equal sizes do
    // not prove that the numbers match: an order of 1, 2, 3 beside three loads passes this test,
    // and load_of then gives 0 for processor 3.
    return v.draw_order.size() == v.core_loads.size() ? v.draw_order[j] : j;
}

// `a` and `b` are processor numbers, not places in the drawing order. The socket is compared
// first, so the package gap wins where both socket and core differ. An index that is missing or
// negative counts as unknown and falls through to the thread gap.
double gap_between(const MonitorValues& v, const CpuLayout& l, size_t a, size_t b) {
    auto known = [](const std::vector<int>& index, size_t x) { return x < index.size() && index[x] >= 0; };
    if (known(v.socket_of_cpu, a) && known(v.socket_of_cpu, b) && v.socket_of_cpu[a] != v.socket_of_cpu[b])
        return l.package_gap;
    if (known(v.core_of_cpu, a) && known(v.core_of_cpu, b) && v.core_of_cpu[a] != v.core_of_cpu[b])
        return l.core_gap;
    return l.thread_gap;
}

// ---- the logo's circuit board ----------------------------------------------

struct Point {
    double x, y;
};

// Points in fractions of the panel, (0, 0) at the top left, in the
// direction the pulses travel.
struct Trace {
    std::vector<Point> points;
};

// Built on the first call and kept. Each trace needs at least two points, because the drawing
// reads the first one unasked and interpolates between neighbours. A trace's place in the list
// also sets the starting offset of its pulses in paint_board_pulses.
const std::vector<Trace>& board_traces() {
    static const std::vector<Trace> traces = {
        {{{0, 0.18}, {0.14, 0.18}, {0.22, 0.30}, {0.44, 0.30}, {0.52, 0.16}, {1, 0.16}}},
        {{{0, 0.42}, {0.10, 0.42}, {0.18, 0.54}, {0.40, 0.54}, {0.48, 0.42}, {1, 0.42}}},
        {{{0, 0.68}, {0.16, 0.68}, {0.24, 0.80}, {0.52, 0.80}, {0.60, 0.68}, {1, 0.68}}},
        {{{0, 0.90}, {0.22, 0.90}, {0.30, 0.78}, {0.58, 0.78}, {0.66, 0.90}, {1, 0.90}}},
        {{{0.08, 0}, {0.08, 0.10}, {0.16, 0.20}, {0.16, 0.46}, {0.26, 0.58}, {0.26, 1}}},
        {{{0.36, 0}, {0.36, 0.14}, {0.44, 0.24}, {0.44, 0.62}, {0.36, 0.72}, {0.36, 1}}},
        {{{0.62, 1}, {0.62, 0.86}, {0.70, 0.74}, {0.70, 0.36}, {0.78, 0.24}, {0.78, 0}}},
        {{{0.88, 0}, {0.88, 0.18}, {0.94, 0.28}, {0.94, 0.72}, {0.86, 0.84}, {0.86, 1}}},
        {{{0, 0.30}, {0.06, 0.30}, {0.12, 0.36}, {0.12, 0.92}}},
        {{{1, 0.54}, {0.92, 0.54}, {0.84, 0.46}, {0.56, 0.46}}},
        {{{0.20, 1}, {0.20, 0.92}, {0.32, 0.92}, {0.40, 0.84}, {0.74, 0.84}}},
        {{{0.48, 0}, {0.48, 0.08}, {0.56, 0.08}, {0.64, 0.16}, {0.84, 0.16}}},
    };
    return traces;
}

// Runs parallel to board_traces: entry i belongs to trace i, and seg[i] holds one length fewer
// than the trace has points.
struct TraceMetrics {
    std::vector<std::vector<double>> seg;  // pixel length of each segment, per trace
    std::vector<double> total;             // per trace
};

// Rebuilt only when the panel's size changes, so a frame allocates nothing.
const TraceMetrics& trace_metrics(double w, double h) {
    // One size is remembered, so calls that alternate between two sizes would rebuild on each
    // call. The reference handed out shows the new lengths after a rebuild.
    static TraceMetrics m;
    static double made_w = -1, made_h = -1;
    if (w != made_w || h != made_h) {
        const std::vector<Trace>& traces = board_traces();
        m.seg.assign(traces.size(), {});
        m.total.assign(traces.size(), 0.0);
        for (size_t i = 0; i < traces.size(); ++i) {
            const std::vector<Point>& pts = traces[i].points;
            for (size_t k = 1; k < pts.size(); ++k) {
                // Measured after scaling, since width and height stretch the fractions
                // differently; lengths taken from the bare fractions would make pulses change
                // speed at the bends. The first segment, 0.14 of the width, is 36.12 long in a
                // panel 258 wide.
                const double len = std::hypot((pts[k].x - pts[k - 1].x) * w, (pts[k].y - pts[k - 1].y) * h);
                m.seg[i].push_back(len);
                m.total[i] += len;
            }
        }
        made_w = w;
        made_h = h;
    }
    return m;
}

// Walks the segments, taking each length off the distance until the rest lies within one, then
// interpolates there. With segments of 30 and 10 and a fraction of 0.875 the distance is 35: 5
// remain after the first, so the point is halfway along the second. The result is in panel units;
// a trace of no length gives its start.
Point point_on_trace(const Trace& t, const std::vector<double>& seg, double total, double frac, double w,
                     double h) {
    const std::vector<Point>& pts = t.points;
    if (total <= 0) return {pts.front().x * w, pts.front().y * h};
    double d = total * std::clamp(frac, 0.0, 1.0);
    for (size_t k = 0; k < seg.size(); ++k) {
        // The last segment takes whatever is left, so a rounding remainder from the subtractions
        // still ends at the trace's end.
        if (d <= seg[k] || k + 1 == seg.size()) {
            const double f = seg[k] > 0 ? d / seg[k] : 0.0;
            const Point& a = pts[k];
            const Point& b = pts[k + 1];
            return {(a.x + (b.x - a.x) * f) * w, (a.y + (b.y - a.y) * f) * h};
        }
        d -= seg[k];
    }
    return {pts.front().x * w, pts.front().y * h};
}

// The clip stays on the context, so the caller brackets this with cairo_save and cairo_restore.
void board_clip(cairo_t* cr, double w, double h) {
    rounded_rect(cr, 1.5, 1.5, w - 3, h - 3, 7);
    cairo_clip(cr);
}

// The new sub-path lets several dots gather in one path without lines between them.
void add_dot(cairo_t* cr, Point c, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, c.x, c.y, radius, 0, 2 * M_PI);
}

// The seven dots of a pulse (six tail positions from the faintest, then the
// head), each drawn once into small images at four sub-pixel offsets per
// axis, and blended into the frame at whole device pixels: 168 dots drawn
// one by one through cairo cost several times the rest of a frame. Redrawn
// when the load colour or the scale factor changes.
const int HEAD_DOT = 6;
// Kinds 0 to 5 are the tail and double as the distance behind the head: 0 lies at the head's own
// spot and is the strongest, 5 is the last and faintest.
const int KINDS = 7;
const int STEPS = 4;  // sub-pixel offsets per axis
// The starting scale of 0 matches no request, since paint_board_pulses passes only scales above 0;
// the first call therefore always draws the images.
struct DotSprites {
    double r = -1, g = -1, b = -1, scale = 0;
    double half[KINDS] = {};  // half the side of each image, in area pixels
    cairo_surface_t* surface[KINDS][STEPS][STEPS] = {};
};

// A change of colour or scale redraws all 7 × 4 × 4 = 112 images, in place. The comparison is
// exact, so the slightest shift of the load colour counts as a change.
const DotSprites& dot_sprites(viewdraw::Ramp c, double scale) {
    static DotSprites s;
    if (s.r == c.r && s.g == c.g && s.b == c.b && s.scale == scale) return s;
    for (int k = 0; k < KINDS; ++k) {
        // d runs from 1 at kind 0 to 1/6 at kind 5. The tail's radius shrinks with it from 2.9 to
        // about 1.57, and its opacity, which goes with the square, from 0.55 to about 0.015.
        const double d = 1 - k / 6.0;
        const double radius = k == HEAD_DOT ? 1.5 : 1.6 * d + 1.3;
        // The added 1 leaves room for the soft edge and for the sub-pixel shift. Kind 0 has a
        // radius of 2.9, so half is 4 and the image is 9 pixels wide at a scale of 1.
        s.half[k] = std::ceil(radius) + 1;
        const int side = static_cast<int>(std::ceil(2 * s.half[k] * scale)) + 1;
        for (int qx = 0; qx < STEPS; ++qx)
            for (int qy = 0; qy < STEPS; ++qy) {
                cairo_surface_t*& surf = s.surface[k][qx][qy];
                // The images of the former colour or scale are released here; the current set
                // stays for the life of the process.
                if (surf) cairo_surface_destroy(surf);
                surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
                cairo_surface_set_device_scale(surf, scale, scale);
                cairo_t* sc = cairo_create(surf);
                if (k == HEAD_DOT)
                    cairo_set_source_rgba(sc, 1, 1, 1, 0.55);
                else
                    cairo_set_source_rgba(sc, c.r, c.g, c.b, 0.55 * d * d);
                // A quarter of a device pixel expressed in panel units: at a scale of 2 that is
                // 0.125.
                const double off = 1.0 / (STEPS * scale);
                add_dot(sc, {s.half[k] + qx * off, s.half[k] + qy * off}, radius);
                cairo_fill(sc);
                cairo_destroy(sc);
                // blend reads the pixels directly, so cairo must have finished writing them.
                cairo_surface_flush(surf);
            }
    }
    s.r = c.r, s.g = c.g, s.b = c.b, s.scale = scale;
    return s;
}

// The coverage of the board's rounded rectangle per device pixel, made once
// per size: the pulses are clipped to it.
cairo_surface_t* board_mask(int width, int height, double scale) {
    // width and height are device pixels and must be those of the image painted on, because blend
    // uses the same x and y for both.
    static cairo_surface_t* mask = nullptr;
    static int made_w = -1, made_h = -1;
    static double made_scale = 0;
    if (mask && width == made_w && height == made_h && scale == made_scale) return mask;
    if (mask) cairo_surface_destroy(mask);
    mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_surface_set_device_scale(mask, scale, scale);
    cairo_t* mc = cairo_create(mask);
    // The device scale multiplies these coordinates again, hence the division: 516 pixels at a
    // scale of 2 give a rectangle 255 wide in panel units, the one panel_background fills.
    rounded_rect(mc, 1.5, 1.5, width / scale - 3, height / scale - 3, 7);
    cairo_fill(mc);
    cairo_destroy(mc);
    cairo_surface_flush(mask);
    made_w = width, made_h = height, made_scale = scale;
    return mask;
}

// Premultiplied OVER of one dot image at device pixel (x0, y0), each pixel
// weighed by the board's coverage there.
// x × a / 255, rounded, for bytes.
inline uint32_t mul255(uint32_t x, uint32_t a) {
    // Gives the rounded quotient without a division: 100 × 128 becomes 12928 after the 128 is
    // added, and the two shifts yield 50. 255 × 255 yields exactly 255, so full coverage loses
    // nothing.
    const uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

// width and height bound both the target and the mask. x0 and y0 may be negative or reach past the
// far edge: an image wholly outside returns at once, one partly outside is cut pixel by pixel.
void blend(unsigned char* dst, int dst_stride, int width, int height, cairo_surface_t* sprite,
           const unsigned char* mask, int mask_stride, int x0, int y0) {
    const int side = cairo_image_surface_get_width(sprite);
    const int stride = cairo_image_surface_get_stride(sprite);
    const unsigned char* src = cairo_image_surface_get_data(sprite);
    if (x0 >= width || y0 >= height || x0 + side <= 0 || y0 + side <= 0) return;
    for (int j = 0; j < side; ++j) {
        const int y = y0 + j;
        if (y < 0 || y >= height) continue;
        // Strides count bytes, so the row is found before the cast. An ARGB32 pixel is a 32-bit
        // number in the machine's byte order with alpha in the top eight bits, which lets the
        // shifts below work on any machine.
        const auto* s = reinterpret_cast<const uint32_t*>(src + j * stride);
        auto* d = reinterpret_cast<uint32_t*>(dst + y * dst_stride);
        const unsigned char* m = mask + y * mask_stride;
        for (int i = 0; i < side; ++i) {
            const int x = x0 + i;
            if (x < 0 || x >= width || s[i] == 0 || m[x] == 0) continue;
            const uint32_t cov = m[x];
            uint32_t sp = s[i];
            // Colours are premultiplied, so the coverage has to scale alpha and the three colours
            // alike. Half coverage of 128 turns an alpha of 200 into 100.
            if (cov != 255) {
                uint32_t out = 0;
                for (int sh = 0; sh < 32; sh += 8) out |= mul255((sp >> sh) & 0xFF, cov) << sh;
                sp = out;
            }
            const uint32_t inv = 255 - (sp >> 24);
            const uint32_t dp = d[x];
            uint32_t out = 0;
            // Each channel is rounded on its own, so a sum could pass 255; without the limit it
            // would carry into the neighbouring channel.
            for (int sh = 0; sh < 32; sh += 8)
                out |= std::min<uint32_t>(255, ((sp >> sh) & 0xFF) + mul255((dp >> sh) & 0xFF, inv)) << sh;
            d[x] = out;
        }
    }
}

void paint_board_static(cairo_t* cr, const Palette& p, double w, double h) {
    cairo_save(cr);
    board_clip(cr, w, h);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_rgb_hex(cr, p.accent, p.dark ? 0.11 : 0.09);
    // Each trace is stroked by itself, so the translucent lines add up where traces cross.
    for (const Trace& t : board_traces()) {
        cairo_move_to(cr, t.points[0].x * w, t.points[0].y * h);
        for (size_t k = 1; k < t.points.size(); ++k) cairo_line_to(cr, t.points[k].x * w, t.points[k].y * h);
        cairo_stroke(cr);
    }
    set_rgb_hex(cr, p.accent, p.dark ? 0.14 : 0.11);
    // The bends get a dot, the two ends of a trace do not. All dots are filled as one path, so
    // dots that overlap do not grow darker.
    for (const Trace& t : board_traces())
        for (size_t k = 1; k + 1 < t.points.size(); ++k) add_dot(cr, {t.points[k].x * w, t.points[k].y * h}, 2.6);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

// ---- texts --------------------------------------------------------------------

std::string cpu_title(const MonitorValues& v) {
    // Two sockets, 16 cores and 32 threads read as the title, "2" with the word for sockets,
    // "16C/32T" and the processor's name. Without both counts the number of loads stands in, as
    // "32T". The tests also keep zero and negative counts away from the casts to unsigned.
    std::string title = tr("monitor.cpu");
    if (v.sockets > 1)
        title += TITLE_GAP + util::fmt_int(static_cast<uint64_t>(v.sockets)) + " " + tr("monitor.sockets");
    if (v.cores_physical >= 1 && v.cpus_present >= 1)
        title += TITLE_GAP + util::fmt_int(static_cast<uint64_t>(v.cores_physical)) + "C/" +
                 util::fmt_int(static_cast<uint64_t>(v.cpus_present)) + "T";
    else if (!v.core_loads.empty())
        title += TITLE_GAP + util::fmt_int(v.core_loads.size()) + "T";
    if (!v.cpu_name.empty()) title += TITLE_GAP + v.cpu_name;
    return title;
}

std::string cpu_load_text(const MonitorValues& v) { return util::fmt_double(v.cpu_now, 0) + " %"; }

std::string temp_text(const MonitorValues& v) {
    // A negative temperature stands for no reading; draw_temp goes by the same test.
    if (v.temp_now < 0) return tr("monitor.no_value");
    return util::fmt_double(v.temp_now, 1) + DEGREES_C;
}

std::string ram_text(const MonitorValues& v) { return util::fmt_double(v.ram_now, 0) + " %"; }

// Measures in the panel titles' type, 11 and bold, which must match what draw_cpu draws with. The
// ellipsis is counted in every measurement, the one of the uncut title included.
std::string fit_title(cairo_t* cr, const std::string& title, double max_w) {
    auto fits = [&](size_t bytes) {
        return viewdraw::text_width(cr, title.substr(0, bytes) + ELLIPSIS, 11, true) <= max_w;
    };
    if (fits(title.size())) return title;
    // Character starts; cutting goes from the end one character at a time
    // and stops at the first prefix that fits or at the first one of 11
    // bytes or fewer. Widths grow with the prefix, so the longest fitting
    // prefix above that floor is found by halving.
    std::vector<size_t> starts;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are passed over, so a cut never
    // splits one.
    for (size_t i = 0; i < title.size(); ++i)
        if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80) starts.push_back(i);
    size_t floor = 0;  // index into starts of the last cut
    for (size_t k = starts.size(); k-- > 0;)
        if (starts[k] <= TITLE_MIN_BYTES) {
            // Plain ASCII keeps 11 bytes at least. With three-byte characters, which start at 0,
            // 3, 6, 9 and 12, the floor is the start at 9. The cut at the floor is taken even when
            // it is wider than max_w.
            floor = k;
            break;
        }
    size_t lo = floor, hi = starts.size();  // the cut at lo is taken; hi does not fit
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (fits(starts[mid]))
            lo = mid;
        else
            hi = mid;
    }
    return title.substr(0, starts[lo]) + ELLIPSIS;
}

// ---- processor panel ---------------------------------------------------------------

CpuLayout cpu_layout(const MonitorValues& v, double w, double h) {
    // Tries bars first, in as many rows as it takes to make them 3 wide, and turns to a grid of
    // cells when the rows come out too low. Without loads or room the layout is returned as
    // constructed; draw_cpu leaves before using it in those cases.
    CpuLayout l;
    // The margins are 8 at the left, right and bottom and 22 at the top for the title. draw_cpu
    // places its shapes by the same numbers, so both have to change together.
    const double iw = w - 16, ih = h - 30;
    const size_t n = v.core_loads.size();
    if (n == 0 || iw <= 0 || ih <= 0) return l;
    // The room per processor picks the gaps. In a panel 240 wide 224 remain: 16 processors get 14
    // each and the wide gaps, 128 get 1.75 and the narrowest.
    const double share = iw / static_cast<double>(n);
    if (share >= 8) {
        l.thread_gap = 1, l.core_gap = 4, l.package_gap = 12;
    } else if (share >= 4) {
        l.thread_gap = 1, l.core_gap = 2, l.package_gap = 6;
    } else {
        l.thread_gap = 0.5, l.core_gap = 0.5, l.package_gap = 4;
    }
    for (int rows = 1; rows <= 16; ++rows) {
        // Rounded up, so the last row may be shorter. For 128 processors of one package in a panel
        // of 240 × 104, one row gives bars about 1.25 wide; two rows of 64 give (224 - 31.5) / 64,
        // just above 3, and the search stops.
        const size_t per_row = (n + rows - 1) / rows;
        // The gaps of the first row are taken for every row, so that all bars share one width.
        double gaps = 0;
        if (per_row >= 2)
            for (size_t j = 1; j < per_row; ++j) gaps += gap_between(v, l, cpu_at(v, j - 1), cpu_at(v, j));
        l.rows = rows;
        l.per_row = per_row;
        l.bar_w = (iw - gaps) / static_cast<double>(per_row);
        if (l.bar_w >= 3) break;
    }
    // Rows lie 3 apart. Of a height of 74, seven rows get 8 each and stay bars; eight get 6.625,
    // under the limit of 7, and become a grid.
    l.row_h = (ih - (l.rows - 1) * 3.0) / l.rows;
    if (l.row_h >= 7) return l;
    l.grid = true;
    // Chosen to make the cells nearly square. 512 processors on 224 × 74 give 40 columns and 13
    // rows, with cells of 5.6 by about 5.7.
    l.columns = static_cast<size_t>(std::ceil(std::sqrt(iw / ih * static_cast<double>(n))));
    l.columns = std::clamp<size_t>(l.columns, 1, n);
    l.grid_rows = (n + l.columns - 1) / l.columns;
    l.cell_w = iw / static_cast<double>(l.columns);
    l.cell_h = ih / static_cast<double>(l.grid_rows);
    return l;
}

void draw_cpu(cairo_t* cr, const MonitorValues& v, const Palette& p, double w, double h) {
    panel_background(cr, p, w, h);
    const double iw = w - 16, ih = h - 30;
    if (iw <= 0 || ih <= 0) return;

    set_rgb_hex(cr, p.dim, 1.0);
    // The title gives way to the load value: it starts at 8 and gets w - 78, which keeps the right
    // end free.
    viewdraw::text(cr, 8, 15, fit_title(cr, cpu_title(v), w - 78), 11, true);
    const std::string load = cpu_load_text(v);
    // Set flush right by taking the text's measured width off the right margin.
    viewdraw::text(cr, w - 8 - viewdraw::text_width(cr, load, 15, true), 16, load, 15, true,
                   load_text_hex(p, v.cpu_now));

    const size_t n = v.core_loads.size();
    if (n == 0) return;
    const CpuLayout l = cpu_layout(v, w, h);
    if (!l.grid) {
        // The base lines of all rows come first, so the bars are painted over them.
        set_contrast(cr, p, 0.1);
        for (int r = 0; r < l.rows; ++r) cairo_rectangle(cr, 8, 22 + r * (l.row_h + 3) + l.row_h - 0.5, iw, 1);
        cairo_fill(cr);
        double x = 8;
        for (size_t j = 0; j < n; ++j) {
            const size_t cpu = cpu_at(v, j);
            const size_t row = j / l.per_row;
            // A row starts at the margin without a gap; within a row the gap depends on the
            // processor drawn just before, as in cpu_layout.
            if (j % l.per_row == 0)
                x = 8;
            else
                x += gap_between(v, l, cpu_at(v, j - 1), cpu);
            const double val = load_of(v, cpu);
            const double bottom = 22 + row * (l.row_h + 3) + l.row_h;
            set_contrast(cr, p, 0.07);
            cairo_rectangle(cr, x, bottom - l.row_h, l.bar_w, l.row_h);
            cairo_fill(cr);
            // An idle processor still shows a sliver 1 high. In a row 35.5 high a load of 50 fills
            // 17.75.
            const double f = std::max(1.0, val * l.row_h / 100);
            set_load(cr, val, 1.0);
            cairo_rectangle(cr, x, bottom - f, l.bar_w, f);
            cairo_fill(cr);
            x += l.bar_w;
        }
    } else {
        const double cw = std::max(l.cell_w - 0.6, 1.0), ch = std::max(l.cell_h - 0.6, 1.0);
        for (size_t j = 0; j < n; ++j) {
            const double val = load_of(v, cpu_at(v, j));
            // Opacity rises with the load from 0.22 to 1, so idle cells stay faintly visible.
            set_load(cr, val, val / 100 * 0.78 + 0.22);
            cairo_rectangle(cr, 8 + (j % l.columns) * l.cell_w, 22 + (j / l.columns) * l.cell_h, cw, ch);
            cairo_fill(cr);
        }
    }

    if (v.cpu_history.size() > 1) {
        Rgb c{0.90, 0.28, 0.30};
        hex_to_rgb(p.load_high, c);
        cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.95);
        cairo_set_line_width(cr, 1.8);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // The width holds 120 samples, 119 steps apart in all. The last entry always sits at the
        // right margin and shorter histories start further right: in a panel 240 wide, 61 samples
        // begin at about 119.
        const double dx = iw / 119;
        double x = w - 8 - (v.cpu_history.size() - 1) * dx;
        for (double val : v.cpu_history) {
            const double y = h - 8 - clamp_percent(val) * ih / 100;
            // The fills above emptied the path, so the first call only sets the starting point.
            cairo_line_to(cr, x, y);
            x += dx;
        }
        cairo_stroke(cr);
    }
}

// ---- temperature panel -------------------------------------------------------------

void draw_temp(cairo_t* cr, const MonitorValues& v, const Palette& p, double w, double h) {
    panel_background(cr, p, w, h);
    panel_title(cr, p, "monitor.temperature", w);
    if (v.temp_now < 0) {
        viewdraw::text_fit(cr, 8, h / 2 + 6, temp_text(v), 12, false, w - 16, p.dim);
        return;
    }
    // Maps 30 to 95 degrees onto the load ramp's 0 to 100; 62.5 degrees is coloured like a load of
    // 50.
    const double heat = 100 * std::clamp((v.temp_now - 30) / 65, 0.0, 1.0);
    viewdraw::text_fit(cr, 8, 46, temp_text(v), 21, true, w - 16, load_text_hex(p, heat));
    if (!v.temp_label.empty()) viewdraw::text_fit(cr, 8, 60, v.temp_label, 9, false, w - 16, p.dim);
    if (v.temp_history.size() > 1) {
        auto [lo_it, hi_it] = std::minmax_element(v.temp_history.begin(), v.temp_history.end());
        double lo = *lo_it, hi = *hi_it;
        // A span under 2 degrees is widened to 2 around its middle. This keeps small jitter from
        // filling the whole height and a flat history from dividing by zero. For 50 and 50.4 the
        // range becomes 49.2 to 51.2, and the points lie 6.4 and 9.6 above the base.
        if (hi - lo < 2) {
            const double mid = (lo + hi) / 2;
            lo = mid - 1;
            hi = mid + 1;
        }
        const double dx = (w - 16) / 119;
        double x = w - 8 - (v.temp_history.size() - 1) * dx;
        for (double val : v.temp_history) {
            cairo_line_to(cr, x, h - 8 - (val - lo) / (hi - lo) * 16);
            x += dx;
        }
        set_load(cr, heat, 0.85);
        cairo_set_line_width(cr, 1.3);
        cairo_stroke(cr);
    }
}

// ---- memory panel ---------------------------------------------------------------------

void draw_ram(cairo_t* cr, const MonitorValues& v, const Palette& p, double w, double h) {
    panel_background(cr, p, w, h);
    panel_title(cr, p, "monitor.memory", w);
    const double col_h = h - 30;
    if (col_h > 0) {
        set_contrast(cr, p, 0.1);
        rounded_rect(cr, 8, 22, 22, col_h, 4);
        cairo_fill(cr);
        // The column is filled from the bottom: at 50 % of a height of 74 the fill is 37 high and
        // starts at 59. A fill of 1 or less is left out.
        const double f = col_h * std::clamp(v.ram_now / 100, 0.0, 1.0);
        if (f > 1) {
            const viewdraw::Ramp c = viewdraw::load_color(v.ram_now / 100);
            cairo_save(cr);
            // The fill is a plain rectangle; clipping to the column's outline gives it the rounded
            // corners. The restore below lifts the clip before the marks are drawn.
            rounded_rect(cr, 8, 22, 22, col_h, 4);
            cairo_clip(cr);
            cairo_pattern_t* grad = cairo_pattern_create_linear(0, 22 + col_h - f, 0, 22 + col_h);
            cairo_pattern_add_color_stop_rgba(grad, 0, c.r, c.g, c.b, 0.95);
            cairo_pattern_add_color_stop_rgba(grad, 1, c.r, c.g, c.b, 0.55);
            cairo_set_source(cr, grad);
            cairo_rectangle(cr, 8, 22 + col_h - f, 22, f);
            cairo_fill(cr);
            // The context holds its own reference to the pattern, so this one can be dropped.
            cairo_pattern_destroy(grad);
            cairo_restore(cr);
        }
        cairo_set_line_width(cr, 1);
        set_contrast(cr, p, 0.18);
        // Marks at 25, 50 and 75 %, drawn after the fill so that they show across it.
        for (int i = 1; i <= 3; ++i) {
            const double y = 22 + col_h - i * col_h / 4;
            cairo_move_to(cr, 8, y);
            cairo_line_to(cr, 30, y);
        }
        cairo_stroke(cr);
    }
    viewdraw::text_fit(cr, 38, 36, ram_text(v), 14, true, w - 46, p.dark ? "#E5E5E7" : "#2E3436");
    // A total of 0 means there are no amounts to show; the percentage above stands alone.
    if (v.ram_total != 0) {
        viewdraw::text_fit(cr, 38, 52, util::fmt_bytes(v.ram_used), 9, false, w - 46, p.dim);
        viewdraw::text_fit(cr, 38, 64, util::fmt_bytes(v.ram_total), 9, false, w - 46, p.dim);
    }
}

// ---- logo panel -----------------------------------------------------------------------

void draw_logo_below(cairo_t* cr, const Palette& p, double w, double h) {
    // The veil is translucent and needs the solid background beneath it. The layer is opaque as a
    // result, so copying it over the frame wipes out the previous pulses.
    set_rgb_hex(cr, p.background, 1.0);
    cairo_paint(cr);
    panel_background(cr, p, w, h);
    paint_board_static(cr, p, w, h);
}

void draw_logo_above(cairo_t* cr, const Palette& p, GdkPixbuf* icon, double /*w*/, double h) {
    // At a height of 104 the icon is 56 high and starts at 24. Nothing is painted around the icon
    // and the texts, so the pulses below show through. Without an icon the texts keep their place.
    const double s = std::min(h - 20, 56.0);
    if (icon && s > 0) {
        cairo_save(cr);
        cairo_translate(cr, 14, (h - s) / 2);
        cairo_scale(cr, s / gdk_pixbuf_get_width(icon), s / gdk_pixbuf_get_height(icon));
        gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // The product's name in two colours that read as one word.
    static const std::string name = PRODUCT_NAME;
    // 14 to the left of the icon and 14 between it and the name.
    const double x = s + 28;
    set_rgb_hex(cr, p.accent, 1.0);
    // Splits after two bytes, not characters, and the name must have at least two: substr(2)
    // throws on a shorter one. The returned value moves the second part up to the end of the
    // first.
    const double first = viewdraw::text(cr, x, h / 2 - 1, name.substr(0, 2), 16, true);
    set_rgb_hex(cr, p.text, 1.0);
    viewdraw::text(cr, x + first, h / 2 - 1, name.substr(2), 16, true);
    set_rgb_hex(cr, p.dim, 1.0);
    viewdraw::text(cr, x, h / 2 + 16, std::string(tr("f.version")) + " " + APP_VERSION, 11.5, false);
}

// w and h are panel units while the image counts device pixels; the image's device scale links the
// two. Other formats are refused because blend works on 32-bit pixels.
void paint_board_pulses(cairo_surface_t* image, double cpu_now, double phase, double w, double h) {
    if (cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) return;
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    if (width <= 0 || height <= 0 || w <= 0 || h <= 0) return;
    double scale = 1, unused = 1;
    cairo_surface_get_device_scale(image, &scale, &unused);
    if (!(scale > 0)) scale = 1;
    const TraceMetrics& m = trace_metrics(w, h);
    const DotSprites& dots = dot_sprites(viewdraw::load_color(cpu_now / 100), scale);
    cairo_surface_t* mask_image = board_mask(width, height, scale);
    const unsigned char* mask = cairo_image_surface_get_data(mask_image);
    const int mask_stride = cairo_image_surface_get_stride(mask_image);
    // Work cairo still holds back has to reach the memory before it is changed directly; the mark
    // at the end tells cairo that the pixels are new.
    cairo_surface_flush(image);
    unsigned char* dst = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);

    auto stamp = [&](int kind, Point p) {
        const double half = dots.half[kind];
        // The image's corner at whole device pixels; the rest of the way
        // is in the sub-pixel offset the image was drawn with.
        const double xd = (p.x - half) * scale, yd = (p.y - half) * scale;
        int ix = static_cast<int>(std::floor(xd)), iy = static_cast<int>(std::floor(yd));
        // At a scale of 1, a kind 0 dot at x = 50.3 has its corner at 46.3: pixel 46 and offset
        // image 1, so it appears at 50.25. A corner at 46.9 rounds to offset 4, which is the next
        // pixel with offset 0.
        int qx = static_cast<int>(std::lround((xd - ix) * STEPS));
        int qy = static_cast<int>(std::lround((yd - iy) * STEPS));
        if (qx == STEPS) qx = 0, ++ix;
        if (qy == STEPS) qy = 0, ++iy;
        blend(dst, stride, width, height, dots.surface[kind][qx][qy], mask, mask_stride, ix, iy);
    };
    const std::vector<Trace>& traces = board_traces();
    for (size_t i = 0; i < traces.size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            // Each trace starts 0.37 further along than the one before, and its two pulses are
            // half a trace apart. Only the fraction counts: trace 3 at phase 0.2 has its second
            // head at 1.81, which is 0.81 of the way.
            const double head = std::fmod(i * 0.37 + phase + k * 0.5, 1.0);
            // Drawn from the far end forward, so the stronger dots and finally the white head lie
            // on top. The steps are shares of the trace's length, which makes tails longer on long
            // traces.
            for (int t = 5; t >= 0; --t) {
                const double f = head - 0.012 * t;
                if (f < 0) continue;  // the tail does not wrap to the trace's end
                stamp(t, point_on_trace(traces[i], m.seg[i], m.total[i], f, w, h));
            }
            stamp(HEAD_DOT, point_on_trace(traces[i], m.seg[i], m.total[i], head, w, h));
        }
    }
    cairo_surface_mark_dirty(image);
}

double next_phase(double phase, double cpu_now) {
    // One call is one frame. An idle processor adds 0.00231 and a full one 0.0132, so at one call
    // every 33 ms a pulse crosses its trace in about 14 or 2.5 seconds.
    phase += (cpu_now / 100 * 0.33 + 0.07) * 0.033;
    // Taking off a whole number leaves the fraction the pulses use unchanged, so nothing jumps,
    // and the phase stays small enough to keep its precision.
    if (phase > 1000) phase -= 1000;
    return phase;
}

}  // namespace monitor_draw
