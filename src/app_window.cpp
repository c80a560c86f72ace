/*
 * Builds the main window around the tree and detail panes, handles its menus and keys, and keeps
 * its size and place fitting the screen between runs. build_window creates the widgets,
 * apply_geometry and place_window use the stored settings, and fit_to_work_area corrects the
 * result once the window is mapped and its frame is known. The rectangle arithmetic in
 * window_geometry takes plain values and touches no widget. A language change replaces the whole
 * menu bar with its accelerator group, since its labels are made only once. Closing or quitting
 * stores the geometry while the widgets still exist; destruction then clears the pointers that
 * other methods test before use.
 */
#include "app.h"

#include <algorithm>

#include <string>
#include <vector>

#include "app_window.h"
#include "i18n.h"
#include "icon_data.h"
#include "liveview_area.h"
#include "settings.h"
#include "util.h"

namespace {

using Callback = void (*)(GtkMenuItem*, gpointer);

// A mnemonic item whose "activate" calls `cb`; with an accelerator group and
// a key, the key is shown beside the label and activates the item.
GtkWidget* menu_item(const char* label, Callback cb, gpointer data, GtkAccelGroup* accel = nullptr,
                     guint key = 0, GdkModifierType mods = GdkModifierType(0)) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    g_signal_connect(item, "activate", G_CALLBACK(cb), data);
    if (accel && key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    return item;
}

// Hangs a new menu on a labelled item of the parent and returns the inner menu, so the caller can
// fill it or nest another submenu in it.
GtkWidget* submenu(GtkWidget* bar_or_menu, const char* label) {
    GtkWidget* opener = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(opener), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_or_menu), opener);
    return menu;
}

void append(GtkWidget* menu, GtkWidget* item) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), item); }
void separator(GtkWidget* menu) { append(menu, gtk_separator_menu_item_new()); }

// The work area of `mon`, else of the primary or first monitor; false when
// the display has no monitor.
bool work_area(GdkDisplay* display, GdkMonitor* mon, GdkRectangle& area) {
    // `area` is written only on success, so callers fill it beforehand with the rectangle they
    // want as a fallback.
    if (!mon) mon = gdk_display_get_primary_monitor(display);
    if (!mon && gdk_display_get_n_monitors(display) > 0) mon = gdk_display_get_monitor(display, 0);
    if (!mon) return false;
    gdk_monitor_get_workarea(mon, &area);
    return true;
}

// The work area of the monitor showing `window` (realised), else of the
// primary or first monitor; false when the display has no monitor.
bool window_work_area(GtkWidget* window, GdkRectangle& area) {
    GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* mon = nullptr;
    // Before it is realised a widget has no GdkWindow to look up, so the null monitor leads to the
    // primary or first one.
    if (window && gtk_widget_get_realized(window))
        mon = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window));
    return work_area(display, mon, area);
}

// Rows of the language grid: items of about 30 pixels with 90 pixels of
// window chrome, between 8 and 16 rows.
int menu_rows_for_screen(GtkWidget* window) {
    // The preset height of 900 stands when no monitor is found and gives 16 rows. The limits meet
    // the formula without a jump: 330 gives (330 - 90) / 30 = 8, and 599 gives 509 / 30 = 16 after
    // rounding down.
    GdkRectangle area{0, 0, 0, 900};
    window_work_area(window, area);
    const int h = area.height;
    if (h <= 329) return 8;
    if (h >= 600) return 16;
    return (h - 90) / 30;
}

// The key a radio item carries ("theme-key", "lang-key"), owned by the item.
void set_key(GtkWidget* item, const char* name, const std::string& key) {
    g_object_set_data_full(G_OBJECT(item), name, g_strdup(key.c_str()), g_free);
}
// The returned text belongs to the item and dies with it; a caller that may cause the item to be
// destroyed must copy it first.
const char* get_key(GtkCheckMenuItem* item, const char* name) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(item), name));
}

