#include "app.h"

#include <cairo-gobject.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "i18n.h"
#include "settings.h"
#include "util.h"

namespace {

// The order must match the column types given to gtk_tree_store_new in build_tree_pane; TREE_N is
// the column count. TREE_NODE is a plain pointer that the store neither copies nor frees.
enum TreeCol { TREE_ICON = 0, TREE_MARKUP, TREE_NODE, TREE_N };

constexpr int ICON_SIZE = 20;

// Tried in this order after $TERMINAL.
const char* const TERMINAL_CANDIDATES[] = {"x-terminal-emulator", "mate-terminal", "gnome-terminal", "konsole",
                                           "xfce4-terminal",      "lxterminal",    "tilix",          "kitty",
                                           "alacritty",           "terminator",    "urxvt",          "xterm"};

// Depth-first and ends at the first hit. The needle is expected in the form on_search_changed
// stores, already lower case.
bool node_or_child_matches(const hw::Node& n, const std::string& needle) {
    if (n.matches(needle)) return true;
    for (const auto& c : n.children)
        if (node_or_child_matches(*c, needle)) return true;
    return false;
}

// lo and hi bound the square on both axes. The four corner arcs run clockwise from the top right,
// and cairo draws the straight sides itself by joining each arc to the end of the last one. The
// new sub-path keeps a line from an earlier current point out of the shape.
void rounded_square(cairo_t* cr, double lo, double hi, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, hi - r, lo + r, r, -M_PI / 2, 0);
    cairo_arc(cr, hi - r, hi - r, r, 0, M_PI / 2);
    cairo_arc(cr, lo + r, hi - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, lo + r, lo + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The processor node's picture: a chip with three gold pins on each side.
void draw_chip(cairo_t* cr, double size) {
    const double u = size / 20, c = size / 2;
    // On a 20-pixel icon u is 1 and c is 10: the body (H) reaches from 3.8 to 16.2, and the pins
    // (P) stick out to 1.4 and 18.6, so nothing touches the edge.
    const double H = 6.2 * u, P = 2.4 * u, W = 1.5 * u, D = 4 * u;
    cairo_set_source_rgb(cr, 241 / 255.0, 184 / 255.0, 66 / 255.0);
    for (int i = -1; i <= 1; ++i) {
        // Each bar crosses the whole chip, and the body painted later hides its middle, so one
        // rectangle gives two opposite pins. At size 20 the bars start at 5.25, 9.25 and 13.25.
        const double t = c + i * D - W / 2;
        cairo_rectangle(cr, t, c - H - P, W, 2 * (H + P));
        cairo_rectangle(cr, c - H - P, t, 2 * (H + P), W);
    }
    cairo_fill(cr);

    rounded_square(cr, c - H, c + H, 1.6 * u);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, c - H, 0, c + H);
    cairo_pattern_add_color_stop_rgb(g, 0, 128 / 255.0, 142 / 255.0, 168 / 255.0);
    cairo_pattern_add_color_stop_rgb(g, 1, 58 / 255.0, 66 / 255.0, 86 / 255.0);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    // The context holds its own reference to the gradient, so this gives up just the one from its
    // creation.
    cairo_pattern_destroy(g);

    const double B = 0.58 * H;
    cairo_set_source_rgb(cr, 22 / 255.0, 28 / 255.0, 42 / 255.0);
    cairo_rectangle(cr, c - B, c - B, 2 * B, 2 * B);
    cairo_fill(cr);

    cairo_set_source_rgba(cr, 120 / 255.0, 190 / 255.0, 250 / 255.0, 0.55);
    // The lines would be 0.7 pixels wide at size 20 and look faint, hence the floor of one pixel;
    // at size 40 they are 1.4.
    cairo_set_line_width(cr, std::max(0.7 * u, 1.0));
    for (double y : {c - 0.35 * B, c + 0.35 * B}) {
        cairo_move_to(cr, c - 0.62 * B, y);
        cairo_line_to(cr, c + 0.62 * B, y);
    }
    cairo_stroke(cr);
}

// The icon drawn at size × scale device pixels and handed over with that
// device scale, so a scaled screen shows it at `size` logical pixels.
cairo_surface_t* render_node_icon(const std::string& icon, int size, int scale) {
    const int S = size * scale;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
    cairo_t* cr = cairo_create(surface);
    if (icon == hw::CHIP_ICON) {
        draw_chip(cr, S);
    } else {
        // No family: the default font and its fallbacks supply the emoji.
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_text(layout, util::valid_utf8(icon).c_str(), -1);
        PangoFontDescription* fd = pango_font_description_new();
        // A rough size is enough, because the measured text is scaled to the square below.
        pango_font_description_set_size(fd, static_cast<gint>(0.78 * S * PANGO_SCALE));
        pango_layout_set_font_description(layout, fd);
        pango_font_description_free(fd);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Text without extent leaves the icon transparent and avoids a division by zero.
        if (w > 0 && h > 0) {
            // The smaller factor keeps the proportions and fits both sides. Text of 25 by 20
            // pixels in a square of 20 gives f = 0.8, is drawn 20 by 16 and is moved down by 2 to
            // sit in the middle.
            const double f = std::min(double(S) / w, double(S) / h);
            cairo_translate(cr, (S - w * f) / 2, (S - h * f) / 2);
            cairo_scale(cr, f, f);
            pango_cairo_show_layout(cr, layout);
        }
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    // Set after drawing, since the code above works in raw device pixels; set earlier, it would
    // enlarge the picture a second time.
    cairo_surface_set_device_scale(surface, scale, scale);
    return surface;
}

// Rendered once per icon text and scale; kept for the whole run. With
// `render` false, only an icon already drawn comes back (else null).
cairo_surface_t* node_icon(const std::string& icon, int size, int scale, bool render = true) {
    static std::map<std::string, cairo_surface_t*> cache;
    const std::string key = icon + "|" + std::to_string(size) + "x" + std::to_string(scale);
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (!render) return nullptr;
        it = cache.emplace(key, render_node_icon(icon, size, scale)).first;
    }
    return it->second;
}

// A row below the top level gets its icon here only when that icon is drawn
// already; the others get theirs when their parent row opens (App::
// on_test_expand_row). A refill leaves every row closed, and each emoji not
// drawn yet costs a font fallback search, which the first frame need not wait
// for when it shows none of these rows.
void insert_node(GtkTreeStore* store, GtkTreeIter* parent, const hw::Node& n, const std::string& filter,
                 int scale) {
    if (!filter.empty() && !n.matches(filter)) {
        bool below = false;
        for (const auto& c : n.children) below = below || node_or_child_matches(*c, filter);
        if (!below) return;
    }
    std::string markup = "<b>" + escape(n.title) + "</b>";
    // The summary is secondary text, but still text: at 85 % of the row's
    // colour it keeps 4.5:1 on a plain, a hovered and a selected row.
    if (!n.summary.empty()) markup += "\n<span size=\"small\" alpha=\"85%\">" + escape(n.summary) + "</span>";
    GtkTreeIter row;
    gtk_tree_store_append(store, &row, parent);
    cairo_surface_t* icon = n.icon.empty() ? nullptr : node_icon(n.icon, ICON_SIZE, scale, parent == nullptr);
    gtk_tree_store_set(store, &row, TREE_ICON, icon, TREE_MARKUP, markup.c_str(), TREE_NODE, &n, -1);
    for (const auto& c : n.children) insert_node(store, &row, *c, filter, scale);
}

const hw::Node* node_at(GtkTreeModel* model, GtkTreeIter* it) {
    gpointer p = nullptr;
    gtk_tree_model_get(model, it, TREE_NODE, &p, -1);
    return static_cast<const hw::Node*>(p);
}

bool is_terminal(const hw::Node* n) { return n && n->id == "tools.terminal"; }

// Names for screen readers of the two widgets without a label of their own,
// in the language in force (a language change refreshes the tree).
void name_widgets(GtkWidget* search, GtkWidget* tree) {
    if (search) atk_object_set_name(gtk_widget_get_accessible(search), tr("ui.search_placeholder"));
    if (tree) atk_object_set_name(gtk_widget_get_accessible(tree), tr("tree.computer"));
}

}  // namespace

