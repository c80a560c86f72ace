/*
 * Paints one card per network interface with cairo and keeps the cards current from a timer.
 * start() rescans the interfaces, arms the timer and sizes the area. From then on on_tick() takes
 * a reading, renews the accessible text and asks for a redraw, while on_draw() only paints what
 * m_ifaces holds. The list and the area's height change in start() alone, so an interface that
 * comes up later gets its card at the next start().
 */
#include "netview.h"

#include <algorithm>

#include "i18n.h"
#include "liveview_area.h"
#include "util.h"
#include "viewdraw.h"

namespace netview {

namespace {

using viewdraw::rounded_rect;
using viewdraw::set_hex;
using viewdraw::text;

// Must hold what card() lays out: the graph begins 42 below the card's top and is 44 high, which
// leaves 10 of the 96 under it.
constexpr double CARD_H = 96;
constexpr double CARD_GAP = 8;
constexpr double PAD = 10;
const char RX_COLOR[] = "#3BE08C";
const char TX_COLOR[] = "#4FD2FF";
const char DOT[] = "  \xC2\xB7  ";

std::string rate_text(double bytes_per_s) {
    uint64_t n = 0;
    // Converting a double beyond uint64_t's range is undefined, so the rate is capped just below
    // 2^64 (about 1.845e19) before the cast. Negative values and NaN fail both tests and stay 0.
    if (bytes_per_s > 1.8e19) n = 18000000000000000000ULL;
    else if (bytes_per_s > 0) n = static_cast<uint64_t>(bytes_per_s + 0.5);
    return util::fmt_bytes(n) + "/s";
}

std::string rx_rate_text(const NetIface& f) { return "RX " + rate_text(f.rx_rate); }
std::string tx_rate_text(const NetIface& f) { return "TX " + rate_text(f.tx_rate); }
std::string totals_text(const NetIface& f) {
    return "RX " + util::fmt_bytes(f.rx_total) + "    TX " + util::fmt_bytes(f.tx_total);
}

void history_graph(cairo_t* cr, const std::deque<double>& h, double scale, double gx, double gw, double mid,
                   const char* hex, double direction) {
    const size_t n = h.size();
    // One reading makes no line, and with an empty history n - 1 would wrap around.
    if (n < 2) return;
    const double step = gw / (HISTORY - 1);
    auto point = [&](size_t i, double& x, double& y) {
        // The newest value sits at the right edge and older ones run left. With gw = 476 a step is
        // 4, so the oldest of 30 values lands at gx + 360.
        x = gx + gw - static_cast<double>(n - 1 - i) * step;
        // At most 20 of the 22 pixels on each side of the middle are used. At a scale of 8192, a
        // rate of 4096 reaches 10 pixels; direction -1 goes up, as cairo's y grows downwards.
        y = mid + direction * std::clamp(20.0 * h[i] / scale, 0.0, 20.0);
    };
    double x = 0, y = 0;
    cairo_move_to(cr, gx + gw - static_cast<double>(n - 1) * step, mid);
    for (size_t i = 0; i < n; ++i) {
        point(i, x, y);
        cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, gx + gw, mid);
    cairo_close_path(cr);
    set_hex(cr, hex, 0.35);
    cairo_fill(cr);
    // cairo_fill has consumed the path, so the curve is traced again, this time without the edges
    // along the middle line.
    for (size_t i = 0; i < n; ++i) {
        point(i, x, y);
        if (i == 0) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
    }
    set_hex(cr, hex, 0.95);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
}

void card(cairo_t* cr, double y, double cw, const NetIface& f, const Palette& p) {
    viewdraw::card_ground(cr, 10, y, cw, CARD_H, p);

    // The rates keep up to half the line, the name and speed what is left.
    const double iw = cw - 24;
    // With cw = 424, iw is 400: TX gets up to 100, RX up to 86, and the gap of 14 makes it 200.
    const std::string tx = viewdraw::elide(cr, tx_rate_text(f), 12, true, iw / 4);
    const double tx_x = 10 + cw - 12 - viewdraw::text_width(cr, tx, 12, true);
    const std::string rx = viewdraw::elide(cr, rx_rate_text(f), 12, true, iw / 4 - 14);
    const double rx_x = tx_x - 14 - viewdraw::text_width(cr, rx, 12, true);
    // The graph's colours are too light for text on a light card.
    text(cr, tx_x, y + 20, tx, 12, true, viewdraw::readable(TX_COLOR, p.panel), 1);
    text(cr, rx_x, y + 20, rx, 12, true, viewdraw::readable(RX_COLOR, p.panel), 1);
    const double nw = viewdraw::text_fit(cr, 22, y + 20, f.shown, 14, true, rx_x - 10 - 22, p.text, 1);
    if (!f.speed.empty())
        viewdraw::text_fit(cr, 22 + nw + 10, y + 20, f.speed, 10.5, false, rx_x - 10 - (32 + nw), p.dim, 1);
    viewdraw::text_fit(cr, 22, y + 34, totals_text(f), 9.5, false, iw, p.dim, 1);

    const double gx = 22, gy = y + 42, gw = cw - 24, gh = 44, mid = gy + 22;
    cairo_rectangle(cr, gx, gy, gw, gh);
    set_hex(cr, p.text, 0.06);
    cairo_fill(cr);
    cairo_move_to(cr, gx, mid);
    cairo_line_to(cr, gx + gw, mid);
    set_hex(cr, p.text, 0.14);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    // The floor keeps a trickle of traffic looking small and the division in history_graph() away
    // from 0. Both directions share one scale, so their heights compare.
    double scale = 8192;
    for (const auto* h : {&f.rx_history, &f.tx_history})
        for (double v : *h) scale = std::max(scale, v);
    history_graph(cr, f.rx_history, scale, gx, gw, mid, RX_COLOR, -1);
    history_graph(cr, f.tx_history, scale, gx, gw, mid, TX_COLOR, +1);
    viewdraw::text_fit(cr, gx + 4, gy + 10, rate_text(scale), 8.5, false, gw - 8, p.dim, 1);
}

}  // namespace

int height_for(size_t n) {
    if (n == 0) return 96;
    // The last card has no gap after it: three cards give 3 * 104 + 20 - 8 = 324. Keep this in
    // step with how draw() advances y.
    return static_cast<int>(static_cast<double>(n) * (CARD_H + CARD_GAP) + 2 * PAD - CARD_GAP);
}

int draw(cairo_t* cr, double width, const std::vector<NetIface>& ifaces, const Palette& p) {
    if (ifaces.empty()) {
        viewdraw::text_fit(cr, 10, 28, tr("net.none_active"), 12, false, width - 20, p.dim, 1);
        return 0;
    }
    // With hundreds of interfaces the area is far taller than the view: only
    // the cards inside the part being painted are drawn.
    double x1, top, x2, bottom;
    cairo_clip_extents(cr, &x1, &top, &x2, &bottom);
    const double cw = width - 20;
    int drawn = 0;
    double y = PAD;
    for (const NetIface& f : ifaces) {
        // For a clip from 200 to 300, the cards at 114 and 218 are drawn, those at 10 and 322
        // skipped.
        if (y + CARD_H + 1 >= top && y - 1 <= bottom) {
            card(cr, y, cw, f, p);
            ++drawn;
        }
        // Skipped cards advance y too, so a card's place does not depend on the clip.
        y += CARD_H + CARD_GAP;
    }
    return drawn;
}

// Uses the same text helpers as card(), but without eliding, so names and rates cut short on
// screen are complete here.
std::string describe(const std::vector<NetIface>& ifaces) {
    if (ifaces.empty()) return tr("net.none_active");
    std::string out;
    for (const NetIface& f : ifaces) {
        if (!out.empty()) out += "\n";
        out += f.shown;
        if (!f.speed.empty()) out += DOT + f.speed;
        out += DOT + rx_rate_text(f) + DOT + tx_rate_text(f) + DOT + totals_text(f);
    }
    return out;
}

}  // namespace netview