// Where each monitor of the display lies, in the display's order.
std::vector<GdkRectangle> monitor_rects(GdkDisplay* display) {
    std::vector<GdkRectangle> out;
    // A null display ends the loop at once and gives an empty list.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        out.push_back(r);
    }
    return out;
}

// The frame the window manager put around the mapped window (title bar and
// borders), as the extra width and height; 0 by 0 before it is mapped.
void frame_size(GtkWidget* window, int& fw, int& fh) {
    fw = fh = 0;
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || !gtk_widget_get_mapped(window)) return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    // Frame extents include the client area, so the difference is the decoration alone: a frame
    // 765 high around a window 728 high gives 37. The clamp keeps a frame reported smaller than
    // the window from counting as negative.
    fw = std::max(0, frame.width - gdk_window_get_width(gw));
    fh = std::max(0, frame.height - gdk_window_get_height(gw));
}

}  // namespace

namespace window_geometry {

// The limits shrink to what the work area leaves inside the frame. With a minimum of 1024 by 768,
// a work area of 1366 by 728 and a frame adding 10 by 37, the result is 1024 by 691. It never
// falls below 1 by 1, even when the frame is larger than the work area.
Size min_size(const GdkRectangle& work, int frame_w, int frame_h) {
    return {std::max(1, std::min(MIN_WIDTH, work.width - frame_w)),
            std::max(1, std::min(MIN_HEIGHT, work.height - frame_h))};
}

namespace {

// The shared area in pixels, or 0 for rectangles that are apart or only touch. Both sides must be
// tested for being positive, because two negative differences would multiply to a positive area.
// The product is formed in 64 bits, so large rectangles do not overflow it.
long long overlap(const GdkRectangle& a, const GdkRectangle& b) {
    const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

// The index of the monitor sharing the largest area with the window, or -1 when none shares any.
// The strict comparison lets the earlier monitor win a tie.
int best_monitor(const GdkRectangle& window, const std::vector<GdkRectangle>& monitors) {
    int best = -1;
    long long most = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const long long o = overlap(window, monitors[i]);
        if (o > most) {
            most = o;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// True when at least half of the window lies on one single monitor; shares on several monitors are
// not added up. On a 1920 by 1080 monitor, a 1000 by 800 window at 1420, 0 shows 500 columns and
// just passes; at 1421 it shows 499 and fails.
bool mostly_on(const GdkRectangle& window, const std::vector<GdkRectangle>& monitors) {
    const int i = best_monitor(window, monitors);
    if (i < 0) return false;
    const long long area = static_cast<long long>(window.width) * window.height;
    return 2 * overlap(window, monitors[static_cast<std::size_t>(i)]) >= area;
}

// The top left corner that centres a window in the work area, in the same coordinates as `work`.
// An area 1920 wide starting at x 1920 puts a window 1000 wide at 1920 + 460 = 2380. A window
// larger than the area gets a corner left of or above it, so callers limit the size first if that
// matters.
GdkPoint centred(const GdkRectangle& work, int width, int height) {
    return {work.x + (work.width - width) / 2, work.y + (work.height - height) / 2};
}

}  // namespace window_geometry

// Does nothing while there is no label, as before the window is built and after it is destroyed.
// The text is set plain, so "&" and "<" in a node title need no escaping.
void App::set_status(const std::string& text) {
    if (m_status) gtk_label_set_text(GTK_LABEL(m_status), text.c_str());
}

// Creates the widgets without showing them. m_window has to be set first, because set_min_size and
// build_menubar act on it. The signals carry `this`, so the App must outlive the window.
void App::build_window() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), "Kestrova");
    if (GdkPixbuf* icon = app_icon(0)) {
        gtk_window_set_icon(GTK_WINDOW(m_window), icon);
        // The window holds its own reference, so the one app_icon handed over is released here.
        g_object_unref(icon);
    }
    // These bounds stay in force if no monitor is found. The frame is not known yet, so this
    // minimum is provisional until fit_to_work_area sets it again.
    GdkRectangle area{0, 0, window_geometry::MIN_WIDTH, window_geometry::MIN_HEIGHT};
    window_work_area(nullptr, area);
    set_min_size(area);
    // Once the window manager has put its frame around the window, the
    // window is fitted into its monitor's work area with that frame.
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<App*>(self)->fit_to_work_area();
                         return FALSE;
                     }),
                     this);

    g_signal_connect(m_window, "destroy", G_CALLBACK(on_window_destroy), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), box);

    m_menubar = build_menubar();
    gtk_box_pack_start(GTK_BOX(box), m_menubar, FALSE, FALSE, 0);

    GtkWidget* bar = m_monitor.build(Palette::from_settings(SettingsStore::instance().get(), m_dark));
    if (bar) gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // The bar samples every second for the whole run; the id is kept so the
    // timer goes with the window and never reaches a destroyed bar.
    m_monitor_timer = g_timeout_add(1000, MonitorBar::on_tick, &m_monitor);

    m_paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(box), m_paned, TRUE, TRUE, 0);
    // The tree pane does not take part in resizing and may not shrink below its minimum; the extra
    // width of a growing window goes to the detail pane.
    gtk_paned_pack1(GTK_PANED(m_paned), build_tree_pane(), FALSE, FALSE);
    if (GtkWidget* details = build_detail_pane()) gtk_paned_pack2(GTK_PANED(m_paned), details, TRUE, FALSE);

    m_status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(m_status), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(m_status), PANGO_ELLIPSIZE_END);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_status), "statusbar");
    gtk_box_pack_start(GTK_BOX(box), m_status, FALSE, FALSE, 0);
}

