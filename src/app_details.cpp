// The details pane: the table of the selected node, the live panes that stand
// above or instead of it, the locked preview of a confined Snap, the table's
// context menu and the copy actions.
#include "app.h"

#include <algorithm>

#include "app_details.h"
#include "app_theme.h"
#include "diskview.h"
#include "i18n.h"
#include "icon_data.h"
#include "liveview_area.h"
#include "preview_data.h"
#include "report.h"
#include "settings.h"
#include "usbview.h"
#include "util.h"

namespace detail_pane {

namespace {

// Sections without items count as nothing here, just as rows() drops them, so a node that holds
// only empty sections gets no table below its disk cards.
bool has_any_row(const hw::Node& node) {
    return std::any_of(node.sections.begin(), node.sections.end(),
                       [](const hw::Section& s) { return !s.items.empty(); });
}

// Only the haystack is lowered. The needle must already be lower case, since a capital A to Z in
// it would never match. An empty needle is found at position 0 and so matches everything.
bool contains(const std::string& haystack, const std::string& needle_lower) {
    return util::lower(haystack).find(needle_lower) != std::string::npos;
}

}  // namespace

// Decides from its arguments alone and touches no widget; fill_details() carries the result out. A
// null node returns the default Panes, so those defaults must leave the flags off that make
// fill_details() read the node.
Panes choose(const hw::Node* node, const std::string& filter, bool hardware_observe_missing) {
    Panes p;
    if (!node) return p;
    const std::string& id = node->id;
    const bool searching = !filter.empty();
    const bool has_disks = !node->disks.empty();

    // A search turns the USB cards off, so that the table with the matching rows can stand in
    // their place.
    p.usb = !node->usb.empty() && !searching;
    // A Snap without hardware-observe sees neither hwmon nor block devices, so
    // these two views would stay empty; the picture says what is missing.
    p.locked = !searching && hardware_observe_missing &&
               (id == "sensors" || (id == "storage" && !has_disks));
    // The search is left out on purpose of this test: the process list stays up while a filter is
    // set, and the table stays hidden with it.
    p.proc = id == "tools" || id == "tools.processes" || id == "tools.terminal";
    p.disks = has_disks;
    // Rows are counted without the filter. A search that matches nothing therefore still leaves
    // the cards their shared height, with an empty table below them.
    p.disk_rows = has_disks && has_any_row(*node);
    p.net = id == "network";
    // Without a search the graphs stand alone. With one, net stays true and net_only turns false,
    // which lets the table appear below the graphs.
    p.net_only = p.net && !searching;
    // Depends on locked, so it has to come after it. Since a search switches locked off, a
    // filtered sensors node shows its graphs even when hardware-observe is missing.
    p.sensors = id == "sensors" && !p.locked;

    // Disk cards share the pane with the table only when there are rows to show. For other nodes
    // the table is what remains when no pane takes its place.
    if (has_disks) p.table = p.disk_rows;
    else p.table = !(p.net_only || p.usb || p.locked || p.proc);
    // Overrides the choice above. The disk branch looked only at rows, so a node with both disks
    // and USB data would otherwise keep its table, and sensors is not tested above at all.
    if (p.proc || p.usb || p.net_only || p.sensors) p.table = false;
    return p;
}

// A panel of 200 pixels or less, including the 0 that fill_details() passes when there is no paned
// widget, says nothing useful about the room, so a fixed 420 is used. Above that the cap is 62
// percent, cut to whole pixels: 201 gives 124.
int shared_cap(int panel_height) {
    return panel_height <= 200 ? 420 : static_cast<int>(panel_height * 0.62);
}

// Never more than the content needs. With rows, 300 needed pixels in a panel of 201 are held to
// 124, while in a panel of 0 they fit under 420 and stay 300. Without rows a small minimum is
// enough, because fill_details() lets the cards expand.
int disk_min_height(int needed, bool has_rows, int panel_height) {
    return std::min(needed, has_rows ? shared_cap(panel_height) : EXPAND_MIN_H);
}

// Returns a flat list in which each section heading comes directly before its items.
// fill_details() rebuilds the two tree levels from that order alone, so an item must never come
// ahead of its heading. The filter has to be lower case, see contains().
std::vector<Row> rows(const hw::Node& node, const std::string& filter, const Palette& p) {
    // Custom colours may lack their "#"; GTK refuses "1A5FB4" with a warning
    // for every row it draws.
    using desktop_theme::normalized_color;
    const std::string section_bg = normalized_color(mix_hex(p.accent, p.panel, p.dark ? 0.22 : 0.13));
    const std::string stripe_bg = normalized_color(mix_hex(p.text, p.panel, 0.05));
    const std::string accent = normalized_color(p.accent);
    const std::string text = normalized_color(p.text);
    const std::string lock_text = std::string("\xF0\x9F\x94\x92  ") + tr("msg.click_to_unlock");

    // A hit in the node's own title or summary counts for the whole node: every section then keeps
    // all its items, as it does with an empty filter.
    const bool title_matches = filter.empty() || contains(node.title, filter) || contains(node.summary, filter);

    std::vector<Row> out;
    for (const hw::Section& s : node.sections) {
        // A section whose title matches keeps all its items.
        const bool section_matches = title_matches || contains(s.title, filter);
        // Holds pointers into node.sections, which stay valid because the node is not changed
        // during the call.
        std::vector<const hw::Item*> kept;
        for (const hw::Item& it : s.items) {
            // The search looks at the stored value, not at the unlock hint that a locked row
            // displays, and it does not look at the note.
            if (section_matches || contains(it.name, filter) || contains(it.value, filter)) kept.push_back(&it);
        }
        // A section with no hit leaves no heading behind.
        if (kept.empty()) continue;

        Row head;
        head.section = true;
        head.name = s.title;
        head.weight = 700;
        head.background = section_bg;
        head.foreground = accent;
        out.push_back(std::move(head));

        // Counts the kept items and starts again in each section, so the stripes alternate evenly
        // under a filter too. The first item is plain, the second striped, the third plain.
        int counter = 0;
        for (const hw::Item* it : kept) {
            Row r;
            r.name = it->name;
            // A locked row carries the unlock hint in place of its value; the locked flag set
            // below is what on_detail_click() later reads to start the unlocking.
            r.value = it->needs_root ? lock_text : it->value;
            r.note = it->note;
            if (counter++ % 2 == 1) r.background = stripe_bg;
            r.foreground = it->needs_root ? accent : text;
            r.locked = it->needs_root;
            out.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace detail_pane

namespace {

using detail_pane::EXPAND_MIN_H;

// The order must match the list of types given to gtk_tree_store_new() in build_detail_pane(), and
// DET_N must stay last because it is the number of columns passed there.
enum DetCol {
    DET_NAME = 0,
    DET_VALUE,
    DET_NOTE,
    DET_WEIGHT,
    DET_IS_SECTION,
    DET_ROW_BG,
    DET_FG,
    DET_LOCKED,
    DET_N
};

// A borrowed view of PNG bytes. fill_details() keeps the pointer in the App for later drawing, so
// the data must outlive the call that returned it.
struct PreviewImage {
    const unsigned char* data;
    std::size_t size;
};

PreviewImage preview_sensors(bool dark) {
    if (dark) return {preview_data::SENSORS_DARK, preview_data::SENSORS_DARK_LEN};
    return {preview_data::SENSORS_LIGHT, preview_data::SENSORS_LIGHT_LEN};
}

PreviewImage preview_disks(bool dark) {
    if (dark) return {preview_data::DISKS_DARK, preview_data::DISKS_DARK_LEN};
    return {preview_data::DISKS_LIGHT, preview_data::DISKS_LIGHT_LEN};
}

// Shows a pane that carries the no-show-all flag: its content first (which
// does not), then the pane itself.
void show_panel(GtkWidget* container) {
    gtk_container_foreach(
        GTK_CONTAINER(container), [](GtkWidget* child, gpointer) { gtk_widget_show_all(child); }, nullptr);
    gtk_widget_show(container);
}

void hide(GtkWidget* w) {
    if (w) gtk_widget_hide(w);
}

// With the horizontal policy at NEVER the content takes the width of the pane and scrolls only up
// and down. The no-show-all flag keeps the pane hidden when the whole window is shown, until
// fill_details() shows it explicitly.
GtkWidget* pane_scroll() {
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_no_show_all(scroll, TRUE);
    return scroll;
}

// The content of a live pane asks for its whole height and the scrolled window
// around it shows at least `min_h` of it.
void size_pane(GtkWidget* scroll, int needed, int min_h) {
    // GTK puts a child that cannot scroll by itself into a viewport, so the child found here may
    // be that viewport and not the widget that was added. A pane without content is skipped. The
    // -1 leaves the width unforced.
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(scroll))) gtk_widget_set_size_request(content, -1, needed);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), min_h);
}

GtkTreeViewColumn* text_column(GtkTreeView* view, GtkCellRenderer* r, int text_col, bool coloured) {
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    gtk_tree_view_column_pack_start(col, r, TRUE);
    gtk_tree_view_column_add_attribute(col, r, "text", text_col);
    gtk_tree_view_column_add_attribute(col, r, "cell-background", DET_ROW_BG);
    if (coloured) {
        gtk_tree_view_column_add_attribute(col, r, "weight", DET_WEIGHT);
        gtk_tree_view_column_add_attribute(col, r, "foreground", DET_FG);
    }
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_append_column(view, col);
    return col;
}

// For string columns only: gtk_tree_model_get() hands out a fresh copy that has to be freed here.
// A null cell becomes an empty string.
std::string string_at(GtkTreeModel* model, GtkTreeIter* iter, int column) {
    gchar* s = nullptr;
    gtk_tree_model_get(model, iter, column, &s, -1);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// The row of the table under the pointer of a press. A press on the column
// headers comes in the headers' coordinates and lies on no row.
bool row_at(GtkWidget* view, const GdkEventButton* ev, GtkTreeIter* iter, GtkTreePath** path_out) {
    // Positions from gtk_tree_view_get_path_at_pos() are relative to the bin window, so an event
    // from another window cannot be looked up with its own x and y.
    if (ev->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view))) return false;
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<int>(ev->x), static_cast<int>(ev->y), &path,
                                       nullptr, nullptr, nullptr))
        return false;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    const bool ok = path && gtk_tree_model_get_iter(model, iter, path);
    // Only on success and with a path_out does the path pass to the caller, who must free it. In
    // the other cases it is freed here, which is harmless for a null path, and path_out is left
    // untouched.
    if (ok && path_out) *path_out = path;
    else gtk_tree_path_free(path);
    return ok;
}

