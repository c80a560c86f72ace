// The window's dialogs: settings and colours (every change is stored, saved
// and applied at once; closing only dismisses them), about, licences, and
// the notice that shows a confined Snap the command granting its missing
// interfaces.
#include "app.h"

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app_dialogs.h"
#include "app_theme.h"
#include "i18n.h"
#include "icon_data.h"
#include "licenses_data.h"
#include "preview_data.h"
#include "product.h"
#include "settings.h"
#include "util.h"

namespace dialog_text {

// Cuts the name at its first underscore and checks the halves separately. "demo_2" gives "demo"
// and the key "2"; in "a_b_c" the key is "b_c", whose underscore fails the key's character test.
// The result goes unquoted into a shell command, so widening the accepted characters here also
// changes what snap_connect_commands must cope with.
bool valid_snap_name(const std::string& name) {
    const std::size_t us = name.find('_');
    // Without an underscore `us` is npos, and substr(0, npos) takes the whole name.
    const std::string snap = name.substr(0, us);
    if (snap.empty() || snap.size() > 40 || snap.front() == '-' || snap.back() == '-') return false;
    char prev = 0;
    for (char c : snap) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        // `prev` starts at 0, so the first character cannot count as a repeated dash; "a--b" is
        // refused at its second dash.
        if (!ok || (c == '-' && prev == '-')) return false;
        prev = c;
    }
    // This asks whether an underscore was found, not whether a key follows: "demo" ends here as
    // valid, while "demo_" goes on with an empty key and is refused.
    if (us == std::string::npos) return true;
    const std::string key = name.substr(us + 1);
    if (key.empty() || key.size() > 10) return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// SNAP_NAME decides whether there is a Snap at all, even when the instance name is set. An
// instance name that fails the check does not fall back to SNAP_NAME: the result is empty, which
// show_permission_notice takes as a reason not to open.
std::string snap_name_for_command() {
    const char* name = std::getenv("SNAP_NAME");
    if (!name || !*name) return {};
    const char* instance = std::getenv("SNAP_INSTANCE_NAME");
    const std::string chosen = (instance && *instance) ? instance : name;
    return valid_snap_name(chosen) ? chosen : std::string();
}

// Expects a name that has passed valid_snap_name, since nothing is quoted or checked here. For
// "demo" the first line is "sudo snap connect demo:hardware-observe". The line feed is put before
// each line but the first, so the text has none at its end and a terminal it is pasted into waits
// for Enter on the last command.
std::string snap_connect_commands(const std::string& name) {
    std::string out;
    for (const char* iface : {"hardware-observe", "system-observe", "mount-observe"}) {
        if (!out.empty()) out += '\n';
        out += "sudo snap connect " + name + ":" + iface;
    }
    return out;
}

// A variable that is set but has no such folder below it does not end the search. An empty
// variable gives the candidate "/usr/share/doc", the same folder as the last resort.
std::string licence_text_folder() {
    for (const char* var : {"SNAP", "APPDIR"}) {
        const char* base = std::getenv(var);
        if (!base) continue;
        const std::string candidate = std::string(base) + "/usr/share/doc";
        if (util::is_dir(candidate)) return candidate;
    }
    return util::is_dir("/usr/share/doc") ? "/usr/share/doc" : std::string();
}

}  // namespace dialog_text

namespace {

// Escapes `text` but not `size`, so callers pass plain text and a literal size. The result is
// finished markup and must not be escaped again.
std::string span(const char* size, const std::string& text) {
    return std::string("<span size=\"") + size + "\">" + escape(text) + "</span>";
}

// A null class is accepted and adds nothing, which lets pack_label and its callers pass their
// optional class straight through.
void add_class(GtkWidget* w, const char* cls) {
    if (cls) gtk_style_context_add_class(gtk_widget_get_style_context(w), cls);
}

// Takes Pango markup, so variable text must be escaped by the caller: a stray "&" or "<" makes the
// parse fail and the label stays without its text. The box owns the label; the returned pointer is
// for further set-up.
GtkWidget* pack_label(GtkWidget* box, const std::string& markup, const char* cls) {
    GtkWidget* l = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(l), markup.c_str());
    add_class(l, cls);
    gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
    return l;
}