// Titles and summaries go into Pango markup, where a bare ampersand or angle bracket would be read
// as syntax and spoil the whole cell.
std::string escape(const std::string& s) {
    gchar* e = g_markup_escape_text(s.c_str(), -1);
    std::string out = e && *e ? e : s;
    g_free(e);
    return out;
}

GtkWidget* App::build_tree_pane() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_search = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_search), tr("ui.search_placeholder"));
    g_signal_connect(m_search, "search-changed", G_CALLBACK(on_search_changed), this);
    gtk_box_pack_start(GTK_BOX(box), m_search, FALSE, FALSE, 2);

    m_tree_store = gtk_tree_store_new(TREE_N, CAIRO_GOBJECT_TYPE_SURFACE, G_TYPE_STRING, G_TYPE_POINTER);
    m_tree_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_tree_store));
    name_widgets(m_search, m_tree_view);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(m_tree_view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(m_tree_view), FALSE);

    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    g_object_set(icon, "xpad", 3, "ypad", 0, "yalign", 0.5, nullptr);
    GtkTreeViewColumn* c1 = gtk_tree_view_column_new_with_attributes("", icon, "surface", TREE_ICON, nullptr);
    gtk_tree_view_column_set_sizing(c1, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(m_tree_view), c1);

    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* c2 = gtk_tree_view_column_new_with_attributes("", text, "markup", TREE_MARKUP, nullptr);
    gtk_tree_view_column_set_sizing(c2, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_expand(c2, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(m_tree_view), c2);

    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_tree_view));
    gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
    g_signal_connect(sel, "changed", G_CALLBACK(on_tree_selection), this);
    g_signal_connect(m_tree_view, "button-press-event", G_CALLBACK(on_tree_press), this);
    g_signal_connect(m_tree_view, "row-activated", G_CALLBACK(on_row_activated), this);
    g_signal_connect(m_tree_view, "test-expand-row", G_CALLBACK(on_test_expand_row), this);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scroll), 270);
    gtk_container_add(GTK_CONTAINER(scroll), m_tree_view);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    return box;
}

