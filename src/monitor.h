// The monitor bar under the menu bar: processor, temperature and memory
// gauges beside the animated logo panel. The measuring is MonitorSampler's
// (monitor_sample.h), the drawing monitor_draw's; this is the glue.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "monitor_sample.h"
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

    // For tests: what the gauges show.
    const MonitorSampler& sampler() const { return m_sampler; }

private:
    static gboolean on_animate(gpointer self);
    static void on_destroy(GtkWidget* box, gpointer self);
    static gboolean draw_logo(GtkWidget* w, cairo_t* cr, gpointer self);
    static gboolean draw_cpu(GtkWidget* w, cairo_t* cr, gpointer self);
    static gboolean draw_temp(GtkWidget* w, cairo_t* cr, gpointer self);
    static gboolean draw_ram(GtkWidget* w, cairo_t* cr, gpointer self);
    using GaugeDraw = void (*)(cairo_t*, const MonitorValues&, const Palette&, double, double);
    static gboolean draw_gauge(GtkWidget* w, cairo_t* cr, gpointer self, GaugeDraw draw);

    void sample();
    void update_ram_tooltip();
    void update_descriptions();
    void drop_logo_cache();
    void make_logo_cache(cairo_t* target, int w, int h, int scale, double zoom);
    void resume_animation();
    bool logo_visible() const;
    GdkPixbuf* logo_pixbuf();

    cairo_surface_t* m_logo_below = nullptr;
    cairo_surface_t* m_logo_above = nullptr;
    // The frame put together in memory, and patterns of the three images
    // kept with them so that a frame allocates nothing.
    cairo_surface_t* m_logo_frame = nullptr;
    cairo_t* m_logo_frame_cr = nullptr;
    cairo_pattern_t* m_logo_below_pattern = nullptr;
    cairo_pattern_t* m_logo_above_pattern = nullptr;
    cairo_pattern_t* m_logo_frame_pattern = nullptr;
    int m_logo_cache_w = 0;
    int m_logo_cache_h = 0;
    int m_logo_cache_scale = 0;
    double m_logo_cache_zoom = 0;
    GtkWidget* m_box = nullptr;
    GtkWidget* m_logo = nullptr;
    GtkWidget* m_cpu = nullptr;
    GtkWidget* m_temp = nullptr;
    GtkWidget* m_ram = nullptr;
    Palette m_palette = Palette::light();
    MonitorSampler m_sampler;
    std::string m_ram_tooltip;
    std::string m_descriptions[3];  // processor, temperature, memory as last given
    GdkPixbuf* m_logo_pixbuf = nullptr;
    double m_phase = 0.0;
    guint m_animate_id = 0;
};