// A line of the about dialog: markup as given, centred, selectable.
GtkWidget* add_about_line(GtkWidget* box, const std::string& markup, const char* cls = nullptr) {
    GtkWidget* l = pack_label(box, markup, cls);
    gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(l), TRUE);
    return l;
}

// A wrapped, left-aligned line of the licences dialog and the Snap notice;
// the small lines are the secondary ones.
GtkWidget* add_text_line(GtkWidget* box, const std::string& text, bool small, int max_chars) {
    GtkWidget* l = pack_label(box, span(small ? "small" : "medium", text), small ? "dim-text" : nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
    // The width in characters is the least the label asks for, and the maximum limits its natural
    // width. Without that limit a wrapping label would ask for room to put a long paragraph on one
    // line.
    gtk_label_set_width_chars(GTK_LABEL(l), 52);
    gtk_label_set_max_width_chars(GTK_LABEL(l), max_chars);
    gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(l), TRUE);
    return l;
}

void add_separator(GtkWidget* box, int top, int bottom) {
    GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_top(sep, top);
    gtk_widget_set_margin_bottom(sep, bottom);
    gtk_box_pack_start(GTK_BOX(box), sep, FALSE, FALSE, 0);
}

void set_margins(GtkWidget* w, int start, int end, int top, int bottom) {
    gtk_widget_set_margin_start(w, start);
    gtk_widget_set_margin_end(w, end);
    gtk_widget_set_margin_top(w, top);
    gtk_widget_set_margin_bottom(w, bottom);
}

GtkWidget* content_box(GtkWidget* dialog) { return gtk_dialog_get_content_area(GTK_DIALOG(dialog)); }

// A modal dialog over `parent`, destroyed with it, with its buttons in order.
GtkWidget* new_dialog(const char* title, GtkWindow* parent,
                      std::initializer_list<std::pair<const char*, int>> buttons) {
    GtkWidget* dlg = gtk_dialog_new_with_buttons(
        title, parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr,
        nullptr);
    // The response given here is what gtk_dialog_run returns for the button. Closing the window by
    // its frame or with Escape returns GTK_RESPONSE_DELETE_EVENT instead, so the loops in this
    // file test for the one response that keeps the dialog open and let everything else end it.
    for (const auto& [label, response] : buttons) gtk_dialog_add_button(GTK_DIALOG(dlg), label, response);
    return dlg;
}

// The vertical box that holds a dialog's content, with its margins.
GtkWidget* content_column(GtkWidget* dlg, int spacing, int start, int end, int top, int bottom) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    set_margins(box, start, end, top, bottom);
    gtk_box_pack_start(GTK_BOX(content_box(dlg)), box, TRUE, TRUE, 0);
    return box;
}

// Colour buttons take the settings file's colours also without their "#".
void set_button_color(GtkWidget* button, const std::string& color) {
    GdkRGBA rgba;
    // A text that does not parse as a colour leaves the button showing what it showed before.
    if (gdk_rgba_parse(&rgba, desktop_theme::normalized_color(color).c_str())) {
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &rgba);
    }
}

// The alpha is dropped, so a chosen colour is stored as an opaque one.
std::string rgba_to_hex(const GdkRGBA& c) { return rgb_to_hex(Rgb{c.red, c.green, c.blue}); }

// One line of the colour dialog. The pointer to member names the settings field the row edits,
// which lets a single handler serve all rows. `fallback` is the built-in colour shown while that
// field is empty; `label_key` is a translation key, looked up when the dialog is built.
struct ColorRow {
    const char* label_key;
    std::string Settings::*member;
    std::string fallback;
};

// What the colour buttons' handler needs. buttons[i] shows rows[i], and each button carries that
// index, so the rows must not be reordered or removed once the buttons exist.
struct ColorDialogState {
    App* app = nullptr;
    std::vector<GtkWidget*> buttons;
    std::vector<ColorRow> rows;
};