// A double click is press, press, row-activated: the first press of a click
// starts the terminal; the second press of a double click and the activation
// it brings start nothing more. Enter activates on its own.
gboolean App::on_tree_press(GtkWidget* w, GdkEventButton* ev, gpointer self) {
    App* app = static_cast<App*>(self);
    // GDK also sends a GDK_2BUTTON_PRESS for a double click; only plain left presses count here.
    // FALSE is returned on every path so that GTK still selects and expands rows.
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), int(ev->x), int(ev->y), &path, nullptr, nullptr, nullptr))
        return FALSE;
    GtkTreeIter it;
    GtkTreeModel* model = GTK_TREE_MODEL(app->m_tree_store);
    const bool terminal = gtk_tree_model_get_iter(model, &it, path) && is_terminal(node_at(model, &it));
    gtk_tree_path_free(path);
    if (!terminal) return FALSE;
    int double_click_ms = 400;
    g_object_get(gtk_widget_get_settings(w), "gtk-double-click-time", &double_click_ms, nullptr);
    // Zero means no earlier press. The time is renewed by every press on the terminal row, so with
    // a limit of 400 ms, presses at 1000, 1250 and 1600 start one terminal, and a further press at
    // 2100 starts another.
    const bool second_of_double = app->m_terminal_press_time != 0 &&
                                  ev->time - app->m_terminal_press_time <= guint32(double_click_ms);
    app->m_terminal_press_time = ev->time;
    if (!second_of_double) app->open_terminal();
    return FALSE;
}