NetGraphs::~NetGraphs() {
    // A pending tick or a late draw must never reach a view that is gone.
    live_area::release(&m_area, m_timer, this);
}

GtkWidget* NetGraphs::build(const Palette& p) {
    m_palette = p;
    live_area::create(&m_area, G_CALLBACK(&NetGraphs::on_draw), this);
    update_description();
    return m_area;
}

void NetGraphs::scan_interfaces() {
    // Emptied first, so a scan that throws leaves no old cards behind. The new entries carry no
    // history: each start() begins with empty graphs.
    m_ifaces.clear();
    m_last_us = g_get_monotonic_time();
    m_ifaces = netview::scan_interfaces(m_last_us);
}

// A reading that comes under 200 ms after the last one changes nothing, m_last_us included.
void NetGraphs::sample() { netview::sample(m_ifaces, m_last_us, g_get_monotonic_time()); }

void NetGraphs::start() {
    try {
        scan_interfaces();
    } catch (...) {
    }
    live_area::restart(m_timer, &NetGraphs::on_tick, this);
    update_description();
    live_area::resize(m_area, netview::height_for(m_ifaces.size()));
}

void NetGraphs::stop() { live_area::stop(m_timer); }

int NetGraphs::needed_height() const { return live_area::scaled(m_area, netview::height_for(m_ifaces.size())); }

void NetGraphs::retranslate() {
    update_description();
    live_area::redraw(m_area);
}

void NetGraphs::set_palette(const Palette& p) {
    m_palette = p;
    live_area::redraw(m_area);
}

gboolean NetGraphs::on_tick(gpointer self) {
    auto* v = static_cast<NetGraphs*>(self);
    // GLib calls this from C code, which an exception must not unwind through.
    try {
        v->sample();
        v->update_description();
    } catch (...) {
        // A failed reading (memory exhausted) leaves the last values.
    }
    live_area::redraw(v->m_area);
    return TRUE;
}

gboolean NetGraphs::on_draw(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* v = static_cast<NetGraphs*>(self);
    netview::draw(cr, live_area::zoom(w, cr), v->m_ifaces, v->m_palette);
    return FALSE;
}

void NetGraphs::update_description() {
    live_area::describe(m_area, tr("tree.network"), m_description, netview::describe(m_ifaces));
}