// The first six rows point at the fields of the given mode. The three load colours have one field
// for both modes and take their fallback from the light palette in either case. They must stay
// together at the end with load_low first, because action_colors puts the heading of the load
// group in front of load_low.
std::vector<ColorRow> color_rows(bool dark) {
    const Palette b = dark ? Palette::dark_() : Palette::light();
    const Palette l = Palette::light();
    return {
        {"color.background", dark ? &Settings::bg_dark : &Settings::bg_light, b.background},
        {"color.panel", dark ? &Settings::panel_dark : &Settings::panel_light, b.panel},
        {"color.text", dark ? &Settings::text_dark : &Settings::text_light, b.text},
        {"color.accent", dark ? &Settings::accent_dark : &Settings::accent_light, b.accent},
        {"color.dim", dark ? &Settings::dim_dark : &Settings::dim_light, b.dim},
        {"color.search_hit", dark ? &Settings::hit_dark : &Settings::hit_light, b.search_hit},
        {"color.load_low", &Settings::load_low, l.load_low},
        {"color.load_mid", &Settings::load_mid, l.load_mid},
        {"color.load_high", &Settings::load_high, l.load_high},
    };
}

// Shared by the notice's copy button and its clickable command block. It lives on the stack of
// show_permission_notice, whose signal handler holds its address, so the dialog has to be
// destroyed before that method returns. `done` must be set before copy_command can run.
struct CopyCtx {
    std::string cmds;
    GtkWidget* done = nullptr;
    App* app = nullptr;
};

// Copying reports success without waiting for a clipboard owner to take it.
void copy_command(CopyCtx& ctx) {
    // The length -1 means the text ends at its null character. GTK takes a copy, so the clipboard
    // does not depend on `ctx` once the notice is closed.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), ctx.cmds.c_str(), -1);
    const std::string msg = tr("status.copied_command");
    // The confirmation appears twice: in the label inside the notice and in the main window's
    // status line. The label takes markup, hence the escape; set_status gets the plain text.
    gtk_label_set_markup(GTK_LABEL(ctx.done), ("<b>" + escape(msg) + "</b>").c_str());
    ctx.app->set_status(msg);
}

gboolean on_command_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    // A double click arrives as two single presses and then a double press;
    // only the single presses copy.
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
    copy_command(*static_cast<CopyCtx*>(data));
    // TRUE ends the handling of the press here; the FALSE above passes other buttons and double
    // presses on.
    return TRUE;
}

// Runs as a "realize" handler because a widget has no GdkWindow before that, and the cursor
// belongs to the window. The event box has a window of its own, so the pointer changes over the
// command block and not over the rest of the dialog.
void set_pointer_cursor(GtkWidget* w, gpointer) {
    GdkWindow* win = gtk_widget_get_window(w);
    if (!win) return;
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(win), "pointer");
    if (!cursor) return;
    gdk_window_set_cursor(win, cursor);
    // The window keeps its own reference to the cursor, so the one made here is given back.
    g_object_unref(cursor);
}

// The idle that brings the notice back to its first line holds its own
// reference to the scrolled window, which the dialog may have destroyed by
// the time the idle runs.
gboolean scroll_to_top(gpointer data) {
    GtkWidget* sw = GTK_WIDGET(data);
    // A destroyed dialog leaves the scrolled window unmapped; the object is then still valid
    // through the held reference, but there is nothing to scroll.
    if (gtk_widget_get_mapped(sw)) {
        GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sw));
        gtk_adjustment_set_value(adj, gtk_adjustment_get_lower(adj));
    }
    // Removing the source also runs the destroy function given to g_idle_add_full, which releases
    // the reference to the scrolled window.
    return G_SOURCE_REMOVE;
}

// A picture that cannot be decoded is left out, frame included, and the notice goes on without it.
// The image widget takes its own reference to the pixbuf, so the local one is dropped afterwards.
void add_preview(GtkWidget* box, const unsigned char* png, std::size_t size) {
    GdkPixbuf* pix = pixbuf_from_png(png, size);
    if (!pix) return;
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(frame), gtk_image_new_from_pixbuf(pix));
    g_object_unref(pix);
    gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
}

// The number put into the "licenses.others" line. It is not derived from the COMPONENTS table, so
// it has to be changed by hand when the count it states changes.
constexpr int LICENCE_OTHER_COMPONENTS = 23;

}  // namespace