void App::on_row_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
    App* app = static_cast<App*>(self);
    GtkTreeIter it;
    GtkTreeModel* model = GTK_TREE_MODEL(app->m_tree_store);
    if (!gtk_tree_model_get_iter(model, &it, path)) return;
    if (is_terminal(node_at(model, &it))) {
        // A mouse activation was already answered by its first press.
        GdkEvent* ev = gtk_get_current_event();
        // gtk_get_current_event returns a copy that has to be freed, so its type is read first. A
        // key event, or no event at all, counts as activation without the mouse.
        const bool by_mouse = ev && (ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS ||
                                     ev->type == GDK_BUTTON_RELEASE);
        if (ev) gdk_event_free(ev);
        if (!by_mouse) app->open_terminal();
        return;
    }
    if (gtk_tree_view_row_expanded(view, path))
        gtk_tree_view_collapse_row(view, path);
    else
        gtk_tree_view_expand_row(view, path, FALSE);
}

// Every way a row opens (a click, the keys, Expand all, a search, a selection
// revealed) passes here first: its children that still lack their icon get
// it now, drawn once and kept.
gboolean App::on_test_expand_row(GtkTreeView* view, GtkTreeIter* it, GtkTreePath*, gpointer) {
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(view)));
    GtkTreeIter child;
    if (!gtk_tree_model_iter_children(model, &child, it)) return FALSE;
    do {
        const hw::Node* n = node_at(model, &child);
        if (!n || n->icon.empty()) continue;
        cairo_surface_t* have = nullptr;
        gtk_tree_model_get(model, &child, TREE_ICON, &have, -1);
        if (have) {
            cairo_surface_destroy(have);
            continue;
        }
        gtk_tree_store_set(GTK_TREE_STORE(model), &child, TREE_ICON, node_icon(n->icon, ICON_SIZE, scale), -1);
    } while (gtk_tree_model_iter_next(model, &child));
    return FALSE;  // the row opens
}

// Collecting comes first, while the old tree is still intact. m_selected is cleared with the old
// nodes, but m_selected_id is a string of its own and survives to restore the selection.
void App::refresh() {
    const gint64 t0 = g_get_monotonic_time();
    std::unique_ptr<hw::Node> fresh = hw::collect_all();
    // The store and the selection hold borrowed pointers into the old tree:
    // they let go of it before it is freed.
    m_building = true;
    if (m_tree_store) gtk_tree_store_clear(m_tree_store);
    m_building = false;
    m_selected = nullptr;
    m_root = std::move(fresh);
    add_tools_node();
    fill_tree();
    name_widgets(m_search, m_tree_view);

    const std::string id = !m_selected_id.empty() ? m_selected_id : SettingsStore::instance().get().start_view;
    if (!id.empty()) select_node_id(id);
    // Selecting runs on_tree_selection at once, so m_selected is still null here if the id was
    // empty, is gone from the new tree or is hidden by the filter. The first row then takes its
    // place.
    if (!m_selected && m_tree_view) {
        GtkTreeIter first;
        if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(m_tree_store), &first))
            gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_tree_view)), &first);
    }
    const double ms = double(g_get_monotonic_time() - t0) / 1000.0;
    // Comes last because selecting a row writes its own status text, which would replace this one.
    set_status(I18n::instance().trf("status.collected", util::fmt_double(ms, 0).c_str()));
}

// Must run after each replacement of m_root and before fill_tree, as the branch belongs to the
// root and is freed with it. The id "tools.terminal" is what is_terminal looks for.
void App::add_tools_node() {
    if (!m_root) return;
    hw::Node& tools = m_root->add_child("tools", tr("tree.tools"), "\xF0\x9F\x94\xA7");
    hw::Node& term = tools.add_child("tools.terminal", tr("tools.terminal"), "\xE2\x96\xB6");
    term.summary = tr("tools.terminal_summary");
    term.section(tr("sec.overview")).add_always(tr("f.note"), tr("tools.terminal_hint"), "");
    hw::Node& procs = tools.add_child("tools.processes", tr("tools.processes"), "\xE2\x96\xB6");
    procs.summary = tr("tools.processes_summary");
}

