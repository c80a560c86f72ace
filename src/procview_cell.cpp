// The load-bar cell of the process list: GTK's text cell with a small
// rounded bar behind the text, its length and colour following the load.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "procview_seam.h"
#include "viewdraw.h"

namespace {

struct BarRenderer {
    GtkCellRendererText parent;
    double fraction;  // written by the column's cell function before each draw
    // Right to left, the width each text shown so far takes in the widget's
    // Pango context as it was: a new font or text scale changes the
    // context's serial, and the widths are measured again.
    std::unordered_map<std::string, int>* widths;
    PangoContext* widths_context;
    guint widths_serial;
};

struct BarRendererClass {
    GtkCellRendererTextClass parent_class;
};

gpointer g_parent_class = nullptr;
gint g_private_offset = 0;

// The width the text renderer asks for its text, laid out once per text
// rather than once per row and draw.
int text_width(GtkCellRenderer* cell, GtkWidget* widget) {
    auto* self = reinterpret_cast<BarRenderer*>(cell);
    PangoContext* context = gtk_widget_get_pango_context(widget);
    const guint serial = pango_context_get_serial(context);
    if (context != self->widths_context || serial != self->widths_serial) {
        self->widths->clear();
        self->widths_context = context;
        self->widths_serial = serial;
    }
    gchar* text = nullptr;
    g_object_get(cell, "text", &text, nullptr);
    std::string key = text ? text : "";
    g_free(text);
    auto it = self->widths->find(key);
    if (it != self->widths->end()) return it->second;
    int width = 0;
    gtk_cell_renderer_get_preferred_width(cell, widget, nullptr, &width);
    // The loads and sizes of a long list repeat; a list of odd ones starts
    // over instead of growing.
    if (self->widths->size() >= 1024) self->widths->clear();
    self->widths->emplace(std::move(key), width);
    return width;
}

void bar_renderer_render(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
                         const GdkRectangle* area, GtkCellRendererState flags) {
    const double fraction = reinterpret_cast<BarRenderer*>(cell)->fraction;
    // Below half a pixel of a typical cell, and NaN, shows no bar at all.
    if (fraction > 0.004) {
        const double t = std::min(fraction, 1.0);
        const double d = std::max(area->height - 8, 4);
        const double top = area->y + (area->height - d) / 2;
        double left = area->x + 2;
        double length = std::max((area->width - 4) * t, 3.0);
        if (widget && gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL) {
            // Right to left the number stands at the cell's left end (the
            // end of the alignment the text renderer mirrors), so the bar
            // grows from the right edge in the room beside the number.
            const double room = std::max(area->width - 4 - text_width(cell, widget) - 4, 3);
            length = std::max(room * t, 3.0);
            left = area->x + area->width - 2 - length;
        }
        cairo_save(cr);
        // The radius stays within half the length, so the shortest bar is
        // still a bar instead of corners crossing each other.
        viewdraw::rounded_rect(cr, left, top, length, d, 3.0);
        const viewdraw::Ramp c = viewdraw::load_color(t);
        cairo_set_source_rgba(cr, c.r, c.g, c.b, (flags & GTK_CELL_RENDERER_SELECTED) ? 0.3 : 0.42);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    GTK_CELL_RENDERER_CLASS(g_parent_class)->render(cell, cr, widget, background, area, flags);
}

void bar_renderer_finalize(GObject* object) {
    delete reinterpret_cast<BarRenderer*>(object)->widths;
    G_OBJECT_CLASS(g_parent_class)->finalize(object);
}

void bar_renderer_class_init(BarRendererClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = bar_renderer_finalize;
    GTK_CELL_RENDERER_CLASS(klass)->render = bar_renderer_render;
}

void bar_renderer_class_intern_init(gpointer klass, gpointer) {
    g_parent_class = g_type_class_peek_parent(klass);
    if (g_private_offset != 0) g_type_class_adjust_private_offset(klass, &g_private_offset);
    bar_renderer_class_init(static_cast<BarRendererClass*>(klass));
}

void bar_renderer_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<BarRenderer*>(instance);
    self->fraction = 0;
    self->widths = new std::unordered_map<std::string, int>;
    self->widths_context = nullptr;
    self->widths_serial = 0;
}

GType bar_renderer_get_type_once() {
    return g_type_register_static_simple(GTK_TYPE_CELL_RENDERER_TEXT, g_intern_static_string("BarRenderer"),
                                         sizeof(BarRendererClass), bar_renderer_class_intern_init,
                                         sizeof(BarRenderer), bar_renderer_init, GTypeFlags(0));
}

GType bar_renderer_get_type() {
    static gsize type_id = 0;
    if (g_once_init_enter(&type_id)) g_once_init_leave(&type_id, bar_renderer_get_type_once());
    return type_id;
}

}  // namespace

namespace procview {

GtkCellRenderer* bar_renderer_new() {
    return GTK_CELL_RENDERER(g_object_new(bar_renderer_get_type(), nullptr));
}

void bar_renderer_set_fraction(GtkCellRenderer* cell, double fraction) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(cell, bar_renderer_get_type()))
        reinterpret_cast<BarRenderer*>(cell)->fraction = fraction;
}

}  // namespace procview
