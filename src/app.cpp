#include "app.h"

App::App() = default;
App::~App() = default;

int App::run(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("Kestrova: cannot open the display\n");
        return 1;
    }
    return 0;
}