// The view pointer is null once the widget has been destroyed. gtk_tree_selection_get_selected()
// works only while the selection holds at most one row, so switching the view to multiple
// selection would break the copy actions.
bool selected_row(GtkWidget* view, GtkTreeModel** model, GtkTreeIter* iter) {
    if (!view) return false;
    return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), model, iter);
}

// Copies go to CLIPBOARD only: the primary selection belongs to whatever the
// user last highlighted and a menu entry must not overwrite it.
void to_clipboard(const std::string& text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

void on_copy_item_activate(GtkMenuItem* item, gpointer) {
    const char* payload = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "payload"));
    if (!payload) return;
    to_clipboard(payload);
    if (auto* app = static_cast<App*>(g_object_get_data(G_OBJECT(item), "app"))) app->set_status(tr("status.copied"));
}

// An empty payload adds no entry. This is how a right press beside the rows yields a menu without
// the value, row and source entries.
void add_copy_item(GtkWidget* menu, const char* label, const std::string& payload, App* app) {
    if (payload.empty()) return;
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    // The menu outlives the click handler and its strings, so the item owns a copy that is freed
    // along with it. The App pointer below is only borrowed.
    g_object_set_data_full(G_OBJECT(item), "payload", g_strdup(payload.c_str()), g_free);
    g_object_set_data(G_OBJECT(item), "app", app);
    g_signal_connect(item, "activate", G_CALLBACK(on_copy_item_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

// ---- building ---------------------------------------------------------------

GtkWidget* App::build_detail_pane() {
    const Palette pal = palette();

    m_detail_store = gtk_tree_store_new(DET_N, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT,
                                        G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
    m_detail_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_detail_store));
    g_object_unref(m_detail_store);  // the view holds the store from here on
    GtkTreeView* view = GTK_TREE_VIEW(m_detail_view);
    gtk_tree_view_set_enable_search(view, FALSE);
    gtk_tree_view_set_grid_lines(view, GTK_TREE_VIEW_GRID_LINES_NONE);
    gtk_tree_view_set_level_indentation(view, 6);
    gtk_tree_view_set_enable_tree_lines(view, FALSE);
    g_signal_connect(m_detail_view, "size-allocate", G_CALLBACK(App::on_detail_size_allocate), this);
    g_signal_connect(m_detail_view, "button-press-event", G_CALLBACK(App::on_detail_click), this);
    g_signal_connect(m_detail_view, "popup-menu", G_CALLBACK(App::on_detail_popup_menu), this);
    g_signal_connect(m_detail_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* app = static_cast<App*>(self);
                         app->m_detail_view = nullptr;
                         app->m_detail_store = nullptr;
                         app->m_name_renderer = app->m_value_renderer = nullptr;
                         app->m_name_column = app->m_value_column = nullptr;
                     }),
                     this);

    m_name_renderer = gtk_cell_renderer_text_new();
    g_object_set(m_name_renderer, "ypad", 3, "yalign", 0.0, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", 220,
                 nullptr);
    m_name_column = text_column(view, m_name_renderer, DET_NAME, true);
    gtk_tree_view_column_set_sizing(m_name_column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(m_name_column, 250);
    gtk_tree_view_column_set_min_width(m_name_column, 110);

    m_value_renderer = gtk_cell_renderer_text_new();
    g_object_set(m_value_renderer, "family", "monospace", "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", 460,
                 "yalign", 0.0, "ypad", 3, nullptr);
    m_value_column = text_column(view, m_value_renderer, DET_VALUE, true);
    gtk_tree_view_column_set_expand(m_value_column, TRUE);
    gtk_tree_view_column_set_min_width(m_value_column, 140);

    GtkCellRenderer* source_renderer = gtk_cell_renderer_text_new();
    g_object_set(source_renderer, "scale", 0.85, "ypad", 3, "yalign", 0.0, nullptr);
    GtkTreeViewColumn* source = text_column(view, source_renderer, DET_NOTE, false);
    gtk_tree_view_column_set_visible(source, SettingsStore::instance().get().show_sources);

    m_detail_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_detail_scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(m_detail_scroll), 320);
    gtk_container_add(GTK_CONTAINER(m_detail_scroll), m_detail_view);

    m_disk_area = gtk_drawing_area_new();
    g_signal_connect(m_disk_area, "draw", G_CALLBACK(App::on_draw_disks), this);
    m_disk_scroll = pane_scroll();
    gtk_container_add(GTK_CONTAINER(m_disk_scroll), m_disk_area);

    m_net_scroll = pane_scroll();
    if (GtkWidget* graphs = m_net.build(pal)) gtk_container_add(GTK_CONTAINER(m_net_scroll), graphs);

    m_sensor_scroll = pane_scroll();
    if (GtkWidget* graphs = m_sensors.build(pal)) gtk_container_add(GTK_CONTAINER(m_sensor_scroll), graphs);

    m_usb_area = gtk_drawing_area_new();
    g_signal_connect(m_usb_area, "draw", G_CALLBACK(App::on_draw_usb), this);
    m_usb_scroll = pane_scroll();
    gtk_container_add(GTK_CONTAINER(m_usb_scroll), m_usb_area);

    m_proc_box = m_procview.build(pal);
    if (m_proc_box) gtk_widget_set_no_show_all(m_proc_box, TRUE);

    m_locked_box = build_locked_preview();

    m_detail_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The panes' least heights come from the cards' heights at the text
    // scale of their filling: a new scale fills them again.
    live_area::on_rescale(m_detail_box, [](gpointer self) {
        auto* app = static_cast<App*>(self);
        app->fill_details(app->m_selected);
    }, this);
    GtkBox* box = GTK_BOX(m_detail_box);
    gtk_box_pack_start(box, m_disk_scroll, FALSE, FALSE, 0);
    gtk_box_pack_start(box, m_usb_scroll, FALSE, FALSE, 0);
    gtk_box_pack_start(box, m_net_scroll, FALSE, FALSE, 0);
    gtk_box_pack_start(box, m_sensor_scroll, FALSE, FALSE, 0);
    gtk_box_pack_start(box, m_locked_box, TRUE, TRUE, 0);
    if (m_proc_box) gtk_box_pack_start(box, m_proc_box, TRUE, TRUE, 0);
    gtk_box_pack_start(box, m_detail_scroll, TRUE, TRUE, 0);

    // Widget pointers die with their widgets, so no late fill or drawing
    // reaches a destroyed pane.
    for (GtkWidget** member : {&m_detail_scroll, &m_disk_area, &m_disk_scroll, &m_usb_area, &m_usb_scroll,
                               &m_net_scroll, &m_sensor_scroll, &m_proc_box, &m_detail_box}) {
        if (*member) g_signal_connect(*member, "destroy", G_CALLBACK(gtk_widget_destroyed), member);
    }
    // The titles, names and labels of the pane, all from one place.
    retranslate_details();
    return m_detail_box;
}

