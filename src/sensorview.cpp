/*
 * Draws the hwmon channels as two columns of cards and runs the widget that shows them.
 * SensorGraphs owns the channel list: start() scans and reads it, each timer tick adds a reading,
 * rebuilds the accessible text and asks for a redraw, and on_draw paints what the list holds at
 * that moment. build() comes first, as it creates the area the rest works on. draw and height_for
 * must agree on card size, padding and the two columns.
 */
#include "sensorview.h"

#include <algorithm>
#include <cmath>

#include "hw/hardware.h"
#include "i18n.h"
#include "liveview_area.h"
#include "util.h"

namespace sensorview {

namespace {

using viewdraw::rounded_rect;
using viewdraw::set_hex;
using viewdraw::text;

constexpr double PAD = 10;
constexpr double CARD_H = 78;
constexpr double CARD_GAP = 8;
// Not-live cards are painted at this share of their colours.
constexpr double DEAD_ALPHA = 0.4;
const char DOT[] = "  \xC2\xB7  ";
const char EN_DASH[] = "\xE2\x80\x93";

// The width is ignored: draw halves the width for a card and height_for counts cards in pairs, so
// another count here has to be carried into both.
int columns_for(double) { return 2; }

void set_ramp(cairo_t* cr, const viewdraw::Ramp& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// The least range the graph's vertical axis covers, in the channel's unit: small jitter does not
// fill the height, and a constant reading leaves no zero range to divide by.
double min_span(SensorKind k) {
    switch (k) {
        case SensorKind::Fan: return 200;
        case SensorKind::Voltage: return 0.1;
        case SensorKind::Temperature:
        case SensorKind::Power: break;
    }
    return 4;
}

std::string bound_text(SensorKind k, double v) {
    if (k != SensorKind::Fan) return util::fmt_double(v, 1);
    const double whole = std::trunc(v);
    // The sign is written apart because the number is passed as unsigned. A stopped fan needs it:
    // its range of 0 to 0 is widened to -100 to 100.
    return (whole < 0 ? "-" : "") + util::fmt_int(static_cast<uint64_t>(std::fabs(whole)));
}

void graph(cairo_t* cr, double gx, double gy, double gw, const SensorChannel& c, const viewdraw::Ramp& colour,
           const Palette& p) {
    const std::deque<double>& h = c.history;
    double lo = *std::min_element(h.begin(), h.end());
    double hi = *std::max_element(h.begin(), h.end());
    const double span = min_span(c.kind);
    if (hi - lo < span) {
        // Widened around the middle: a steady 50 °C gives 48 to 52, and the line runs at half
        // height.
        const double m = (lo + hi) / 2;
        lo = m - span / 2;
        hi = m + span / 2;
    }
    cairo_rectangle(cr, gx, gy, gw, 30);
    set_hex(cr, p.text, 0.05);
    cairo_fill(cr);

    const size_t n = h.size();
    const double step = gw / (HISTORY - 1);
    // The newest reading sits on the right edge and older ones step left, so a short history
    // leaves the left side empty; with 120 the oldest lands on gx.
    auto x_at = [&](size_t i) { return gx + gw - static_cast<double>(n - 1 - i) * step; };
    auto y_at = [&](size_t i) { return gy + 30 - 30 * (h[i] - lo) / (hi - lo); };
    cairo_move_to(cr, x_at(0), gy + 30);
    for (size_t i = 0; i < n; ++i) cairo_line_to(cr, x_at(i), y_at(i));
    cairo_line_to(cr, x_at(n - 1), gy + 30);
    cairo_close_path(cr);
    set_ramp(cr, colour, 0.3);
    cairo_fill(cr);
    // cairo_fill has used up the path, so the curve is traced again, left open this time, or the
    // stroke would also outline the sides and bottom.
    for (size_t i = 0; i < n; ++i) {
        if (i == 0) cairo_move_to(cr, x_at(i), y_at(i));
        else cairo_line_to(cr, x_at(i), y_at(i));
    }
    set_ramp(cr, colour, 0.95);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);

    viewdraw::text_fit(cr, gx + 3, gy + 9, bound_text(c.kind, lo) + EN_DASH + bound_text(c.kind, hi), 8, false, gw - 6,
                       p.dim, 1);
}

void card(cairo_t* cr, double x, double y, double cw, const SensorChannel& c, const Palette& p) {
    viewdraw::card_ground(cr, x, y, cw, CARD_H, p);

    // An input that stopped answering keeps its history on view, faded,
    // and shows no value: the last one would pass for a live reading.
    const bool is_live = live(c);
    // The ground is already painted, so only what follows goes into the group and is faded as one
    // picture. The pop below tests the same is_live: a push without its pop would leave later
    // cards drawing into the group.
    if (!is_live) cairo_push_group(cr);
    const viewdraw::Ramp colour = card_color(c);
    // The value keeps up to two thirds of the line, the label the rest.
    const std::string value = viewdraw::elide(cr, is_live ? value_text(c) : EN_DASH, 17, true, (cw - 20) * 2 / 3);
    const double vx = x + cw - 10 - viewdraw::text_width(cr, value, 17, true);
    viewdraw::text_fit(cr, x + 10, y + 17, c.label, 11.5, true, vx - 10 - (x + 10), p.text, 1);
    viewdraw::text_fit(cr, x + 10, y + 30, c.chip, 9, false, cw - 20, p.dim, 1);
    if (!is_live) set_hex(cr, p.dim, 1);
    else if (c.kind == SensorKind::Voltage) set_hex(cr, p.text, 1);
    else set_hex(cr, viewdraw::readable(viewdraw::ramp_hex(colour), p.panel), 1);
    viewdraw::text(cr, vx, y + 24, value, 17, true);
    if (c.history.size() >= 2 && cw - 20 > 10) graph(cr, x + 10, y + 38, cw - 20, c, colour, p);
    if (!is_live) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, DEAD_ALPHA);
    }
}

}  // namespace