// Builds one grid of controls, each of which writes to the settings store from its own handler.
// The handlers are lambdas without captures, as GTK's C callbacks require; they get the App
// through the user data and fetch the store afresh. Each control receives its stored value before
// its handler is connected, so filling the dialog neither saves nor applies anything.
void App::action_settings() {
    Settings& s = SettingsStore::instance().mutable_get();
    GtkWidget* dlg = new_dialog(tr("dialog.settings"), GTK_WINDOW(m_window), {{tr("dialog.close"), GTK_RESPONSE_CLOSE}});
    gtk_window_set_default_size(GTK_WINDOW(dlg), 420, -1);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 14);
    set_margins(grid, 18, 18, 14, 14);
    gtk_box_pack_start(GTK_BOX(content_box(dlg)), grid, TRUE, TRUE, 0);

    auto row_label = [grid](const char* key, int row) {
        GtkWidget* l = gtk_label_new(tr(key));
        gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
        gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
        return l;
    };
    auto combo_row = [&](const char* key, int row,
                         const std::vector<std::pair<std::string, std::string>>& items,
                         const std::string& active) {
        GtkWidget* label = row_label(key, row);
        GtkWidget* combo = gtk_combo_box_text_new();
        for (const auto& [id, text] : items) {
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), id.c_str(), text.c_str());
        }
        // An id that is not in the list leaves the combo without a selection; the handlers
        // therefore check for a null id.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), active.c_str());
        gtk_widget_set_hexpand(combo, TRUE);
        // Ties the caption to its combo, which also gives the combo a name for assistive tools.
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), combo);
        gtk_grid_attach(GTK_GRID(grid), combo, 1, row, 1, 1);
        return combo;
    };

    std::vector<std::pair<std::string, std::string>> languages{{"auto", tr("language.auto")}};
    for (const LanguageInfo& lang : I18n::available()) languages.emplace_back(lang.code, lang.native_name);
    GtkWidget* lang = combo_row("settings.language", 0, languages, s.language);
    g_signal_connect(lang, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer self) {
                         const char* id = gtk_combo_box_get_active_id(c);
                         // Choosing the language already stored does nothing. Unlike the theme
                         // handler, this one does not write the setting itself but passes the new
                         // code to switch_language.
                         if (!id || SettingsStore::instance().get().language == id) return;
                         static_cast<App*>(self)->switch_language(id);
                     }),
                     this);

    GtkWidget* theme = combo_row("settings.theme", 1,
                                 {{"dark", tr("theme.dark")}, {"light", tr("theme.light")}, {"auto", tr("theme.auto")}},
                                 s.theme);
    g_signal_connect(theme, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer self) {
                         auto* app = static_cast<App*>(self);
                         const char* id = gtk_combo_box_get_active_id(c);
                         if (!id) return;
                         // The new theme has to be in the store first: apply_theme is given no
                         // argument that would tell it the choice.
                         SettingsStore::instance().mutable_get().theme = id;
                         SettingsStore::instance().save();
                         // apply_theme refills the details in the new colours.
                         app->apply_theme();
                         app->rebuild_menubar();
                     }),
                     this);

    // The empty id stands for the first node of the tree.
    GtkWidget* start = combo_row("settings.start_view", 2,
                                 {{"", tr("tree.system")},
                                  {"storage", tr("tree.storage")},
                                  {"network", tr("tree.network")},
                                  {"sensors", tr("tree.sensors")},
                                  {"tools", tr("tree.tools")}},
                                 s.start_view);
    g_signal_connect(start, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer) {
                         const char* id = gtk_combo_box_get_active_id(c);
                         Settings& st = SettingsStore::instance().mutable_get();
                         // The test is for a null id and not for an empty one, because the empty
                         // id is a valid choice. Nothing is redrawn here, so the handler needs no
                         // App and is connected with a null pointer.
                         if (!id || st.start_view == id) return;
                         st.start_view = id;
                         SettingsStore::instance().save();
                     }),
                     nullptr);

    row_label("settings.colors", 3);
    GtkWidget* colors = gtk_button_new_with_mnemonic(tr("settings.colors_button"));
    gtk_grid_attach(GTK_GRID(grid), colors, 1, 3, 1, 1);
    // The colour dialog runs its own nested loop inside the click handler, so the settings dialog
    // stays open beneath it and continues when it closes.
    g_signal_connect(colors, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<App*>(self)->action_colors(); }), this);

    gtk_grid_attach(GTK_GRID(grid), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), 0, 4, 2, 1);

    auto check_row = [grid](const char* key, bool active, int row) {
        GtkWidget* b = gtk_check_button_new_with_mnemonic(tr(key));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), active);
        gtk_grid_attach(GTK_GRID(grid), b, 0, row, 2, 1);
        return b;
    };
    GtkWidget* sources = check_row("menu.show_sources", s.show_sources, 5);
    g_signal_connect(sources, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         auto* app = static_cast<App*>(self);
                         const bool on = gtk_toggle_button_get_active(b);
                         SettingsStore::instance().mutable_get().show_sources = on;
                         SettingsStore::instance().save();
                         // The details table may not exist yet; the setting is stored all the
                         // same. The column is addressed by its position, so a change in the order
                         // of the table's columns must be followed by this index.
                         if (app->m_detail_view) {
                             if (GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(app->m_detail_view), 2))
                                 gtk_tree_view_column_set_visible(col, on);
                         }
                         app->rebuild_menubar();
                     }),
                     this);

    GtkWidget* loops = check_row("menu.show_loops", s.show_loop_devices, 6);
    g_signal_connect(loops, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         auto* app = static_cast<App*>(self);
                         const bool on = gtk_toggle_button_get_active(b);
                         Settings& st = SettingsStore::instance().mutable_get();
                         if (st.show_loop_devices == on) return;
                         // Stored before the refresh below, which would otherwise collect with the
                         // old value. The test above spares a full collection when the value has
                         // not changed.
                         st.show_loop_devices = on;
                         SettingsStore::instance().save();
                         // The storage collector reads the setting at every collection.
                         app->refresh();
                         app->rebuild_menubar();
                     }),
                     this);

    GtkWidget* hint = gtk_label_new(tr("settings.hint"));
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 46);
    gtk_label_set_xalign(GTK_LABEL(hint), 0.0f);
    gtk_widget_set_margin_top(hint, 8);
    add_class(hint, "dim-text");
    gtk_grid_attach(GTK_GRID(grid), hint, 0, 7, 2, 1);

    gtk_widget_show_all(dlg);
    // The response is ignored, since the handlers have already stored the changes. gtk_dialog_run
    // hides nothing and frees nothing for a dialog that is still alive, so the dialog is destroyed
    // explicitly.
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
}

