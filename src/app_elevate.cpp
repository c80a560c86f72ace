#include "app.h"

void App::action_save_report() {}
void App::action_elevate() {}
