#include "sensorview.h"

SensorGraphs::~SensorGraphs() = default;

GtkWidget* SensorGraphs::build(const Palette& p) {
    m_palette = p;
    m_area = gtk_drawing_area_new();
    return m_area;
}

void SensorGraphs::start() {}
void SensorGraphs::stop() {}
int SensorGraphs::needed_height(int) const { return 78; }
void SensorGraphs::set_palette(const Palette& p) { m_palette = p; }
