// The toolkit module's entry points, looked up by the program with dlsym.
#include <gtk/gtk.h>

#include "app.h"
#include "cli.h"
#include "display_session.h"

extern "C" {

__attribute__((visibility("default"))) int kestrova_window_main(int argc, char** argv) {
    // The window's tree lists the monitors of its own display session.
    hw::set_display_session_filler(&hw::fill_display_session);
    App app;
    return app.run(argc, argv);
}

__attribute__((visibility("default"))) bool kestrova_display_init(int* argc, char*** argv) {
    if (!gtk_init_check(argc, argv)) return false;
    hw::set_display_session_filler(&hw::fill_display_session);
    return true;
}

}  // extern "C"
