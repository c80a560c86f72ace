// The monitor bar under the menu bar: processor, temperature and memory
// gauges beside the animated logo panel.
#pragma once

#include <gtk/gtk.h>

#include "theme.h"

class MonitorBar {
public:
    MonitorBar() = default;
    ~MonitorBar();
    MonitorBar(const MonitorBar&) = delete;
    MonitorBar& operator=(const MonitorBar&) = delete;

    // The bar's box, for the caller to pack; called once.
    GtkWidget* build(const Palette& p);
    // Timer callback (user data: the bar): one sample and a redraw.
    static gboolean on_tick(gpointer self);
    void set_palette(const Palette& p);

private:
    GtkWidget* m_box = nullptr;
    Palette m_palette = Palette::light();
};
