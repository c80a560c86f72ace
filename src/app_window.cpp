#include "app.h"

void App::set_status(const std::string&) {}
void App::build_window() {}
GtkWidget* App::build_menubar() { return nullptr; }
void App::apply_geometry() {}
void App::remember_geometry() {}
bool App::running_on_wayland() const { return false; }
GdkPixbuf* App::app_icon(int) { return nullptr; }
void App::rebuild_menubar() {}
gboolean App::on_key_press(GtkWidget*, GdkEventKey*, gpointer) { return FALSE; }
gboolean App::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer) { return FALSE; }
gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer) { return FALSE; }