GtkWidget* App::build_locked_preview() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_bottom(box, 20);

    m_locked_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_locked_area, 336, 130);
    g_signal_connect(m_locked_area, "draw", G_CALLBACK(App::on_draw_locked), this);

    m_locked_hint = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(m_locked_hint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_locked_hint), 54);
    gtk_label_set_width_chars(GTK_LABEL(m_locked_hint), 40);
    gtk_label_set_justify(GTK_LABEL(m_locked_hint), GTK_JUSTIFY_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_locked_hint), "dim-text");

    m_locked_btn = gtk_button_new();
    gtk_widget_set_halign(m_locked_btn, GTK_ALIGN_CENTER);
    g_signal_connect(m_locked_btn, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<App*>(self)->show_permission_notice(false); }),
                     this);

    gtk_box_pack_start(GTK_BOX(box), m_locked_area, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_locked_hint, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_locked_btn, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(box, TRUE);
    gtk_widget_hide(box);

    for (GtkWidget** member : {&m_locked_area, &m_locked_hint, &m_locked_btn})
        g_signal_connect(*member, "destroy", G_CALLBACK(gtk_widget_destroyed), member);
    g_signal_connect(box, "destroy", G_CALLBACK(gtk_widget_destroyed), &m_locked_box);
    return box;
}