int height_for(size_t n) {
    if (n == 0) return 78;
    // Rounds up, so an odd last card gets a row of its own: 3 inputs make 2 rows, 2 * 86 + 20 - 8
    // = 184, without a gap after the last row.
    const size_t rows = (n + 1) / 2;
    return static_cast<int>(static_cast<double>(rows) * (CARD_H + CARD_GAP) + 2 * PAD - CARD_GAP);
}

viewdraw::Ramp card_color(const SensorChannel& c) {
    switch (c.kind) {
        // With a critical limit the load is the share of it, 62.5 of 100 giving 0.625; without one
        // 30 °C counts as 0 and 95 °C as 1, so 62.5 gives 0.5.
        case SensorKind::Temperature: return viewdraw::load_color(c.crit > 0 ? c.value / c.crit : (c.value - 30) / 65);
        case SensorKind::Fan: return viewdraw::load_color(c.value / 4000);
        case SensorKind::Power: return viewdraw::load_color(c.value / 65);
        case SensorKind::Voltage: break;
    }
    return viewdraw::load_color(0);
}

std::string value_text(const SensorChannel& c) {
    switch (c.kind) {
        // The literal is split before the C because a hex escape takes in every hex digit that
        // follows, and C is one.
        case SensorKind::Temperature: return util::fmt_double(c.value, 1) + " \xC2\xB0" "C";
        case SensorKind::Fan: return util::fmt_int(c.value > 0 ? static_cast<uint64_t>(c.value) : 0) + " rpm";
        case SensorKind::Power: return util::fmt_double(c.value, 1) + " W";
        case SensorKind::Voltage: break;
    }
    return util::fmt_double(c.value, 2) + " V";
}