void App::action_colors() {
    // Reset uses the response 1 because GTK's predefined responses are negative, so it cannot be
    // mistaken for Close or a closed window.
    GtkWidget* dlg = new_dialog(tr("dialog.colors"), GTK_WINDOW(m_window),
                                {{tr("dialog.reset"), 1}, {tr("dialog.close"), GTK_RESPONSE_CLOSE}});
    gtk_window_set_default_size(GTK_WINDOW(dlg), 460, -1);

    // The rows are those of the mode in force when the dialog opens; a
    // switch of mode meanwhile leaves them as they are.
    // Lives as long as the dialog, which is gone before this returns.
    ColorDialogState state;
    state.app = this;
    state.rows = color_rows(m_dark);
    const Settings& s = SettingsStore::instance().get();

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    set_margins(grid, 14, 14, 12, 12);
    gtk_box_pack_start(GTK_BOX(content_box(dlg)), grid, TRUE, TRUE, 0);

    auto header = [grid](const char* key, int row, int top) {
        GtkWidget* l = gtk_label_new(tr(key));
        gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
        gtk_widget_set_margin_top(l, top);
        add_class(l, "dim-text");
        gtk_grid_attach(GTK_GRID(grid), l, 0, row, 2, 1);
    };
    header(m_dark ? "color.head_dark" : "color.head_light", 0, 0);
    // Counted apart from the index `i`, since the headings take grid rows too. The mode's heading
    // is in row 0 and its six colours in rows 1 to 6; the load heading then takes row 7 and the
    // load colours rows 8 to 10.
    int grid_row = 1;
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        const ColorRow& row = state.rows[i];
        if (row.member == &Settings::load_low) header("color.head_load", grid_row++, 10);
        GtkWidget* label = gtk_label_new(tr(row.label_key));
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_widget_set_hexpand(label, TRUE);
        gtk_grid_attach(GTK_GRID(grid), label, 0, grid_row, 1, 1);

        GtkWidget* button = gtk_color_button_new();
        add_class(button, "color-swatch");
        const std::string& value = s.*(row.member);
        // An empty setting means that no colour was chosen, and the built-in one is shown without
        // being stored.
        set_button_color(button, value.empty() ? row.fallback : value);
        // The swatch shows no text of its own; it is named after its row.
        atk_object_set_name(gtk_widget_get_accessible(button), tr(row.label_key));
        // The size before the push below is this button's own index. The first button stores 0,
        // which is a null pointer as object data and reads back as 0, the same as the right index.
        g_object_set_data(G_OBJECT(button), "row-index", GINT_TO_POINTER(static_cast<int>(state.buttons.size())));
        g_signal_connect(button, "color-set", G_CALLBACK(+[](GtkColorButton* b, gpointer data) {
                             auto* st = static_cast<ColorDialogState*>(data);
                             const int idx = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "row-index"));
                             GdkRGBA rgba;
                             gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b), &rgba);
                             // Picks the settings field through the row's pointer to member. A
                             // chosen colour is stored even if it equals the built-in one, so the
                             // field is no longer empty until a reset.
                             SettingsStore::instance().mutable_get().*(st->rows[idx].member) = rgba_to_hex(rgba);
                             SettingsStore::instance().save();
                             st->app->apply_theme();
                         }),
                         &state);
        gtk_grid_attach(GTK_GRID(grid), button, 1, grid_row, 1, 1);
        state.buttons.push_back(button);
        ++grid_row;
    }

    gtk_widget_show_all(dlg);
    // Reset is handled inside the loop so that the dialog stays open with refreshed swatches; any
    // other response leaves it.
    while (gtk_dialog_run(GTK_DIALOG(dlg)) == 1) {
        // Reset empties the colours of both modes and the load colours.
        SettingsStore::instance().mutable_get().reset_colors();
        SettingsStore::instance().save();
        apply_theme();
        // Read after apply_theme so that it reflects the reset. The load rows take their colours
        // from this palette, while the others keep the fallback of the mode the dialog was opened
        // in, which is the mode their labels and fields belong to.
        const Palette p = palette();
        for (std::size_t i = 0; i < state.buttons.size(); ++i) {
            const ColorRow& row = state.rows[i];
            std::string color = row.fallback;
            if (row.member == &Settings::load_low) color = p.load_low;
            if (row.member == &Settings::load_mid) color = p.load_mid;
            if (row.member == &Settings::load_high) color = p.load_high;
            // Setting a colour from code does not emit "color-set", so showing the defaults does
            // not write them back into the settings just emptied.
            set_button_color(state.buttons[i], color);
        }
    }
    gtk_widget_destroy(dlg);
}

