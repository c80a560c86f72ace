#include "monitor.h"

#include <algorithm>
#include <utility>

#include "i18n.h"
#include "icon_data.h"
#include "liveview_area.h"
#include "monitor_draw.h"
#include "product.h"

namespace {

const int BAR_H = 104;
const guint ANIMATE_MS = 33;
const char SEP[] = "  \xC2\xB7  ";  // "  ·  "

GtkWidget* add_area(GtkWidget* box, int width, bool expand, GCallback draw, gpointer self, const char* name) {
    GtkWidget* area = gtk_drawing_area_new();
    live_area::ask_size(area, width, BAR_H);
    g_signal_connect(area, "draw", draw, self);
    gtk_box_pack_start(GTK_BOX(box), area, expand, TRUE, 0);
    // A drawn panel has no label widget; screen readers get its title.
    atk_object_set_name(gtk_widget_get_accessible(area), name);
    return area;
}

}  // namespace

MonitorBar::~MonitorBar() {
    if (m_animate_id) g_source_remove(m_animate_id);
    // Widgets that outlive the bar must not call back into it.
    for (GtkWidget* w : {m_box, m_logo, m_cpu, m_temp, m_ram})
        if (w) g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    drop_logo_cache();
    if (m_logo_pixbuf) g_object_unref(m_logo_pixbuf);
}

GtkWidget* MonitorBar::build(const Palette& p) {
    m_palette = p;
    m_sampler.find_temperature_source();
    m_sampler.find_cpu_identity();

    m_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_start(m_box, 6);
    gtk_widget_set_margin_end(m_box, 6);
    gtk_widget_set_margin_top(m_box, 4);
    gtk_widget_set_margin_bottom(m_box, 4);
    // GLib may still run a due timeout after the window is gone: the
    // animation stops and no pointer outlives its widget.
    g_signal_connect(m_box, "destroy", G_CALLBACK(on_destroy), this);

    m_logo = add_area(m_box, 258, false, G_CALLBACK(draw_logo), this, PRODUCT_NAME);
    m_animate_id = g_timeout_add(ANIMATE_MS, on_animate, this);
    // A logo shown again (or for the first time) moves at once.
    g_signal_connect_swapped(m_logo, "map", G_CALLBACK(+[](MonitorBar* bar) { bar->resume_animation(); }), this);
    m_cpu = add_area(m_box, 240, true, G_CALLBACK(draw_cpu), this, tr("monitor.cpu"));
    m_temp = add_area(m_box, 132, false, G_CALLBACK(draw_temp), this, tr("monitor.temperature"));
    m_ram = add_area(m_box, 96, false, G_CALLBACK(draw_ram), this, tr("monitor.memory"));

    sample();
    return m_box;
}

gboolean MonitorBar::on_tick(gpointer self) {
    auto* bar = static_cast<MonitorBar*>(self);
    try {
        bar->sample();
    } catch (...) {
        // A failed reading (memory exhausted) shows the last values.
    }
    if (bar->m_box) gtk_widget_queue_draw(bar->m_box);
    bar->resume_animation();
    return TRUE;
}

void MonitorBar::set_palette(const Palette& p) {
    m_palette = p;
    drop_logo_cache();
    if (m_box) gtk_widget_queue_draw(m_box);
}

void MonitorBar::sample() {
    m_sampler.sample();
    update_ram_tooltip();
    update_descriptions();
}

void MonitorBar::update_ram_tooltip() {
    if (!m_ram) return;
    const std::string text = m_sampler.ram_tooltip();
    if (text.empty() || text == m_ram_tooltip) return;
    m_ram_tooltip = text;
    gtk_widget_set_tooltip_text(m_ram, text.c_str());
}

