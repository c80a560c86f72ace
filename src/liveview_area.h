// The widget glue the network and sensor graphs share: their drawing area,
// its accessible texts and their one-second timer. The monitor bar's gauges
// give their accessible texts the same way.
#pragma once

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>

namespace live_area {

// The desktop's text scale as the widget sees it: its Pango context's
// resolution against 96 dpi, where Xft.dpi, GDK_DPI_SCALE and the desktop's
// text-scaling factor all end up. The tree and menus grow by it; so do the
// drawn views, whose sizes are those at a scale of 1.
inline double text_scale(GtkWidget* w) {
    if (!w) return 1.0;
    const double dpi = pango_cairo_context_get_resolution(gtk_widget_get_pango_context(w));
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// A size at a text scale of 1 in the widget's text scale; -1 stays -1.
inline int scaled(GtkWidget* w, double size) {
    return size < 0 ? -1 : static_cast<int>(std::ceil(size * text_scale(w)));
}

// A drawing zoomed by the text scale, so the cards' rows and heights grow
// with their text; returns the area's width in the drawing's units.
inline double zoom(GtkWidget* area, cairo_t* cr) {
    const double z = text_scale(area);
    cairo_scale(cr, z, z);
    return gtk_widget_get_allocated_width(area) / z;
}

namespace detail {
struct BaseSize {
    double w, h;
};
inline const char BASE_SIZE[] = "kestrova-base-size";
inline void apply_size(GtkWidget* area, gpointer = nullptr) {
    const auto* base = static_cast<const BaseSize*>(g_object_get_data(G_OBJECT(area), BASE_SIZE));
    if (!base) return;
    const int w = scaled(area, base->w), h = scaled(area, base->h);
    int now_w = 0, now_h = 0;
    gtk_widget_get_size_request(area, &now_w, &now_h);
    if (now_w != w || now_h != h) gtk_widget_set_size_request(area, w, h);
    gtk_widget_queue_draw(area);
}
}  // namespace detail

// The area asks for w × h as given at a text scale of 1 (-1: natural), in
// the scale in force and again whenever it changes (a new Xft.dpi restyles
// every widget). Returns the height asked for.
inline int ask_size(GtkWidget* area, double w, double h) {
    if (!area) return 0;
    if (!g_object_get_data(G_OBJECT(area), detail::BASE_SIZE))
        g_signal_connect(area, "style-updated", G_CALLBACK(detail::apply_size), nullptr);
    g_object_set_data_full(G_OBJECT(area), detail::BASE_SIZE, new detail::BaseSize{w, h},
                           [](gpointer p) { delete static_cast<detail::BaseSize*>(p); });
    detail::apply_size(area);
    return scaled(area, h);
}

namespace detail {
struct Rescale {
    void (*changed)(gpointer);
    gpointer data;
    double scale;
    guint idle = 0;
};
inline const char RESCALE[] = "kestrova-rescale";
inline void restyled(GtkWidget* w, gpointer) {
    auto* r = static_cast<Rescale*>(g_object_get_data(G_OBJECT(w), RESCALE));
    const double now = text_scale(w);
    if (!r || now == r->scale) return;
    r->scale = now;
    if (r->idle) return;
    r->idle = g_idle_add(
        [](gpointer p) -> gboolean {
            auto* r = static_cast<Rescale*>(p);
            r->idle = 0;
            r->changed(r->data);
            return G_SOURCE_REMOVE;
        },
        r);
}
}  // namespace detail

// `changed(data)` once the widget's text scale has moved (a new Xft.dpi
// restyles every widget), from the main loop after the restyling, not in
// its midst; a restyle at the same scale calls nothing. For sizes that are
// worked out from the area's, outside it (the panes around the cards).
// Forgotten with the widget.
inline void on_rescale(GtkWidget* w, void (*changed)(gpointer), gpointer data) {
    if (!w) return;
    if (!g_object_get_data(G_OBJECT(w), detail::RESCALE))
        g_signal_connect(w, "style-updated", G_CALLBACK(detail::restyled), nullptr);
    g_object_set_data_full(G_OBJECT(w), detail::RESCALE, new detail::Rescale{changed, data, text_scale(w)},
                           [](gpointer p) {
                               auto* r = static_cast<detail::Rescale*>(p);
                               if (r->idle) g_source_remove(r->idle);
                               delete r;
                           });
}

// A drawing area painted by `draw` with `self`; *slot is cleared when the
// area is destroyed, so no tick or redraw reaches a widget that is gone.
inline GtkWidget* create(GtkWidget** slot, GCallback draw, gpointer self) {
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", draw, self);
    g_signal_connect(area, "destroy", G_CALLBACK(gtk_widget_destroyed), slot);
    *slot = area;
    return area;
}

inline void stop(guint& timer) {
    if (!timer) return;
    g_source_remove(timer);
    timer = 0;
}

// Any running timer replaced by a new one-second timer.
inline void restart(guint& timer, GSourceFunc tick, gpointer self) {
    stop(timer);
    timer = g_timeout_add(1000, tick, self);
}

// A view going away: its timer removed and the area's handlers dropped.
inline void release(GtkWidget** slot, guint& timer, gpointer self) {
    stop(timer);
    if (!*slot) return;
    g_signal_handlers_disconnect_matched(*slot, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, self);
    g_signal_handlers_disconnect_matched(*slot, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, slot);
}

inline void redraw(GtkWidget* area) {
    if (area) gtk_widget_queue_draw(area);
}

// After a scan: the area asks for the height of its cards. The pane's
// scrolled window wraps it in a viewport, which scrolls by what the area
// itself asks for; a height set on the viewport alone leaves every card
// below the first screen unreachable.
// The height is the cards' at a text scale of 1.
inline void resize(GtkWidget* area, int height) {
    if (!area) return;
    ask_size(area, -1, height);
}

namespace detail {
// Where describe() keeps the last text of an area whose owner keeps none.
inline const char DESCRIPTION[] = "kestrova-description";
// ATK announces every name it is given, the same one too: only a new name
// (another language) is set.
inline AtkObject* named(GtkWidget* area, const char* name) {
    AtkObject* a = gtk_widget_get_accessible(area);
    if (g_strcmp0(atk_object_get_name(a), name) != 0) atk_object_set_name(a, name);
    return a;
}
}  // namespace detail

// The cards are drawn, so a screen reader gets their texts as the area's
// description; `last` keeps what was given, so an unchanged text is not
// announced again.
inline void describe(GtkWidget* area, const char* name, std::string& last, std::string text) {
    if (!area) return;
    AtkObject* a = detail::named(area, name);
    if (text == last) return;
    last = std::move(text);
    atk_object_set_description(a, last.c_str());
}

// describe() for an area whose owner keeps no text of its own (the disk and
// USB cards): the last text given rides on the widget.
inline void describe(GtkWidget* area, const char* name, const std::string& text) {
    if (!area) return;
    AtkObject* a = detail::named(area, name);
    const char* last = static_cast<const char*>(g_object_get_data(G_OBJECT(area), detail::DESCRIPTION));
    if (text == (last ? last : "")) return;
    g_object_set_data_full(G_OBJECT(area), detail::DESCRIPTION, g_strdup(text.c_str()), g_free);
    atk_object_set_description(a, text.c_str());
}

// After a change of language: the area's name in the new language, and no
// description left in the old one; its owner describes it anew.
inline void rename(GtkWidget* area, const char* name) {
    if (!area) return;
    AtkObject* a = detail::named(area, name);
    if (!g_object_get_data(G_OBJECT(area), detail::DESCRIPTION)) return;
    g_object_set_data(G_OBJECT(area), detail::DESCRIPTION, nullptr);
    atk_object_set_description(a, "");
}

}  // namespace live_area