// Builds a complete bar with its labels in the language in force and returns it unpacked. It runs
// at startup and again from rebuild_menubar, so whatever it creates must replace its predecessor
// rather than add to it.
GtkWidget* App::build_menubar() {
    GtkWidget* bar = gtk_menu_bar_new();
    // Only the current menu bar's keys may act: the group of the bar being
    // replaced goes with it.
    if (m_accel) {
        // Without the removal the window would keep the old group, and its keys would still be
        // attached beside the new ones. The unref drops the App's own reference, which is separate
        // from the window's.
        gtk_window_remove_accel_group(GTK_WINDOW(m_window), m_accel);
        g_object_unref(m_accel);
    }
    m_accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel);
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

    GtkWidget* file = submenu(bar, tr("menu.file"));
    // The lambdas capture nothing, which is what lets them convert to the plain Callback pointer;
    // the App reaches them as the data argument.
    append(file, menu_item(tr("menu.refresh"), [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->refresh(); },
                           this, m_accel, GDK_KEY_F5));
    append(file, menu_item(tr("menu.elevate"),
                           [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->action_elevate(); }, this));
    separator(file);
    append(file, menu_item(tr("menu.save_report"),
                           [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->action_save_report(); }, this,
                           m_accel, GDK_KEY_s, ctrl));
    append(file, menu_item(tr("menu.copy_branch"),
                           [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->action_copy_branch(); }, this,
                           m_accel, GDK_KEY_c, ctrl_shift));
    separator(file);
    append(file, menu_item(tr("menu.quit"),
                           [](GtkMenuItem*, gpointer s) {
                               // Leaving the main loop this way sends no delete-event, so
                               // on_delete does not run and the geometry has to be stored here.
                               static_cast<App*>(s)->remember_geometry();
                               gtk_main_quit();
                           },
                           this, m_accel, GDK_KEY_q, ctrl));

    GtkWidget* view = submenu(bar, tr("menu.view"));
    append(view, menu_item(tr("menu.expand_all"),
                           [](GtkMenuItem*, gpointer s) {
                               App* app = static_cast<App*>(s);
                               if (app->m_tree_view) gtk_tree_view_expand_all(GTK_TREE_VIEW(app->m_tree_view));
                           },
                           this));
    append(view, menu_item(tr("menu.collapse_all"),
                           [](GtkMenuItem*, gpointer s) {
                               App* app = static_cast<App*>(s);
                               if (app->m_tree_view) gtk_tree_view_collapse_all(GTK_TREE_VIEW(app->m_tree_view));
                           },
                           this));
    separator(view);
    append(view, menu_item(tr("menu.settings"),
                           [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->action_settings(); }, this));
    append(view, menu_item(tr("menu.colors"),
                           [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->action_colors(); }, this));
    build_theme_menu(submenu(view, tr("menu.theme")));
    build_language_menu(submenu(view, tr("menu.language")));

    GtkWidget* help = submenu(bar, tr("menu.help"));
    // SNAP_NAME is set in the environment of a program run from a snap package; elsewhere the
    // permissions entry is left out.
    const char* snap = g_getenv("SNAP_NAME");
    if (snap && *snap) {
        append(help, menu_item(tr("menu.permissions"),
                               [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->show_permission_notice(false); },
                               this));
        separator(help);
    }
    append(help, menu_item(tr("dialog.licenses"),
                           [](GtkMenuItem*, gpointer s) {
                               App* app = static_cast<App*>(s);
                               app->action_licenses(GTK_WINDOW(app->m_window));
                           },
                           this));
    separator(help);
    append(help, menu_item(tr("menu.about"),
                           [](GtkMenuItem*, gpointer s) { static_cast<App*>(s)->action_about(); }, this));
    return bar;
}