// What each gauge shows, for screen readers; their names follow a change
// of language as the drawn titles do.
void MonitorBar::update_descriptions() {
    const MonitorValues& v = m_sampler.values();
    live_area::describe(m_cpu, tr("monitor.cpu"), m_descriptions[0],
                        monitor_draw::cpu_title(v) + SEP + monitor_draw::cpu_load_text(v));
    std::string temp = monitor_draw::temp_text(v);
    if (v.temp_now >= 0 && !v.temp_label.empty()) temp += SEP + v.temp_label;
    live_area::describe(m_temp, tr("monitor.temperature"), m_descriptions[1], std::move(temp));
    // The memory tooltip, which a screen reader cannot hover, goes along.
    std::string ram = monitor_draw::ram_text(v);
    if (!m_ram_tooltip.empty()) ram += "\n" + m_ram_tooltip;
    live_area::describe(m_ram, tr("monitor.memory"), m_descriptions[2], std::move(ram));
}

void MonitorBar::on_destroy(GtkWidget*, gpointer self) {
    auto* bar = static_cast<MonitorBar*>(self);
    if (bar->m_animate_id) g_source_remove(bar->m_animate_id);
    bar->m_animate_id = 0;
    bar->m_box = bar->m_logo = bar->m_cpu = bar->m_temp = bar->m_ram = nullptr;
}

// ---- logo panel -----------------------------------------------------------------

gboolean MonitorBar::on_animate(gpointer self) {
    auto* bar = static_cast<MonitorBar*>(self);
    // A minimised or hidden window gets no frames and no wake-ups: the
    // timer ends here and the next tick that finds the logo visible again
    // starts it anew.
    if (!bar->logo_visible()) {
        bar->m_animate_id = 0;
        return FALSE;
    }
    bar->m_phase = monitor_draw::next_phase(bar->m_phase, bar->m_sampler.values().cpu_now);
    gtk_widget_queue_draw(bar->m_logo);  // only the logo moves
    return TRUE;
}

void MonitorBar::resume_animation() {
    if (!m_animate_id && logo_visible()) m_animate_id = g_timeout_add(ANIMATE_MS, on_animate, this);
}

