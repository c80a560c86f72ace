// The network graphs of the interfaces that are up: one card per interface
// with its receive and transmit rates, totals and a two-minute two-sided
// graph. The measuring is netview_sample's; this is the drawing and the glue.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "netview_sample.h"
#include "theme.h"

namespace netview {

// The height of the cards of `n` interfaces: 96 for none, else 104 per card + 12.
int height_for(size_t n);
// The cards at `width`, as the pane shows them; cards outside the clip are
// skipped. Returns how many cards were drawn.
int draw(cairo_t* cr, double width, const std::vector<NetIface>& ifaces, const Palette& p);
// What the cards say, one line per card (the drawing area's accessible text).
std::string describe(const std::vector<NetIface>& ifaces);

}  // namespace netview

class NetGraphs {
public:
    using Iface = NetIface;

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
    // After a change of language: the accessible texts and the cards in the
    // new one, shown or not.
    void retranslate();

    const std::vector<Iface>& interfaces() const { return m_ifaces; }

private:
    void scan_interfaces();
    void sample();
    void update_description();
    static gboolean on_tick(gpointer self);
    static gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer self);

    GtkWidget* m_area = nullptr;
    Palette m_palette = Palette::light();
    guint m_timer = 0;
    std::vector<Iface> m_ifaces;
    int64_t m_last_us = 0;
    std::string m_description;
};
