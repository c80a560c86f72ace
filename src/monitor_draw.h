// Drawing of the monitor bar: the processor, temperature and memory gauges
// and the layers and pulses of the logo panel. Every function draws the
// values it is given with a palette into a cairo context of w × h area
// pixels and keeps nothing between calls.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "monitor_sample.h"
#include "theme.h"

namespace monitor_draw {

void draw_cpu(cairo_t* cr, const MonitorValues& v, const Palette& p, double w, double h);
void draw_temp(cairo_t* cr, const MonitorValues& v, const Palette& p, double w, double h);
void draw_ram(cairo_t* cr, const MonitorValues& v, const Palette& p, double w, double h);

// The texts the gauges draw (also their accessible descriptions).
std::string cpu_title(const MonitorValues& v);
std::string cpu_load_text(const MonitorValues& v);
std::string temp_text(const MonitorValues& v);  // the no-value text when there is none
std::string ram_text(const MonitorValues& v);

// `title` cut at character boundaries to fit `max_w` at bold 11, ending in
// "…" when cut; cutting stops at 11 bytes however wide that still is.
std::string fit_title(cairo_t* cr, const std::string& title, double max_w);

// How the processor panel lays out n processors in an area of w × h.
struct CpuLayout {
    bool grid = false;  // heat grid instead of bars
    int rows = 0;       // bar rows
    size_t per_row = 0;
    double bar_w = 0, row_h = 0;
    size_t columns = 0, grid_rows = 0;  // heat grid
    double cell_w = 0, cell_h = 0;
    double thread_gap = 0, core_gap = 0, package_gap = 0;
};
CpuLayout cpu_layout(const MonitorValues& v, double w, double h);

// The logo panel: the static layers, drawn once per size and palette into
// cached images, and the pulses drawn at every frame between them.
void draw_logo_below(cairo_t* cr, const Palette& p, double w, double h);
void draw_logo_above(cairo_t* cr, const Palette& p, GdkPixbuf* icon, double w, double h);
// Into an ARGB32 image surface of the panel's size times its device scale.
void paint_board_pulses(cairo_surface_t* image, double cpu_now, double phase, double w, double h);
// The animation phase one 33 ms frame later: faster with more load.
double next_phase(double phase, double cpu_now);

}  // namespace monitor_draw
