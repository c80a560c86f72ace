// Theme and language of the running window: the light-or-dark decision (a
// fixed choice or the desktop's colour-scheme preference, read from the
// desktop portal and followed through its change signal), the application
// style sheet, the palettes of the live views, and the switch of language,
// number separators and text direction.
#include "app.h"

#include <cstring>

#include "app_theme.h"
#include "i18n.h"
#include "settings.h"
#include "util.h"

namespace {

constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
constexpr char PORTAL_SETTINGS[] = "org.freedesktop.portal.Settings";
constexpr char APPEARANCE[] = "org.freedesktop.appearance";
constexpr char COLOR_SCHEME[] = "color-scheme";
// The portal answers at once or not at all; the window must not hang on it.
constexpr int PORTAL_TIMEOUT_MS = 500;

// A failed call that is no answer of the portal's: nobody owns its name yet
// (the bus says so at once), the bus went away, or the time ran out.
bool no_answer_yet(const GError* err) {
    return g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

}  // namespace

namespace desktop_theme {

Scheme scheme_from_value(GVariant* value) {
    if (!value) return Scheme::no_preference;
    GVariant* v = g_variant_ref(value);
    // Portals of different ages wrap the value once or twice.
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    Scheme s = Scheme::no_preference;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        const guint32 u = g_variant_get_uint32(v);
        if (u == 1) s = Scheme::dark;
        if (u == 2) s = Scheme::light;
    }
    g_variant_unref(v);
    return s;
}

bool read_scheme(GDBusConnection* bus, int timeout_ms, Scheme& scheme) {
    if (!bus) return false;
    GError* err = nullptr;
    // No reply type is asked for: a reply of another shape is the portal's
    // answer too, and scheme_from_reply reads it as no preference.
    GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, PORTAL_SETTINGS, "Read",
                                                  g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
    if (!reply) {
        const bool answered = !no_answer_yet(err);
        g_clear_error(&err);
        if (answered) scheme = Scheme::no_preference;
        return answered;
    }
    scheme = scheme_from_reply(reply);
    g_variant_unref(reply);
    return true;
}

Scheme scheme_from_reply(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return Scheme::no_preference;
    GVariant* value = g_variant_get_child_value(reply, 0);
    const Scheme s = scheme_from_value(value);
    g_variant_unref(value);
    return s;
}

Scheme scheme_from_signal(GVariant* params, bool& matched) {
    matched = false;
    // Anyone on the bus may send a SettingChanged; unpacking a foreign shape
    // with g_variant_get would abort the program.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return Scheme::no_preference;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&s@v)", &ns, &key, &value);
    Scheme s = Scheme::no_preference;
    if (g_strcmp0(ns, APPEARANCE) == 0 && g_strcmp0(key, COLOR_SCHEME) == 0) {
        matched = true;
        s = scheme_from_value(value);
    }
    g_variant_unref(value);
    return s;
}

bool theme_name_is_dark(const char* name) {
    if (!name) return false;
    gchar* lower = g_ascii_strdown(name, -1);
    const bool dark = std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    return dark;
}

std::string normalized_color(const std::string& color) {
    Rgb c;
    return hex_to_rgb(color, c) ? rgb_to_hex(c) : color;
}

}  // namespace desktop_theme

bool App::system_prefers_dark() const {
    // Read until a portal has answered once, an error being an answer of no
    // preference; afterwards its change signal keeps the value and the bus
    // is not asked again. Without a portal the bus says so at once, so a
    // portal that starts after the program is read at the next theme change;
    // only a portal that holds its name but stays silent costs the wait,
    // at each change until it answers.
    if (m_portal_scheme < 0) {
        GError* err = nullptr;
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
            desktop_theme::Scheme read = desktop_theme::Scheme::no_preference;
            if (desktop_theme::read_scheme(bus, PORTAL_TIMEOUT_MS, read)) m_portal_scheme = static_cast<int>(read);
            g_object_unref(bus);
        }
        g_clear_error(&err);
    }
    switch (static_cast<desktop_theme::Scheme>(m_portal_scheme)) {
        case desktop_theme::Scheme::dark: return true;
        case desktop_theme::Scheme::light: return false;
        default: return m_startup_dark_hint;
    }
}

void App::probe_system_theme_hint() {
    m_startup_dark_hint = false;
    GtkSettings* gs = gtk_settings_get_default();
    if (!gs) return;
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gs, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    m_startup_dark_hint = prefer_dark || desktop_theme::theme_name_is_dark(theme_name);
    g_free(theme_name);
}

bool App::resolve_dark() const {
    const std::string& theme = SettingsStore::instance().get().theme;
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return system_prefers_dark();
}

void App::apply_theme() {
    m_dark = resolve_dark();
    if (!m_css) {
        m_css = gtk_css_provider_new();
        if (GdkScreen* screen = gdk_screen_get_default()) {
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(m_css),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
    }
    const Palette p = palette();
    const std::string css = build_css(p, I18n::instance().ui_font_family());
    gtk_css_provider_load_from_data(m_css, css.c_str(), -1, nullptr);
    // Every write of the property makes the toolkit parse its whole theme
    // again, even with the value it already holds (at start-up that is a
    // second parse of the default theme before the first frame): write it
    // only when it changes.
    if (GtkSettings* gs = gtk_settings_get_default()) {
        gboolean now = FALSE;
        g_object_get(gs, "gtk-application-prefer-dark-theme", &now, nullptr);
        if (bool(now) != m_dark)
            g_object_set(gs, "gtk-application-prefer-dark-theme", static_cast<gboolean>(m_dark), nullptr);
    }
    m_monitor.set_palette(p);
    m_net.set_palette(p);
    m_sensors.set_palette(p);
    m_procview.set_palette(p);
    if (m_detail_store) fill_details(m_selected);
    if (m_window) gtk_widget_queue_draw(m_window);
}

void App::watch_system_theme() {
    GError* err = nullptr;
    // The connection stays referenced for as long as the subscription lives,
    // that is until the process ends.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return;
    }
    m_portal_sub = g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, PORTAL_SETTINGS, "SettingChanged",
                                                      PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &App::on_portal_setting_changed, this, nullptr);
}

void App::on_portal_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                    GVariant* params, gpointer self) {
    auto* app = static_cast<App*>(self);
    bool matched = false;
    const desktop_theme::Scheme s = desktop_theme::scheme_from_signal(params, matched);
    if (!matched) return;
    app->m_portal_scheme = static_cast<int>(s);
    if (SettingsStore::instance().get().theme != "auto") return;
    app->apply_theme();
}

void App::apply_language(const std::string& code) {
    I18n& i18n = I18n::instance();
    i18n.set_language(code);
    util::set_number_format(tr("num.decimal"), tr("num.group"));
    gtk_widget_set_default_direction(i18n.is_rtl() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    if (m_search) gtk_entry_set_placeholder_text(GTK_ENTRY(m_search), tr("ui.search_placeholder"));
    m_procview.retranslate();
    retranslate_details();
}

Palette App::palette() const {
    Palette p = Palette::from_settings(SettingsStore::instance().get(), m_dark);
    // Custom colours are kept as the user wrote them, possibly without "#";
    // GTK's colour parser and the tree's colour columns want the full form.
    for (std::string* c : {&p.background, &p.panel, &p.text, &p.accent, &p.dim, &p.search_hit, &p.load_low,
                           &p.load_mid, &p.load_high}) {
        *c = desktop_theme::normalized_color(*c);
    }
    return p;
}