void App::action_about() {
    GtkWidget* dlg = new_dialog(tr("dialog.about"), GTK_WINDOW(m_window),
                                {{tr("dialog.licenses"), GTK_RESPONSE_APPLY}, {tr("dialog.close"), GTK_RESPONSE_CLOSE}});
    gtk_window_set_resizable(GTK_WINDOW(dlg), FALSE);
    GtkWidget* box = content_column(dlg, 6, 28, 28, 20, 12);

    // Without an icon the dialog simply starts with the product name. The image holds its own
    // reference, so the local one is released.
    if (GdkPixbuf* icon = app_icon(96)) {
        GtkWidget* image = gtk_image_new_from_pixbuf(icon);
        g_object_unref(icon);
        gtk_widget_set_margin_bottom(image, 8);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    }
    add_about_line(box, "<span size=\"x-large\" weight=\"bold\">" + escape(PRODUCT_NAME) + "</span>");
    add_about_line(box, span("small", std::string(tr("f.version")) + " " + APP_VERSION), "dim-text");
    // Shown when SNAP_VERSION is set. The revision is added only if it is not empty: version "2.1"
    // with revision "47" reads "Snap 2.1 (Revision 47)".
    if (const char* snap_version = std::getenv("SNAP_VERSION")) {
        std::string line = std::string("Snap ") + snap_version;
        const char* revision = std::getenv("SNAP_REVISION");
        if (revision && *revision) line += std::string(" (Revision ") + revision + ")";
        add_about_line(box, span("small", line), "dim-text");
    }
    add_separator(box, 10, 8);
    add_about_line(box, span("small", tr("about.comment")), "dim-text");
    add_separator(box, 10, 8);
    add_about_line(box, escape(PRODUCT_AUTHOR));
    add_about_line(box, span("small", PRODUCT_MAKER), "dim-text");
    add_about_line(box, span("small", PRODUCT_COPYRIGHT), "dim-text");
    // GTK opens links in a label by itself, so no handler is connected. Both the target and the
    // visible text are escaped, as they stand inside markup.
    add_about_line(box, "<a href=\"" + escape(PRODUCT_WEBSITE) + "\">" + escape(PRODUCT_WEBSITE_HOST) + "</a>");
    add_about_line(box, "<a href=\"mailto:" + escape(SUPPORT_ADDRESS) + "\">" + span("small", SUPPORT_ADDRESS) +
                            "</a>");
    add_separator(box, 12, 8);
    add_about_line(box, "<span size=\"small\" weight=\"bold\">" + escape(tr("about.disclaimer_title")) + "</span>",
                   "dim-text");
    GtkWidget* disclaimer = add_about_line(box, span("x-small", tr("about.disclaimer")), "dim-text");
    // The other lines of this dialog do not wrap. This long one would otherwise stretch the
    // window, which the user cannot resize, to the width of its longest line.
    gtk_label_set_line_wrap(GTK_LABEL(disclaimer), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(disclaimer), 52);

    // The Licences button opens its dialog over this one, and the loop then runs this one again,
    // so closing the licences leads back here.
    gtk_widget_show_all(dlg);
    while (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_APPLY) action_licenses(GTK_WINDOW(dlg));
    gtk_widget_destroy(dlg);
}