// Started by absolute path with no shell, in the home folder. $TERMINAL is
// the user's own choice, taken only as a program name found on PATH.
void App::open_terminal() {
    std::vector<std::string> tries;
    const char* env = g_getenv("TERMINAL");
    // A plain name is looked up on PATH; an absolute path (as many users set
    // it) is the program itself. A relative path would depend on the folder
    // the program was started from and is skipped.
    if (env && *env && (env[0] == '/' || !std::strchr(env, '/'))) tries.emplace_back(env);
    for (const char* c : TERMINAL_CANDIDATES) tries.emplace_back(c);
    for (const std::string& name : tries) {
        gchar* path = nullptr;
        if (name[0] != '/') path = g_find_program_in_path(name.c_str());
        else if (g_file_test(name.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(name.c_str(), G_FILE_TEST_IS_DIR))
            path = g_strdup(name.c_str());
        if (!path) continue;
        gchar* argv[] = {path, nullptr};
        const gboolean ok =
            g_spawn_async(g_get_home_dir(), argv, nullptr,
                          GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                          nullptr, nullptr);
        g_free(path);
        if (ok) {
            set_status(I18n::instance().trf("tools.terminal_started", util::valid_utf8(name).c_str()));
            return;
        }
    }
    GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                            GTK_BUTTONS_CLOSE, "%s", tr("tools.no_terminal"));
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
}

// Rebuilds the rows from m_root without touching the nodes, so m_selected stays valid across a
// filter change. Without m_root the tree is left empty.
void App::fill_tree() {
    if (!m_tree_store) return;
    m_building = true;
    gtk_tree_store_clear(m_tree_store);
    const int scale = m_tree_view ? std::max(1, gtk_widget_get_scale_factor(m_tree_view)) : 1;
    if (m_root)
        for (const auto& c : m_root->children) insert_node(m_tree_store, nullptr, *c, m_filter, scale);
    m_building = false;
    if (!m_filter.empty() && m_tree_view) gtk_tree_view_expand_all(GTK_TREE_VIEW(m_tree_view));
}

// Searches the rows, not the nodes, in display order, and stops at the first one with this id. A
// node hidden by the filter is not found, and the selection then stays as it is.
void App::select_node_id(const std::string& id) {
    if (!m_tree_view) return;
    struct Walker {
        static bool walk(GtkTreeModel* model, GtkTreeIter* parent, const std::string& want, GtkTreeView* view) {
            GtkTreeIter it;
            if (!gtk_tree_model_iter_children(model, &it, parent)) return false;
            do {
                const hw::Node* n = node_at(model, &it);
                if (n && n->id == want) {
                    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
                    // Only the ancestors are opened; the row's own children stay as they were. For
                    // path 3:1 the copy becomes 3 and that row is expanded. A top-level row has no
                    // ancestor to open.
                    if (gtk_tree_path_get_depth(path) > 1) {
                        GtkTreePath* up = gtk_tree_path_copy(path);
                        gtk_tree_path_up(up);
                        gtk_tree_view_expand_to_path(view, up);
                        gtk_tree_path_free(up);
                    }
                    // The row's parents must be open by now. Moving the cursor also selects the
                    // row, which fills the details through on_tree_selection.
                    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
                    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
                    gtk_tree_path_free(path);
                    return true;
                }
                if (walk(model, &it, want, view)) return true;
            } while (gtk_tree_model_iter_next(model, &it));
            return false;
        }
    };
    Walker::walk(GTK_TREE_MODEL(m_tree_store), nullptr, id, GTK_TREE_VIEW(m_tree_view));
}

void App::on_tree_selection(GtkTreeSelection* sel, gpointer self) {
    App* app = static_cast<App*>(self);
    if (app->m_building) return;
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    // With nothing selected, the last node and its details stay in place.
    if (!gtk_tree_selection_get_selected(sel, &model, &it)) return;
    app->m_selected = node_at(model, &it);
    if (!app->m_selected) return;
    app->m_selected_id = app->m_selected->id;
    app->fill_details(app->m_selected);
    std::string status = app->m_selected->title;
    if (!app->m_selected->summary.empty()) status += "  \xE2\x80\x94  " + app->m_selected->summary;
    app->set_status(status);
}

void App::on_search_changed(GtkSearchEntry* entry, gpointer self) {
    App* app = static_cast<App*>(self);
    app->m_filter = util::lower(gtk_entry_get_text(GTK_ENTRY(entry)));
    app->fill_tree();
    app->fill_details(app->m_selected);
}