// The texts of the pane in the language now in force: the column titles,
// the live views' and drawn areas' names, the locked preview's texts (shown
// or not) and the cards' descriptions. Building the pane sets them here too.
void App::retranslate_details() {
    if (m_detail_view) {
        GtkTreeView* view = GTK_TREE_VIEW(m_detail_view);
        const char* const titles[] = {"ui.col_property", "ui.col_value", "ui.col_source"};
        for (int i = 0; i < 3; ++i)
            if (GtkTreeViewColumn* c = gtk_tree_view_get_column(view, i)) gtk_tree_view_column_set_title(c, tr(titles[i]));
    }
    if (m_locked_hint) gtk_label_set_text(GTK_LABEL(m_locked_hint), tr("msg.preview_locked"));
    live_area::rename(m_locked_area, tr("msg.preview_locked"));
    if (m_locked_btn) gtk_button_set_label(GTK_BUTTON(m_locked_btn), tr("dialog.unlock"));
    m_net.retranslate();
    m_sensors.retranslate();
    live_area::rename(m_disk_area, tr("tree.storage"));
    live_area::rename(m_usb_area, tr("tree.usb"));
    describe_cards();
}

// ---- filling ------------------------------------------------------------------

void App::fill_details(const hw::Node* node) {
    if (m_detail_store) gtk_tree_store_clear(m_detail_store);

    const std::vector<std::string> missing = hw::missing_snap_permissions();
    const bool hardware_observe_missing =
        std::find(missing.begin(), missing.end(), "hardware-observe") != missing.end();
    detail_pane::Panes panes = detail_pane::choose(node, m_filter, hardware_observe_missing);
    if (!m_locked_box) panes.locked = false;
    const Palette pal = palette();
    const int panel_h = m_paned ? gtk_widget_get_allocated_height(m_paned) : 0;
    const int view_w = std::max(320, m_detail_view ? gtk_widget_get_allocated_width(m_detail_view) : 0);

    // Locked preview.
    if (panes.locked) {
        const PreviewImage img = node->id == "sensors" ? preview_sensors(pal.dark) : preview_disks(pal.dark);
        m_locked_png = img.data;
        m_locked_png_size = img.size;
        show_panel(m_locked_box);
        if (m_locked_area) gtk_widget_queue_draw(m_locked_area);
    } else {
        hide(m_locked_box);
    }

    // Process list.
    if (m_proc_box) {
        if (panes.proc) {
            if (!m_procview.running()) m_procview.start();
            show_panel(m_proc_box);
        } else {
            if (m_procview.running()) m_procview.stop();
            gtk_widget_hide(m_proc_box);
        }
    }

    // Disk cards.
    if (m_disk_scroll && m_disk_area) {
        if (panes.disks) {
            std::vector<std::string> devices;
            for (const hw::DiskVisual& d : node->disks) devices.push_back(d.device);
            m_disk_rates.set_devices(devices);
            m_disk_rates.set_redraw_target(m_disk_area);
            m_disk_rates.set_on_tick([](gpointer self) { static_cast<App*>(self)->describe_disks(); }, this);
            if (!m_disk_rates.running()) m_disk_rates.start();
            const int needed = live_area::ask_size(m_disk_area, -1, diskview::height_for(node->disks, 600.0));
            gtk_box_set_child_packing(GTK_BOX(m_detail_box), m_disk_scroll, !panes.disk_rows, TRUE, 0,
                                      GTK_PACK_START);
            gtk_scrolled_window_set_min_content_height(
                GTK_SCROLLED_WINDOW(m_disk_scroll), detail_pane::disk_min_height(needed, panes.disk_rows, panel_h));
            gtk_widget_show(m_disk_area);
            gtk_widget_show(m_disk_scroll);
            gtk_widget_queue_draw(m_disk_area);
        } else {
            if (m_disk_rates.running()) m_disk_rates.stop();
            gtk_widget_hide(m_disk_scroll);
        }
    }

    // USB controller cards.
    if (m_usb_scroll && m_usb_area) {
        if (panes.usb) {
            const int needed = live_area::ask_size(m_usb_area, -1, usbview::height_for(node->usb, view_w));
            gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(m_usb_scroll),
                                                       std::min(needed, EXPAND_MIN_H));
            gtk_box_set_child_packing(GTK_BOX(m_detail_box), m_usb_scroll, TRUE, TRUE, 0, GTK_PACK_START);
            show_panel(m_usb_scroll);
            gtk_widget_queue_draw(m_usb_area);
        } else {
            gtk_widget_hide(m_usb_scroll);
        }
    }

    // Network graphs: alone, or above the rows that a search found.
    if (m_net_scroll) {
        if (panes.net) {
            if (!m_net.running()) m_net.start();
            const int needed = m_net.needed_height();
            const int cap = panes.net_only ? EXPAND_MIN_H : detail_pane::shared_cap(panel_h);
            size_pane(m_net_scroll, needed, std::min(needed, cap));
            gtk_box_set_child_packing(GTK_BOX(m_detail_box), m_net_scroll, panes.net_only, TRUE, 0, GTK_PACK_START);
            show_panel(m_net_scroll);
        } else {
            if (m_net.running()) m_net.stop();
            gtk_widget_hide(m_net_scroll);
        }
    }

    // Sensor graphs.
    if (m_sensor_scroll) {
        if (panes.sensors) {
            if (!m_sensors.running()) m_sensors.start();
            const int needed = m_sensors.needed_height(view_w);
            size_pane(m_sensor_scroll, needed, std::min(needed, EXPAND_MIN_H));
            gtk_box_set_child_packing(GTK_BOX(m_detail_box), m_sensor_scroll, TRUE, TRUE, 0, GTK_PACK_START);
            show_panel(m_sensor_scroll);
        } else {
            if (m_sensors.running()) m_sensors.stop();
            gtk_widget_hide(m_sensor_scroll);
        }
    }

    describe_cards();
    if (m_detail_scroll) gtk_widget_set_visible(m_detail_scroll, panes.table);

    if (!node || !m_detail_store) return;

    GtkTreeIter section{};
    for (const detail_pane::Row& r : detail_pane::rows(*node, m_filter, pal)) {
        GtkTreeIter iter{};
        if (r.section) gtk_tree_store_append(m_detail_store, &iter, nullptr);
        else gtk_tree_store_append(m_detail_store, &iter, &section);
        gtk_tree_store_set(m_detail_store, &iter, DET_NAME, r.name.c_str(), DET_VALUE, r.value.c_str(), DET_NOTE,
                           r.note.c_str(), DET_WEIGHT, r.weight, DET_IS_SECTION, r.section, DET_ROW_BG,
                           r.background.empty() ? nullptr : r.background.c_str(), DET_FG,
                           r.foreground.empty() ? nullptr : r.foreground.c_str(), DET_LOCKED, r.locked, -1);
        if (r.section) section = iter;
    }
    if (m_detail_view) gtk_tree_view_expand_all(GTK_TREE_VIEW(m_detail_view));
}