std::string empty_text() {
    // Inside a Snap without "hardware-observe" /sys/class/hwmon is hidden;
    // with it connected an empty pane means the machine has no sensors.
    const std::vector<std::string> missing = hw::missing_snap_permissions();
    if (std::find(missing.begin(), missing.end(), "hardware-observe") != missing.end()) {
        std::string hint = hw::snap_permission_hint("hardware-observe");
        if (!hint.empty()) return hint;
    }
    return tr("msg.no_sensors");
}

int draw(cairo_t* cr, double width, const std::vector<SensorChannel>& channels, const Palette& p) {
    if (channels.empty()) {
        viewdraw::text_fit(cr, 10, 28, empty_text(), 12, false, width - 20, p.dim, 1);
        return 0;
    }
    double x1, top, x2, bottom;
    // The extents come in the user space of cr, like x and y below, so the comparison holds at any
    // scale.
    cairo_clip_extents(cr, &x1, &top, &x2, &bottom);
    const int cols = columns_for(width);
    const double cw = (width - 26) / 2;
    int drawn = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        const double x = PAD + static_cast<double>(i % cols) * (cw + CARD_GAP);
        const double y = PAD + static_cast<double>(i / cols) * (CARD_H + CARD_GAP);
        if (y + CARD_H + 1 < top || y - 1 > bottom) continue;
        card(cr, x, y, cw, channels[i], p);
        ++drawn;
    }
    return drawn;
}

std::string describe(const std::vector<SensorChannel>& channels) {
    if (channels.empty()) return empty_text();
    std::string out;
    for (const SensorChannel& c : channels) {
        if (!out.empty()) out += "\n";
        out += c.label;
        if (!c.chip.empty()) out += DOT + c.chip;
        out += DOT + (live(c) ? value_text(c) : std::string(EN_DASH));
    }
    return out;
}

}  // namespace sensorview

SensorGraphs::~SensorGraphs() {
    // A pending tick or a late draw must never reach a view that is gone.
    live_area::release(&m_area, m_timer, this);
}

GtkWidget* SensorGraphs::build(const Palette& p) {
    m_palette = p;
    live_area::create(&m_area, G_CALLBACK(&SensorGraphs::on_draw), this);
    update_description();
    return m_area;
}

void SensorGraphs::scan_channels() {
    m_channels.clear();
    m_channels = sensorview::scan_channels();
}

void SensorGraphs::sample() { sensorview::sample(m_channels); }

void SensorGraphs::start() {
    try {
        // Each start scans anew, so the histories begin empty, and the reading right after gives
        // the cards a value before the first tick. If the scan throws, the list stays empty.
        scan_channels();
        sample();
    } catch (...) {
    }
    live_area::restart(m_timer, &SensorGraphs::on_tick, this);
    update_description();
    live_area::resize(m_area, sensorview::height_for(m_channels.size()));
}

void SensorGraphs::stop() { live_area::stop(m_timer); }

int SensorGraphs::needed_height(int) const {
    return live_area::scaled(m_area, sensorview::height_for(m_channels.size()));
}

void SensorGraphs::retranslate() {
    // The cards fetch their texts while drawing, so a redraw is enough for them; the accessible
    // text has to be rebuilt.
    update_description();
    live_area::redraw(m_area);
}

void SensorGraphs::set_palette(const Palette& p) {
    m_palette = p;
    live_area::redraw(m_area);
}

gboolean SensorGraphs::on_tick(gpointer self) {
    auto* v = static_cast<SensorGraphs*>(self);
    // No exception may pass into the C code of GLib that calls this; the redraw and the next tick
    // follow either way.
    try {
        v->sample();
        v->update_description();
    } catch (...) {
        // A failed reading (memory exhausted) leaves the last values.
    }
    live_area::redraw(v->m_area);
    return TRUE;
}

gboolean SensorGraphs::on_draw(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* v = static_cast<SensorGraphs*>(self);
    sensorview::draw(cr, live_area::zoom(w, cr), v->m_channels, v->m_palette);
    return FALSE;
}

void SensorGraphs::update_description() {
    live_area::describe(m_area, tr("tree.sensors"), m_description, sensorview::describe(m_channels));
}
