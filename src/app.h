// The main-window object: one per process, for the whole run of window mode.
// It owns the widgets' borrowed pointers, the live views by value, the
// collected tree, the selection and the search filter. Its implementation
// is split by concern:
//   app.cpp          start-up, idle callback, shut-down
//   app_window.cpp   frame, menus, keys, geometry, icon
//   app_tree.cpp     tree pane, refresh, search, terminal
//   app_details.cpp  details pane, pane switching, context menu, copying
//   app_elevate.cpp  privileged collection, saving the report
//   app_theme.cpp    theme, language, the desktop portal
//   app_dialogs.cpp  settings, colours, about, licences, Snap notice
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app_elevate.h"
#include "diskrates.h"
#include "hw/hardware.h"
#include "monitor.h"
#include "netview.h"
#include "procview.h"
#include "sensorview.h"
#include "theme.h"

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Window mode: start-up, main loop, shut-down; the exit status.
    int run(int argc, char** argv);

    // The status line (nothing before it exists).
    void set_status(const std::string& text);

private:
    // ---- frame, menus, keys, geometry (app_window.cpp)
    void build_window();
    GtkWidget* build_menubar();

    // ---- tree pane (app_tree.cpp)
    GtkWidget* build_tree_pane();

    // ---- details pane (app_details.cpp)
    GtkWidget* build_detail_pane();

    // ---- tree pane (app_tree.cpp)
    void refresh();
    void add_tools_node();
    void open_terminal();
    void fill_tree();

    // ---- details pane (app_details.cpp)
    void fill_details(const hw::Node* node);
    // The disk and USB cards' accessible texts for the selected node.
    void describe_cards();
    void describe_disks();  // the disk area's text alone, at each rate tick

    // ---- tree pane (app_tree.cpp)
    void select_node_id(const std::string& id);

    // ---- frame (app_window.cpp)
    void apply_geometry();
    void remember_geometry();
    bool running_on_wayland() const;

    // ---- theme and language (app_theme.cpp)
    bool system_prefers_dark() const;
    void probe_system_theme_hint();
    bool resolve_dark() const;
    void apply_theme();
    void watch_system_theme();
    void apply_language(const std::string& code);
    Palette palette() const;

    // ---- elevation and saving (app_elevate.cpp)
    void action_save_report();

    // ---- copying (app_details.cpp)
    void action_copy_selection();
    void action_copy_value();
    void action_copy_branch();

    // ---- dialogs (app_dialogs.cpp)
    void action_about();
    void action_licenses(GtkWindow* parent);
    void show_permission_notice(bool only_if_missing);

    // ---- details pane (app_details.cpp)
    GtkWidget* build_locked_preview();

    // ---- elevation (app_elevate.cpp)
    void action_elevate();

    // ---- frame (app_window.cpp)
    static GdkPixbuf* app_icon(int size);

    // ---- dialogs (app_dialogs.cpp)
    void action_colors();
    void action_settings();

    // ---- frame (app_window.cpp)
    void rebuild_menubar();

    // ---- toolkit callbacks; the App comes as user data
    static gboolean on_draw_disks(GtkWidget* w, cairo_t* cr, gpointer self);                 // app_details.cpp
    static gboolean on_draw_usb(GtkWidget* w, cairo_t* cr, gpointer self);                   // app_details.cpp
    static void on_detail_size_allocate(GtkWidget* w, GdkRectangle* a, gpointer self);       // app_details.cpp
    static gboolean on_detail_click(GtkWidget* w, GdkEventButton* ev, gpointer self);        // app_details.cpp
    static void on_tree_selection(GtkTreeSelection* sel, gpointer self);                     // app_tree.cpp
    static void on_search_changed(GtkSearchEntry* entry, gpointer self);                     // app_tree.cpp
    static gboolean on_key_press(GtkWidget* w, GdkEventKey* ev, gpointer self);              // app_window.cpp
    static gboolean on_window_state(GtkWidget* w, GdkEventWindowState* ev, gpointer self);   // app_window.cpp
    static gboolean on_delete(GtkWidget* w, GdkEvent* ev, gpointer self);                    // app_window.cpp
    static void on_portal_setting_changed(GDBusConnection* connection, const char* sender, const char* path,
                                          const char* iface, const char* signal, GVariant* params,
                                          gpointer self);                                    // app_theme.cpp

    // ---- helpers of one concern each; add yours in your own block
    // app_window.cpp
    void build_theme_menu(GtkWidget* menu);
    void build_language_menu(GtkWidget* menu);
    static void on_language_toggled(GtkCheckMenuItem* item, gpointer self);
    // The language `code` stored as the setting and put in force: texts and
    // numbers, the tree collected anew, the menus rebuilt.
    void switch_language(const std::string& code);
    static void on_window_destroy(GtkWidget* w, gpointer self);
    // The minimum size for a monitor's work area and the frame around the window.
    void set_min_size(const GdkRectangle& work, int frame_w = 0, int frame_h = 0);
    // The mapped window, frame included, made to fit its monitor's work area.
    void fit_to_work_area();
    // The stored place when the window is mostly on a monitor there, else centred.
    void place_window();
    // app_tree.cpp
    static gboolean on_tree_press(GtkWidget* w, GdkEventButton* ev, gpointer self);
    static void on_row_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* col, gpointer self);
    static gboolean on_test_expand_row(GtkTreeView* view, GtkTreeIter* it, GtkTreePath* path, gpointer self);
    // app_details.cpp
    static gboolean on_draw_locked(GtkWidget* w, cairo_t* cr, gpointer self);
    // The pane's texts in the language in force: column titles, the views' and
    // drawn areas' names, the locked preview.
    void retranslate_details();
    // The context menu of the table's row at `iter` (none: the branch entry only).
    GtkWidget* detail_menu(GtkTreeIter* iter);
    static gboolean on_detail_popup_menu(GtkWidget* w, gpointer self);
    // app_elevate.cpp
    struct Elevation;
    // Starts the privileged collection unless one is under way; `then` runs
    // once it has an outcome (at once when none can be started).
    void start_elevation(std::function<void()> then);
    void elevate_next();
    void on_elevation_answer(const elevate::Answer& a);
    void finish_elevation(const std::string& status);
    void choose_report_file();
    // app_theme.cpp
    // app_dialogs.cpp

    // ---- members, in the order of the window's description
    GtkWidget* m_locked_box = nullptr;
    GtkWidget* m_locked_area = nullptr;
    GtkWidget* m_locked_hint = nullptr;
    GtkWidget* m_locked_btn = nullptr;
    const unsigned char* m_locked_png = nullptr;
    std::size_t m_locked_png_size = 0;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_paned = nullptr;
    GtkWidget* m_tree_view = nullptr;
    GtkWidget* m_detail_view = nullptr;
    GtkWidget* m_search = nullptr;
    GtkWidget* m_status = nullptr;
    GtkWidget* m_menubar = nullptr;
    GtkWidget* m_disk_area = nullptr;
    GtkWidget* m_disk_scroll = nullptr;
    DiskRates m_disk_rates;
    GtkWidget* m_usb_area = nullptr;
    GtkWidget* m_usb_scroll = nullptr;
    GtkWidget* m_detail_scroll = nullptr;
    GtkWidget* m_net_scroll = nullptr;
    NetGraphs m_net;
    GtkWidget* m_sensor_scroll = nullptr;
    SensorGraphs m_sensors;
    GtkWidget* m_proc_box = nullptr;
    ProcessView m_procview;
    MonitorBar m_monitor;
    GtkTreeStore* m_tree_store = nullptr;
    GtkTreeStore* m_detail_store = nullptr;
    GtkCssProvider* m_css = nullptr;
    GtkCellRenderer* m_value_renderer = nullptr;
    GtkTreeViewColumn* m_value_column = nullptr;
    GtkCellRenderer* m_name_renderer = nullptr;
    GtkTreeViewColumn* m_name_column = nullptr;
    std::unique_ptr<hw::Node> m_root;
    const hw::Node* m_selected = nullptr;
    std::string m_selected_id;
    std::string m_filter;
    bool m_dark = false;
    bool m_startup_dark_hint = false;
    bool m_maximized = false;
    unsigned int m_portal_sub = 0;
    bool m_building = false;

    // ---- further members, one block per concern
    // app_window.cpp
    GtkAccelGroup* m_accel = nullptr;  // the current menu bar's keys
    guint m_monitor_timer = 0;         // the monitor bar's second tick
    guint m_idle = 0;                  // the one idle call after start-up
    bool m_fitted = false;             // fitted into the work area at its first map
    // app_tree.cpp
    guint32 m_terminal_press_time = 0;  // last press on the terminal row
    // app_details.cpp
    GtkWidget* m_detail_box = nullptr;  // the pane's outer box, whose packing the panes change
    // The press that started a privileged collection (event time, 0 none) and
    // whether the rest of that press, and presses queued up behind it, are
    // still to be dropped rather than land on the refreshed table.
    guint32 m_elevate_press_time = 0;
    bool m_swallow_presses = false;
    // app_elevate.cpp
    std::shared_ptr<Elevation> m_elevation;  // the privileged collection under way, if any
    // app_theme.cpp
    // The portal's colour scheme (0 none, 1 dark, 2 light), read until a
    // portal answers and then kept up to date by its change signal; -1 until
    // a read was answered.
    mutable int m_portal_scheme = -1;
    // app_dialogs.cpp
};

// The markup-safe form of a plain text (a node's title, a translation, a
// version, a path) for the toolkit's labels and the tree's markup column;
// the tree pane and the dialogs share it (app_tree.cpp).
std::string escape(const std::string& s);
