// The network graphs of the interfaces that are up.
#pragma once

#include <gtk/gtk.h>

#include "theme.h"

class NetGraphs {
public:
    NetGraphs() = default;
    ~NetGraphs();
    NetGraphs(const NetGraphs&) = delete;
    NetGraphs& operator=(const NetGraphs&) = delete;

    GtkWidget* build(const Palette& p);
    void start();
    void stop();
    bool running() const { return m_timer != 0; }
    int needed_height() const;
    void set_palette(const Palette& p);

private:
    GtkWidget* m_area = nullptr;
    Palette m_palette = Palette::light();
    guint m_timer = 0;
};