// ---- drawing ------------------------------------------------------------------

gboolean App::on_draw_disks(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* app = static_cast<App*>(self);
    if (app->m_selected && !app->m_selected->disks.empty())
        diskview::draw(cr, live_area::zoom(w, cr), app->m_selected->disks, app->palette(), app->m_disk_rates);
    return FALSE;
}

gboolean App::on_draw_usb(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* app = static_cast<App*>(self);
    if (app->m_selected && !app->m_selected->usb.empty())
        usbview::draw(cr, live_area::zoom(w, cr), app->m_selected->usb, app->palette());
    return FALSE;
}

// Asked when the cards are filled and after a change of language; the disks'
// text also after every rate tick. live_area::describe passes on only a
// text that changed.
void App::describe_cards() {
    describe_disks();
    if (m_selected && !m_selected->usb.empty())
        live_area::describe(m_usb_area, tr("tree.usb"), usbview::describe(m_selected->usb));
}

void App::describe_disks() {
    if (m_selected && !m_selected->disks.empty())
        live_area::describe(m_disk_area, tr("tree.storage"), diskview::describe(m_selected->disks, m_disk_rates));
}

gboolean App::on_draw_locked(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* app = static_cast<App*>(self);
    if (!app->m_locked_png) return FALSE;
    // The picture is decoded for each draw and released below; a failed decode leaves the area
    // blank.
    GdkPixbuf* pic = pixbuf_from_png(app->m_locked_png, app->m_locked_png_size);
    if (!pic) return FALSE;

    const double pw = gdk_pixbuf_get_width(pic);
    const double ph = gdk_pixbuf_get_height(pic);
    // Centres the picture: one 300 wide in an area 336 wide starts at x = 18. A picture larger
    // than the area gets a negative offset and is cut equally on both sides.
    const double x = (gtk_widget_get_allocated_width(w) - pw) * 0.5;
    const double y = (gtk_widget_get_allocated_height(w) - ph) * 0.5;

    // The save and restore pair confines the pixbuf source to the faded picture, before the cross
    // sets its own colour.
    cairo_save(cr);
    gdk_cairo_set_source_pixbuf(cr, pic, x, y);
    cairo_paint_with_alpha(cr, 0.38);
    cairo_restore(cr);
    g_object_unref(pic);

    cairo_set_source_rgba(cr, 0.85, 0.3, 0.3, 0.65);
    cairo_set_line_width(cr, 3);
    // Two diagonals, each starting and ending 6 units inside the corners, cross out the picture.
    cairo_move_to(cr, x + 6, y + 6);
    cairo_line_to(cr, x + pw - 6, y + ph - 6);
    cairo_move_to(cr, x + pw - 6, y + 6);
    cairo_line_to(cr, x + 6, y + ph - 6);
    cairo_stroke(cr);

    // A custom dim colour may lack its "#", which the toolkit's colour parser
    // would refuse; the palette's own parser takes both forms.
    Rgb dim;
    if (hex_to_rgb(app->palette().dim, dim)) {
        cairo_set_source_rgba(cr, dim.r, dim.g, dim.b, 0.5);
        cairo_set_line_width(cr, 1);
        // The half-pixel shift puts the one-pixel line in the middle of a pixel row when x and y
        // are whole, so it is drawn sharp and stays inside the picture's edge.
        cairo_rectangle(cr, x + 0.5, y + 0.5, pw - 1, ph - 1);
        cairo_stroke(cr);
    }
    return FALSE;
}