// The parent is passed in so that the list is modal over the dialog it was opened from and not
// over the main window behind that dialog.
void App::action_licenses(GtkWindow* parent) {
    GtkWidget* dlg = new_dialog(tr("dialog.licenses"), parent, {{tr("dialog.close"), GTK_RESPONSE_CLOSE}});
    gtk_window_set_default_size(GTK_WINDOW(dlg), 620, 560);
    GtkWidget* box = content_column(dlg, 8, 18, 18, 14, 10);
    constexpr int MAX_CHARS = 72;
    add_text_line(box, tr("licenses.intro"), false, MAX_CHARS);

    GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    for (const licenses_data::Component& c : licenses_data::COMPONENTS) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        // The list store copies the strings; -1 ends the pairs of column and value.
        gtk_list_store_set(store, &it, 0, c.name, 1, c.license, -1);
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view has taken its own reference, so after this the model lives exactly as long as the
    // view needs it.
    g_object_unref(store);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    const char* titles[] = {tr("col.component"), tr("col.license")};
    // `col` serves as the index of both the title and the store column, so the two must keep the
    // same order.
    for (int col = 0; col < 2; ++col) {
        gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                    gtk_tree_view_column_new_with_attributes(titles[col], gtk_cell_renderer_text_new(),
                                                                             "text", col, nullptr));
    }
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 380);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

    add_text_line(box, I18n::instance().trf("licenses.others", LICENCE_OTHER_COMPONENTS), true, MAX_CHARS);
    // When no folder is found the line naming it is left out; the line about the texts online is
    // shown in either case.
    const std::string folder = dialog_text::licence_text_folder();
    if (!folder.empty()) add_text_line(box, I18n::instance().trf("licenses.texts_at", folder.c_str()), true, MAX_CHARS);
    add_text_line(box, tr("licenses.texts_online"), true, MAX_CHARS);

    gtk_widget_show_all(dlg);
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
}

