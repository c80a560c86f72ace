#include "app.h"

GtkWidget* App::build_detail_pane() { return nullptr; }
void App::fill_details(const hw::Node*) {}
void App::action_copy_selection() {}
void App::action_copy_value() {}
void App::action_copy_branch() {}
GtkWidget* App::build_locked_preview() { return nullptr; }
gboolean App::on_draw_disks(GtkWidget*, cairo_t*, gpointer) { return FALSE; }
gboolean App::on_draw_usb(GtkWidget*, cairo_t*, gpointer) { return FALSE; }
void App::on_detail_size_allocate(GtkWidget*, GdkRectangle*, gpointer) {}
gboolean App::on_detail_click(GtkWidget*, GdkEventButton*, gpointer) { return FALSE; }
