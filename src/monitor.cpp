#include "monitor.h"

MonitorBar::~MonitorBar() = default;

GtkWidget* MonitorBar::build(const Palette& p) {
    m_palette = p;
    m_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    return m_box;
}

gboolean MonitorBar::on_tick(gpointer) { return TRUE; }

void MonitorBar::set_palette(const Palette& p) { m_palette = p; }
