// The widget glue the network and sensor graphs share: their drawing area,
// its accessible texts and their one-second timer. The monitor bar's gauges
// give their accessible texts the same way.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace live_area {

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
inline void resize(GtkWidget* area, int height) {
    if (!area) return;
    gtk_widget_set_size_request(area, -1, height);
    gtk_widget_queue_draw(area);
}

// The cards are drawn, so a screen reader gets their texts as the area's
// description; `last` keeps what was given, so an unchanged text is not
// announced again.
inline void describe(GtkWidget* area, const char* name, std::string& last, std::string text) {
    if (!area) return;
    AtkObject* a = gtk_widget_get_accessible(area);
    // ATK announces every name it is given, the same one too: only a new
    // name (another language) is set.
    if (g_strcmp0(atk_object_get_name(a), name) != 0) atk_object_set_name(a, name);
    if (text == last) return;
    last = std::move(text);
    atk_object_set_description(a, last.c_str());
}

// describe() for an area whose owner keeps no text of its own (the disk and
// USB cards): the last text given rides on the widget.
inline void describe(GtkWidget* area, const char* name, std::string text) {
    if (!area) return;
    static const char KEY[] = "kestrova-description";
    const char* last = static_cast<const char*>(g_object_get_data(G_OBJECT(area), KEY));
    std::string kept = last ? last : "";
    const std::string before = kept;
    describe(area, name, kept, std::move(text));
    if (kept != before) g_object_set_data_full(G_OBJECT(area), KEY, g_strdup(kept.c_str()), g_free);
}

// After a change of language: the area's name in the new language, and no
// description left in the old one; the next drawing describes it anew.
inline void rename(GtkWidget* area, const char* name) {
    if (!area) return;
    AtkObject* a = gtk_widget_get_accessible(area);
    if (g_strcmp0(atk_object_get_name(a), name) != 0) atk_object_set_name(a, name);
    if (!g_object_get_data(G_OBJECT(area), "kestrova-description")) return;
    g_object_set_data(G_OBJECT(area), "kestrova-description", nullptr);
    atk_object_set_description(a, "");
}

}  // namespace live_area