void App::build_theme_menu(GtkWidget* menu) {
    const std::string& current = SettingsStore::instance().get().theme;
    GSList* group = nullptr;
    const std::pair<const char*, const char*> themes[] = {
        {"auto", "theme.auto"}, {"light", "theme.light"}, {"dark", "theme.dark"}};
    for (const auto& [key, label] : themes) {
        GtkWidget* item = gtk_radio_menu_item_new_with_mnemonic(group, tr(label));
        // Each new item changes the head of the group's list, so the list is fetched again before
        // the next item joins it.
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        set_key(item, "theme-key", key);
        // Activated before the handler is connected, so showing the current choice neither saves
        // the settings nor applies the theme again.
        if (current == key) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
        g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* it, gpointer s) {
                             // A choice toggles two items, the one switched off and the one
                             // switched on; only the latter stores its key.
                             if (!gtk_check_menu_item_get_active(it)) return;
                             SettingsStore& store = SettingsStore::instance();
                             store.mutable_get().theme = get_key(it, "theme-key");
                             store.save();
                             static_cast<App*>(s)->apply_theme();
                         }),
                         this);
        append(menu, item);
    }
}

void App::build_language_menu(GtkWidget* menu) {
    const std::string& current = SettingsStore::instance().get().language;
    const std::vector<LanguageInfo> langs = I18n::available();
    const int rows = menu_rows_for_screen(m_window);
    // The automatic item needs a row too, hence the strict comparison: with 16 rows, 15 languages
    // still fit in one column, while 16 languages go to the grid.
    const bool one_column = static_cast<int>(langs.size()) < rows;

    GSList* group = nullptr;
    auto add = [&](const std::string& label, const std::string& key, int index) {
        GtkWidget* item = gtk_radio_menu_item_new_with_label(group, util::valid_utf8(label).c_str());
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        set_key(item, "lang-key", key);
        // As in the theme menu, the current item is activated before its handler is connected, so
        // building the menu starts no language switch.
        if (current == key) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
        g_signal_connect(item, "toggled", G_CALLBACK(on_language_toggled), this);
        if (one_column) {
            append(menu, item);
        } else {
            // The automatic item at the top of column 0, then the languages
            // down each column of `rows` items.
            const int col = index / rows, row = index % rows;
            // With 16 rows, index 17 lands in column 1, row 1. The row count is at least 8, so the
            // division is always defined.
            gtk_menu_attach(GTK_MENU(menu), item, col, col + 1, row, row + 1);
        }
    };
    int index = 0;
    add(tr("language.auto"), "auto", index++);
    for (const LanguageInfo& l : langs) add(l.native_name, l.code, index++);
}

