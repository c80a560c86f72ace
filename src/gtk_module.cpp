// The toolkit module's entry points, looked up by the program with dlsym.
#include <gtk/gtk.h>

#include "app.h"
#include "cli.h"
#include "display_session.h"

namespace {

// Everything is drawn with cairo and nothing uses OpenGL, yet GDK on X11
// probes GLX when it opens the display, to choose its visuals: that loads
// the Mesa driver, with LLVM for software drawing, some 45 MiB resident and
// a good part of the start. GDK reads GDK_GL once, while the toolkit starts;
// a value the user set is left alone, and ours is taken away again so that
// programs started from the window (the terminal) do not inherit it.
bool init_toolkit(int* argc, char*** argv) {
    const bool ours = g_getenv("GDK_GL") == nullptr;
    if (ours) g_setenv("GDK_GL", "disable", TRUE);
    const bool ok = gtk_init_check(argc, argv);
    if (ours) g_unsetenv("GDK_GL");
    return ok;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kestrova_window_main(int argc, char** argv) {
    // The window's tree lists the monitors of its own display session.
    hw::set_display_session_filler(&hw::fill_display_session);
    // Without a display App::run tries once more and says so.
    init_toolkit(&argc, &argv);
    App app;
    return app.run(argc, argv);
}

__attribute__((visibility("default"))) bool kestrova_display_init(int* argc, char*** argv) {
    if (!init_toolkit(argc, argv)) return false;
    hw::set_display_session_filler(&hw::fill_display_session);
    return true;
}

}  // extern "C"
