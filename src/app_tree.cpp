#include "app.h"

GtkWidget* App::build_tree_pane() { return nullptr; }
void App::refresh() {}
void App::add_tools_node() {}
void App::open_terminal() {}
void App::fill_tree() {}
void App::select_node_id(const std::string&) {}
void App::on_tree_selection(GtkTreeSelection*, gpointer) {}
void App::on_search_changed(GtkSearchEntry*, gpointer) {}