void App::on_language_toggled(GtkCheckMenuItem* item, gpointer self) {
    if (!gtk_check_menu_item_get_active(item)) return;
    // A copy: the item goes with the menu bar the switch rebuilds.
    const std::string key = get_key(item, "lang-key");
    // Choosing the language already in force would only repeat the full collection and rebuild the
    // menus for nothing.
    if (key == SettingsStore::instance().get().language) return;
    static_cast<App*>(self)->switch_language(key);
}

// The new language must be applied before anything is rebuilt, because the later steps fetch their
// texts through tr(). Node titles are made while collecting, so refresh gathers the whole tree
// anew; it finds the selected row again by its id. The remaining calls rename the parts that are
// kept and not rebuilt.
void App::switch_language(const std::string& code) {
    SettingsStore& store = SettingsStore::instance();
    store.mutable_get().language = code;
    store.save();
    apply_language(code);
    refresh();
    rebuild_menubar();
    m_net.retranslate();
    m_sensors.retranslate();
    live_area::rename(m_disk_area, tr("tree.storage"));
    live_area::rename(m_usb_area, tr("tree.usb"));
    describe_cards();
}

void App::rebuild_menubar() {
    if (!m_menubar) return;
    // The parent is fetched first, since a destroyed bar no longer has one. The new bar is packed
    // behind the other children, then moved to position 0, and it must be shown explicitly because
    // new widgets start hidden.
    GtkWidget* box = gtk_widget_get_parent(m_menubar);
    gtk_widget_destroy(m_menubar);
    m_menubar = build_menubar();
    gtk_box_pack_start(GTK_BOX(box), m_menubar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), m_menubar, 0);
    gtk_widget_show_all(m_menubar);
}

gboolean App::on_key_press(GtkWidget*, GdkEventKey* ev, gpointer self) {
    App* app = static_cast<App*>(self);
    // Only Shift and Control are compared, so Caps Lock or Num Lock does not defeat a shortcut.
    // With Shift held as well the value differs, so Ctrl+Shift+C passes on to the menu's copy
    // entry.
    const guint mods = ev->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK);
    if (mods == GDK_CONTROL_MASK) {
        // Clearing bit 0x20 folds a Latin letter to upper case: "f" is 0x66 and becomes 0x46, "F".
        // The key therefore works with Caps Lock on.
        const guint upper = ev->keyval & ~0x20u;
        if (upper == GDK_KEY_F && app->m_search) {
            gtk_widget_grab_focus(app->m_search);
            return TRUE;
        }
        // Taken only while the detail view has the focus; otherwise the key goes on, so the search
        // field keeps its own copy function.
        if (upper == GDK_KEY_C && app->m_detail_view && gtk_widget_has_focus(app->m_detail_view)) {
            app->action_copy_selection();
            return TRUE;
        }
    }
    if (ev->keyval == GDK_KEY_Escape && app->m_search && gtk_widget_has_focus(app->m_search)) {
        // Emptying the field raises its change signal, and on_search_changed then refills the tree
        // without a filter.
        gtk_entry_set_text(GTK_ENTRY(app->m_search), "");
        return TRUE;
    }
    return FALSE;
}

gboolean App::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
    // The event also reports other changes, such as focus, so the flag is updated only when the
    // maximised bit itself changed.
    if (ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        static_cast<App*>(self)->m_maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // The size and position must be read now, while the window exists. Returning FALSE lets GTK go
    // on to destroy it.
    static_cast<App*>(self)->remember_geometry();
    return FALSE;
}