void App::on_detail_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* app = static_cast<App*>(self);
    if (!app->m_value_renderer || !app->m_value_column || !app->m_detail_view) return;
    // The values wrap at what the view shows of their column, not at the
    // column's own width: that width follows the longest wrapped line, so
    // a wrap taken from it never shrinks and long values (and the Source
    // column after them) ran out of sight behind the horizontal scroll bar.
    // What the other columns take counts on either side of the values, so
    // the wrap holds for right-to-left languages too, where the columns run
    // from the right edge.
    GtkTreeView* view = GTK_TREE_VIEW(app->m_detail_view);
    GdkRectangle shown{};
    gtk_tree_view_get_visible_rect(view, &shown);
    int others = 0;
    for (int i = 0; GtkTreeViewColumn* c = gtk_tree_view_get_column(view, i); ++i)
        if (c != app->m_value_column && gtk_tree_view_column_get_visible(c))
            others += gtk_tree_view_column_get_width(c);
    const int value_wrap = std::max(120, shown.width - others - 16);
    int current = 0;
    g_object_get(app->m_value_renderer, "wrap-width", &current, nullptr);
    if (value_wrap != current) {
        g_object_set(app->m_value_renderer, "wrap-width", value_wrap, nullptr);
        // The view keeps the column widths it measured; a narrower wrap
        // only shows once they are measured again.
        gtk_tree_view_columns_autosize(view);
    }
    if (!app->m_name_renderer || !app->m_name_column) return;
    // Before its first allocation the column has no width, and the rows
    // measured meanwhile at the least wrap of 90 pixels kept that height:
    // names wider than that (most section titles in Arabic, Persian or
    // Hebrew) stood on one line in a row of two. So the wrap only follows a
    // column that has its width, and the rows are measured again when it
    // changes.
    const int name_col_w = gtk_tree_view_column_get_width(app->m_name_column);
    if (name_col_w <= 0) return;
    const int name_wrap = std::max(90, name_col_w - 14);
    g_object_get(app->m_name_renderer, "wrap-width", &current, nullptr);
    if (name_wrap != current) {
        g_object_set(app->m_name_renderer, "wrap-width", name_wrap, nullptr);
        gtk_tree_view_columns_autosize(view);
    }
}