// With `only_if_missing` false the notice opens even if every permission is granted. The commands
// name all three interfaces whichever of them is missing.
void App::show_permission_notice(bool only_if_missing) {
    if (only_if_missing && hw::missing_snap_permissions().empty()) return;
    // Outside a Snap, or with a name `snap connect` would not take, there is
    // no command to offer.
    const std::string name = dialog_text::snap_name_for_command();
    if (name.empty()) return;
    CopyCtx ctx;
    ctx.cmds = dialog_text::snap_connect_commands(name);
    ctx.app = this;

    GtkWidget* dlg = new_dialog(tr("dialog.permissions"), GTK_WINDOW(m_window),
                                {{tr("dialog.copy"), GTK_RESPONSE_APPLY}, {tr("dialog.skip"), GTK_RESPONSE_CLOSE}});
    gtk_window_set_resizable(GTK_WINDOW(dlg), FALSE);
    GtkWidget* outer = content_column(dlg, 8, 20, 20, 14, 10);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // With horizontal scrolling off, the window takes its width from the wrapped text, and only
    // the height scrolls.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 300);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_box_pack_start(GTK_BOX(outer), scroll, TRUE, TRUE, 0);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_add(GTK_CONTAINER(scroll), inner);

    GtkWidget* pictures = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(pictures, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(inner), pictures, FALSE, FALSE, 0);
    // The pictures match the mode in force when the notice opens.
    if (m_dark) {
        add_preview(pictures, preview_data::SENSORS_DARK, preview_data::SENSORS_DARK_LEN);
        add_preview(pictures, preview_data::DISKS_DARK, preview_data::DISKS_DARK_LEN);
    } else {
        add_preview(pictures, preview_data::SENSORS_LIGHT, preview_data::SENSORS_LIGHT_LEN);
        add_preview(pictures, preview_data::DISKS_LIGHT, preview_data::DISKS_LIGHT_LEN);
    }
    constexpr int MAX_CHARS = 64;
    add_text_line(inner, tr("msg.permissions_intro"), false, MAX_CHARS);
    add_text_line(inner, tr("msg.permissions_after"), true, MAX_CHARS);
    add_text_line(inner, tr("msg.permissions_skip"), true, MAX_CHARS);

    // Built here and not with add_text_line, which makes its labels selectable: a selectable label
    // takes button presses for itself, and the click would not reach the block around it.
    GtkWidget* cmd = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(cmd), ("<tt>" + escape(ctx.cmds) + "</tt>").c_str());
    gtk_label_set_xalign(GTK_LABEL(cmd), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(cmd), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(cmd), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_width_chars(GTK_LABEL(cmd), 52);
    gtk_label_set_max_width_chars(GTK_LABEL(cmd), MAX_CHARS);
    // A plain label has no window to receive events; the event box supplies one for the click and
    // the cursor.
    GtkWidget* block = gtk_event_box_new();
    gtk_widget_set_margin_top(block, 4);
    gtk_widget_set_margin_bottom(block, 4);
    add_class(block, "cmd-block");
    gtk_widget_add_events(block, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(block), cmd);
    // Has to be connected before gtk_widget_show_all, which realizes the block.
    g_signal_connect(block, "realize", G_CALLBACK(set_pointer_cursor), nullptr);
    // Packed into the outer box, below the scrolled part, so the command stays in view wherever
    // the text is scrolled to.
    gtk_box_pack_start(GTK_BOX(outer), block, FALSE, FALSE, 0);

    // Starts empty and is filled by copy_command after the first copy.
    ctx.done = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(ctx.done), 0.0f);
    add_class(ctx.done, "dim-text");
    gtk_box_pack_start(GTK_BOX(outer), ctx.done, FALSE, FALSE, 0);
    g_signal_connect(block, "button-press-event", G_CALLBACK(on_command_press), &ctx);

    gtk_widget_show_all(dlg);
    // Queued before the dialog's loop starts and run by it. The default idle priority comes after
    // GTK's own layout work, so the scroll range is known by the time the position is set.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, scroll_to_top, g_object_ref(scroll), g_object_unref);
    while (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_APPLY) copy_command(ctx);
    // Ends the block's signal handler together with its widget while `ctx`, to which it points,
    // still exists.
    gtk_widget_destroy(dlg);
}