// The window is gone: the main loop ends, and every pointer into the window's
// widgets is dropped before any timer that was already due can run.
void App::on_window_destroy(GtkWidget*, gpointer self) {
    App* app = static_cast<App*>(self);
    // An id of 0 means no timer, and GLib complains when asked to remove that id.
    if (app->m_monitor_timer) g_source_remove(app->m_monitor_timer);
    if (app->m_idle) g_source_remove(app->m_idle);
    app->m_monitor_timer = app->m_idle = 0;
    app->m_window = app->m_paned = app->m_tree_view = app->m_search = nullptr;
    app->m_status = app->m_menubar = nullptr;
    if (app->m_accel) g_object_unref(app->m_accel);
    app->m_accel = nullptr;
    gtk_main_quit();
}

// Sets the starting size before the window is shown, from the stored values or 1024 by 768,
// limited to the work area. On an area of 1366 by 728 the default becomes 1024 by 728, at an x
// offset of 171. Only a window without a stored place is centred here; a stored one is left to
// place_window.
void App::apply_geometry() {
    GdkRectangle area = start_work_area();
    set_min_size(area);
    const Settings& s = SettingsStore::instance().get();
    int w = 1024, h = 768;
    if (s.window_width >= 1 && s.window_height >= 1) {
        w = s.window_width;
        h = s.window_height;
    }
    w = std::min(w, area.width);
    h = std::min(h, area.height);
    gtk_window_set_default_size(GTK_WINDOW(m_window), w, h);
    if (s.window_x < 0 || s.window_y < 0)
        gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    // Without a stored position the tree gets a third of the width, but at least 240: 1024 gives
    // 341. At 722 both rules give 240, so there is no jump.
    const int split = s.paned_position >= 1 ? s.paned_position : (w <= 722 ? 240 : w / 3);
    gtk_paned_set_position(GTK_PANED(m_paned), split);
}

// The work area of the monitor under the pointer, else of the primary or
// first monitor; 1280 by 800 at 0, 0 without a display or monitor.
GdkRectangle App::start_work_area() {
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkDisplay* display = gdk_display_get_default()) {
        GdkMonitor* mon = nullptr;
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) {
            int px = 0, py = 0;
            gdk_device_get_position(pointer, nullptr, &px, &py);
            mon = gdk_display_get_monitor_at_point(display, px, py);
        }
        // The result can be ignored: without a monitor `area` keeps its preset value.
        work_area(display, mon, area);
    }
    return area;
}

