#include "procview.h"

ProcessView::~ProcessView() = default;

GtkWidget* ProcessView::build(const Palette& p) {
    m_palette = p;
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    return m_box;
}

void ProcessView::start() {}
void ProcessView::stop() {}
void ProcessView::set_palette(const Palette& p) { m_palette = p; }
void ProcessView::retranslate() {}
