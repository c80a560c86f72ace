#include "app.h"

#include <clocale>

#include "settings.h"

App::App() = default;

// The members go in reverse order of declaration: filter, selected id, the
// tree, then the views. No timer is removed and no widget destroyed here: the
// main loop has ended, so no callback can reach them any more.
App::~App() = default;

int App::run(int argc, char** argv) {
    // Without a display there is nothing to show: one clear line and out,
    // rather than the toolkit ending the process itself.
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("Kestrova: cannot open the display\n");
        return 1;
    }
    // The toolkit adopted the environment's locale; numbers are parsed and
    // printed with "." and get the language's separators afterwards.
    std::setlocale(LC_NUMERIC, "C");

    SettingsStore::instance().load();
    apply_language(SettingsStore::instance().get().language);
    probe_system_theme_hint();
    apply_theme();
    watch_system_theme();
    build_window();
    refresh();
    apply_geometry();
    gtk_widget_show_all(m_window);

    const Settings& s = SettingsStore::instance().get();
    if (!running_on_wayland() && s.window_x >= 0 && s.window_y >= 0)
        gtk_window_move(GTK_WINDOW(m_window), s.window_x, s.window_y);
    if (s.window_maximized) gtk_window_maximize(GTK_WINDOW(m_window));

    // Once the panes have their real sizes: the heights computed during the
    // first refresh are computed again, then the Snap notice when needed.
    m_idle = g_idle_add(
        [](gpointer self) -> gboolean {
            App* app = static_cast<App*>(self);
            app->m_idle = 0;
            app->fill_details(app->m_selected);
            app->show_permission_notice(true);
            return G_SOURCE_REMOVE;
        },
        this);

    gtk_main();
    return 0;
}
