#include "app.h"

void App::action_about() {}
void App::action_licenses(GtkWindow*) {}
void App::show_permission_notice(bool) {}
void App::action_colors() {}
void App::action_settings() {}
