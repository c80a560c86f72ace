// The sensor graphs, one small card per hwmon input.
#pragma once

#include <gtk/gtk.h>

#include "theme.h"

class SensorGraphs {
public:
    SensorGraphs() = default;
    ~SensorGraphs();
    SensorGraphs(const SensorGraphs&) = delete;
    SensorGraphs& operator=(const SensorGraphs&) = delete;

    GtkWidget* build(const Palette& p);
    void start();
    void stop();
    bool running() const { return m_timer != 0; }
    int needed_height(int width) const;
    void set_palette(const Palette& p);

private:
    GtkWidget* m_area = nullptr;
    Palette m_palette = Palette::light();
    guint m_timer = 0;
};