// 1024 by 768 where the work area holds it with the frame around; on a
// smaller screen (1366 by 768 with a panel) the work area is the limit and
// the panes scroll, so the status line stays on screen, maximised too.
void App::set_min_size(const GdkRectangle& work, int frame_w, int frame_h) {
    if (!m_window) return;
    const window_geometry::Size min = window_geometry::min_size(work, frame_w, frame_h);
    // Only the minimum size is flagged as valid, so GTK ignores the other, zeroed fields.
    GdkGeometry hints{};
    hints.min_width = min.width;
    hints.min_height = min.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void App::fit_to_work_area() {
    GdkRectangle area{};
    // Once, when the window first comes up: a window the user moves or
    // restores later stays where the user put it.
    if (m_fitted || !m_window || !window_work_area(m_window, area)) return;
    // Marked only after a work area was found, so a failed lookup leaves the fitting to the next
    // map event.
    m_fitted = true;
    int fw = 0, fh = 0;
    frame_size(m_window, fw, fh);
    set_min_size(area, fw, fh);
    // A maximised window gets its size from the window manager, so only its minimum is adjusted.
    // The stored flag is tested too, as the state event may arrive after the map event.
    if (m_maximized || gtk_window_is_maximized(GTK_WINDOW(m_window)) ||
        SettingsStore::instance().get().window_maximized)
        return;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    // The size GTK reports leaves out the frame, so the frame is taken off the area first: an area
    // 728 high with a frame of 37 leaves 691 for a window that asked for 768.
    const int fit_w = std::min(w, std::max(1, area.width - fw));
    const int fit_h = std::min(h, std::max(1, area.height - fh));
    if (fit_w != w || fit_h != h) gtk_window_resize(GTK_WINDOW(m_window), fit_w, fit_h);
    // The frame's corner, kept where the whole frame fits.
    const int nx = std::max(area.x, std::min(x, area.x + area.width - (fit_w + fw)));
    // The inner limit pulls the bottom edge into the area; the outer one is applied last, so the
    // top edge wins if the frame is still too tall. With an area from 0 to 728 and a framed height
    // of 728, a y of 100 becomes 0.
    const int ny = std::max(area.y, std::min(y, area.y + area.height - (fit_h + fh)));
    if (nx != x || ny != y) gtk_window_move(GTK_WINDOW(m_window), nx, ny);
}

// Restores a stored position. A negative coordinate means none is stored, in which case
// apply_geometry has already centred the window. Wayland does not let a program place its own
// top-level windows, so nothing is tried there.
void App::place_window() {
    const Settings& s = SettingsStore::instance().get();
    if (!m_window || running_on_wayland() || s.window_x < 0 || s.window_y < 0) return;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
    const GdkRectangle want{s.window_x, s.window_y, w, h};
    const std::vector<GdkRectangle> monitors = monitor_rects(gtk_widget_get_display(m_window));
    // With no monitor list there is nothing to check the place against, and it is used as stored.
    if (monitors.empty() || window_geometry::mostly_on(want, monitors)) {
        gtk_window_move(GTK_WINDOW(m_window), s.window_x, s.window_y);
        return;
    }
    // A place from another screen (a monitor unplugged since, a smaller
    // resolution): centred on the monitor it overlaps most, else on the one
    // the window would start on without a stored place.
    GdkRectangle area = start_work_area();
    GdkDisplay* display = gtk_widget_get_display(m_window);
    const int best = window_geometry::best_monitor(want, monitors);
    if (best >= 0) work_area(display, gdk_display_get_monitor(display, best), area);
    const GdkPoint at = window_geometry::centred(area, w, h);
    gtk_window_move(GTK_WINDOW(m_window), at.x, at.y);
}

void App::remember_geometry() {
    if (!m_window) return;
    Settings& s = SettingsStore::instance().mutable_get();
    s.window_maximized = m_maximized;
    // The size and place of a maximised window are not stored, so the earlier normal ones survive
    // for the next run.
    if (!m_maximized) {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
        if (w > 0 && h > 0) {
            s.window_width = w;
            s.window_height = h;
        }
        if (!running_on_wayland()) {
            int x = -1, y = -1;
            gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
            // Negative coordinates stand for "not stored" in apply_geometry and place_window, so a
            // window reaching past the left or top edge keeps the previously stored place.
            if (x >= 0 && y >= 0) {
                s.window_x = x;
                s.window_y = y;
            }
        }
    }
    if (m_paned) s.paned_position = gtk_paned_get_position(GTK_PANED(m_paned));
    SettingsStore::instance().save();
}

bool App::running_on_wayland() const {
    GdkDisplay* display = gdk_display_get_default();
    // Comparing the type name needs no header of the Wayland backend. A program running through
    // the X11 compatibility layer has an X11 display, so this is false and positions are used.
    return display && g_str_has_prefix(G_OBJECT_TYPE_NAME(display), "GdkWayland");
}

GdkPixbuf* pixbuf_from_png(const unsigned char* data, std::size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pix = nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader, data, size, nullptr);
    // Closed in every case, so a rejected picture leaves no loader behind.
    if (gdk_pixbuf_loader_close(loader, nullptr) && ok) {
        pix = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the picture it returns, so a reference is taken before the loader is
        // released. The caller must unref the result, which is null when the data could not be
        // read.
        if (pix) g_object_ref(pix);
    }
    g_object_unref(loader);
    return pix;
}

// Returns a picture the caller must unref, or null if the built-in data cannot be decoded. A size
// below 1 gives it unscaled; otherwise it is scaled to a square of that many pixels.
GdkPixbuf* App::app_icon(int size) {
    GdkPixbuf* pix = pixbuf_from_png(icon_data::PNG, icon_data::PNG_LEN);
    if (!pix || size < 1) return pix;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(pix);
    return scaled;
}