bool MonitorBar::logo_visible() const {
    if (!m_logo || !gtk_widget_is_drawable(m_logo)) return false;
    GdkWindow* win = gtk_widget_get_window(m_logo);
    if (!win || !gdk_window_is_viewable(win)) return false;
    const GdkWindowState state = gdk_window_get_state(gdk_window_get_toplevel(win));
    return !(state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
}

void MonitorBar::drop_logo_cache() {
    if (m_logo_frame_cr) cairo_destroy(m_logo_frame_cr);
    for (cairo_pattern_t* p : {m_logo_below_pattern, m_logo_above_pattern, m_logo_frame_pattern})
        if (p) cairo_pattern_destroy(p);
    for (cairo_surface_t* s : {m_logo_below, m_logo_above, m_logo_frame})
        if (s) cairo_surface_destroy(s);
    m_logo_frame_cr = nullptr;
    m_logo_below_pattern = m_logo_above_pattern = m_logo_frame_pattern = nullptr;
    m_logo_below = m_logo_above = m_logo_frame = nullptr;
    m_logo_cache_w = m_logo_cache_h = m_logo_cache_scale = 0;
    m_logo_cache_zoom = 0;
}

// Decoded on first use; after a failure the next draw tries again.
GdkPixbuf* MonitorBar::logo_pixbuf() {
    if (!m_logo_pixbuf) m_logo_pixbuf = pixbuf_from_png(icon_data::PNG, icon_data::PNG_LEN);
    return m_logo_pixbuf;
}

void MonitorBar::make_logo_cache(cairo_t* target, int w, int h, int scale, double zoom) {
    // The layers are drawn in the panel's size at a text scale of 1 onto
    // images of the area's device pixels.
    const double lw = w / zoom, lh = h / zoom;
    auto image = [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
        cairo_surface_set_device_scale(s, scale * zoom, scale * zoom);
        return s;
    };
    auto layer = [&](auto paint) {
        cairo_surface_t* s = image();
        cairo_t* c = cairo_create(s);
        paint(c);
        cairo_destroy(c);
        return s;
    };
    m_logo_below = layer([&](cairo_t* c) { monitor_draw::draw_logo_below(c, m_palette, lw, lh); });
    GdkPixbuf* icon = logo_pixbuf();
    m_logo_above = layer([&](cairo_t* c) { monitor_draw::draw_logo_above(c, m_palette, icon, lw, lh); });
    // An image the window's backend hands over cheaply (shared memory on X).
    m_logo_frame = cairo_surface_create_similar_image(cairo_get_target(target), CAIRO_FORMAT_ARGB32, w * scale,
                                                      h * scale);
    cairo_surface_set_device_scale(m_logo_frame, scale * zoom, scale * zoom);
    m_logo_frame_cr = cairo_create(m_logo_frame);
    m_logo_below_pattern = cairo_pattern_create_for_surface(m_logo_below);
    m_logo_above_pattern = cairo_pattern_create_for_surface(m_logo_above);
    m_logo_frame_pattern = cairo_pattern_create_for_surface(m_logo_frame);
    m_logo_cache_w = w;
    m_logo_cache_h = h;
    m_logo_cache_scale = scale;
    m_logo_cache_zoom = zoom;
}

gboolean MonitorBar::draw_logo(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* bar = static_cast<MonitorBar*>(self);
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const double zoom = live_area::text_scale(widget);
    if (!bar->m_logo_below || w != bar->m_logo_cache_w || h != bar->m_logo_cache_h ||
        scale != bar->m_logo_cache_scale || zoom != bar->m_logo_cache_zoom) {
        bar->drop_logo_cache();
        if (w > 0 && h > 0) bar->make_logo_cache(cr, w, h, scale, zoom);
    }
    if (!bar->m_logo_frame_cr) return FALSE;  // an area of no size
    // The frame is put together in memory (lower layer, pulses, upper
    // layer) and handed to the window in one paint: on an X window every
    // small drawing step would be a request of its own.
    cairo_t* fc = bar->m_logo_frame_cr;
    cairo_set_operator(fc, CAIRO_OPERATOR_SOURCE);
    cairo_set_source(fc, bar->m_logo_below_pattern);
    cairo_paint(fc);
    cairo_set_operator(fc, CAIRO_OPERATOR_OVER);
    monitor_draw::paint_board_pulses(bar->m_logo_frame, bar->m_sampler.values().cpu_now, bar->m_phase, w / zoom,
                                     h / zoom);
    cairo_set_source(fc, bar->m_logo_above_pattern);
    cairo_paint(fc);
    cairo_surface_flush(bar->m_logo_frame);
    cairo_scale(cr, zoom, zoom);  // the frame is in the panel's units at a text scale of 1
    cairo_set_source(cr, bar->m_logo_frame_pattern);
    cairo_paint(cr);
    return FALSE;
}

// ---- gauges ---------------------------------------------------------------------------

gboolean MonitorBar::draw_gauge(GtkWidget* widget, cairo_t* cr, gpointer self, GaugeDraw draw) {
    const auto* bar = static_cast<MonitorBar*>(self);
    // Zoomed as live_area::zoom does, the text scale asked once.
    const double z = live_area::text_scale(widget);
    cairo_scale(cr, z, z);
    draw(cr, bar->m_sampler.values(), bar->m_palette, gtk_widget_get_allocated_width(widget) / z,
         gtk_widget_get_allocated_height(widget) / z);
    return FALSE;
}

gboolean MonitorBar::draw_cpu(GtkWidget* w, cairo_t* cr, gpointer self) {
    return draw_gauge(w, cr, self, monitor_draw::draw_cpu);
}

gboolean MonitorBar::draw_temp(GtkWidget* w, cairo_t* cr, gpointer self) {
    return draw_gauge(w, cr, self, monitor_draw::draw_temp);
}

gboolean MonitorBar::draw_ram(GtkWidget* w, cairo_t* cr, gpointer self) {
    return draw_gauge(w, cr, self, monitor_draw::draw_ram);
}
