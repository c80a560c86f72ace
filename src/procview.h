// The process list of the tools nodes: every process with its load, memory,
// user and command line, and ending a process the user chooses.
#pragma once

#include <gtk/gtk.h>

#include "theme.h"

class ProcessView {
public:
    ProcessView() = default;
    ~ProcessView();
    ProcessView(const ProcessView&) = delete;
    ProcessView& operator=(const ProcessView&) = delete;

    GtkWidget* build(const Palette& p);
    void start();
    void stop();
    bool running() const { return m_timer != 0; }
    void set_palette(const Palette& p);
    void retranslate();

private:
    GtkWidget* m_box = nullptr;
    Palette m_palette = Palette::light();
    guint m_timer = 0;
};
