// The sensor graphs, one small card per hwmon input in a grid of two
// columns. The measuring is sensorview_sample's; this is the drawing and the
// glue.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "sensorview_sample.h"
#include "theme.h"
#include "viewdraw.h"

namespace sensorview {

// 78 for no input, else 86 per row of two cards + 12.
int height_for(size_t n);
// The colour of a card: the load ramp at the input's load, the ramp's start
// for voltages.
viewdraw::Ramp card_color(const SensorChannel& c);
// The value text of a card ("62.5 °C", "1,200 rpm", "12.5 W", "1.20 V").
std::string value_text(const SensorChannel& c);
// The text of an empty pane: the Snap hint when "hardware-observe" is not
// connected, else that the system has no sensors.
std::string empty_text();
// The cards at `width`; cards outside the clip are skipped. Returns how many
// were drawn.
int draw(cairo_t* cr, double width, const std::vector<SensorChannel>& channels, const Palette& p);
// What the cards say, one line per card (the drawing area's accessible text).
std::string describe(const std::vector<SensorChannel>& channels);

}  // namespace sensorview

class SensorGraphs {
public:
    using Kind = SensorKind;
    using Channel = SensorChannel;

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
    // After a change of language: the accessible texts and the cards in the
    // new one, shown or not.
    void retranslate();

    const std::vector<Channel>& channels() const { return m_channels; }

private:
    void scan_channels();
    void sample();
    void update_description();
    static gboolean on_tick(gpointer self);
    static gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer self);

    GtkWidget* m_area = nullptr;
    Palette m_palette = Palette::light();
    guint m_timer = 0;
    std::vector<Channel> m_channels;
    std::string m_description;
};