// ---- mouse and copying ----------------------------------------------------------

gboolean App::on_detail_click(GtkWidget* w, GdkEventButton* ev, gpointer self) {
    auto* app = static_cast<App*>(self);

    // The rest of a double press on a locked row (and presses that queued up
    // behind it) would land on the table refreshed by the elevation,
    // prompting again or copying whatever row is now under the pointer.
    if (app->m_swallow_presses) return TRUE;
    if (app->m_elevate_press_time != 0 && ev->button == 1) {
        int double_click_ms = 400;
        g_object_get(gtk_widget_get_settings(w), "gtk-double-click-time", &double_click_ms, nullptr);
        const guint32 since = ev->time - app->m_elevate_press_time;
        if (ev->type == GDK_2BUTTON_PRESS || ev->type == GDK_3BUTTON_PRESS ||
            since <= static_cast<guint32>(double_click_ms))
            return TRUE;
        app->m_elevate_press_time = 0;
    }

    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
    if (ev->type == GDK_BUTTON_PRESS && ev->button == 3) {
        GtkTreeIter iter;
        GtkTreePath* path = nullptr;
        const bool on_row = row_at(w, ev, &iter, &path);
        if (on_row) {
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(w), path, nullptr, FALSE);
            gtk_tree_path_free(path);
        }
        gtk_menu_popup_at_pointer(GTK_MENU(app->detail_menu(on_row ? &iter : nullptr)),
                                  reinterpret_cast<GdkEvent*>(ev));
        return TRUE;
    }

    if ((ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS) && ev->button == 1) {
        GtkTreeIter iter;
        if (!row_at(w, ev, &iter, nullptr)) return FALSE;
        gboolean locked = FALSE;
        gtk_tree_model_get(model, &iter, DET_LOCKED, &locked, -1);
        if (locked) {
            app->m_elevate_press_time = ev->time ? ev->time : 1;
            app->m_swallow_presses = true;
            app->action_elevate();
            // Presses already queued behind this one come in before this idle.
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer data) -> gboolean {
                    static_cast<App*>(data)->m_swallow_presses = false;
                    return G_SOURCE_REMOVE;
                },
                app, nullptr);
            return TRUE;
        }
        if (ev->type == GDK_2BUTTON_PRESS) {
            app->action_copy_value();
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* App::detail_menu(GtkTreeIter* iter) {
    std::string name, value, note;
    if (iter && m_detail_view) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(m_detail_view));
        name = string_at(model, iter, DET_NAME);
        value = string_at(model, iter, DET_VALUE);
        note = string_at(model, iter, DET_NOTE);
    }
    GtkWidget* menu = gtk_menu_new();
    add_copy_item(menu, tr("menu.copy_value"), value, this);
    add_copy_item(menu, tr("menu.copy_row"), value.empty() ? name : name + "\t" + value, this);
    add_copy_item(menu, tr("menu.copy_source"), note, this);
    if (m_selected) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        add_copy_item(menu, tr("menu.copy_branch"), report::node_to_text(*m_selected), this);
    }
    // "deactivate" comes before an entry's "activate"; "selection-done"
    // comes after it, also when the menu was dismissed.
    g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_menu_attach_to_widget(GTK_MENU(menu), m_detail_view, nullptr);
    gtk_widget_show_all(menu);
    return menu;
}

