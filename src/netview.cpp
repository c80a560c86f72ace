#include "netview.h"

NetGraphs::~NetGraphs() = default;

GtkWidget* NetGraphs::build(const Palette& p) {
    m_palette = p;
    m_area = gtk_drawing_area_new();
    return m_area;
}

void NetGraphs::start() {}
void NetGraphs::stop() {}
int NetGraphs::needed_height() const { return 96; }
void NetGraphs::set_palette(const Palette& p) { m_palette = p; }