// The Menu key and Shift+F10: the same menu for the row that has the
// keyboard's cursor, opened below that row.
gboolean App::on_detail_popup_menu(GtkWidget* w, gpointer self) {
    auto* app = static_cast<App*>(self);
    GtkTreeView* view = GTK_TREE_VIEW(w);
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(view, &path, nullptr);
    GtkTreeIter iter;
    const bool on_row = path && gtk_tree_model_get_iter(gtk_tree_view_get_model(view), &iter, path);
    GtkWidget* menu = app->detail_menu(on_row ? &iter : nullptr);
    GdkRectangle at{0, 0, gtk_widget_get_allocated_width(w), 0};
    GdkWindow* anchor = gtk_widget_get_window(w);
    if (on_row) {
        gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
        // The row's cell in the bin window, which is what the menu hangs from.
        gtk_tree_view_get_cell_area(view, path, app->m_name_column, &at);
        anchor = gtk_tree_view_get_bin_window(view);
    }
    if (path) gtk_tree_path_free(path);
    gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &at, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return TRUE;
}

// A heading has an empty value, in which case the clipboard keeps its content and no status
// message appears.
void App::action_copy_value() {
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!selected_row(m_detail_view, &model, &iter)) return;
    const std::string value = string_at(model, &iter, DET_VALUE);
    if (value.empty()) return;
    to_clipboard(value);
    set_status(tr("status.copied"));
}

// Copies name and value separated by a tab, the same form as the menu's row entry; a heading gives
// just its title.
void App::action_copy_selection() {
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!selected_row(m_detail_view, &model, &iter)) return;
    std::string text = string_at(model, &iter, DET_NAME);
    const std::string value = string_at(model, &iter, DET_VALUE);
    if (!value.empty()) text += "\t" + value;
    to_clipboard(text);
    set_status(tr("status.copied"));
}

// Takes the text from the selected node and not from the table, and passes no filter along, so a
// search does not narrow what is copied.
void App::action_copy_branch() {
    if (!m_selected) return;
    to_clipboard(report::node_to_text(*m_selected));
    set_status(tr("status.copied_branch"));
}
