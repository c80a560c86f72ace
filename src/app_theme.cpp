#include "app.h"

bool App::system_prefers_dark() const { return m_startup_dark_hint; }
void App::probe_system_theme_hint() {}
bool App::resolve_dark() const { return false; }
void App::apply_theme() {}
void App::watch_system_theme() {}
void App::apply_language(const std::string&) {}
Palette App::palette() const { return Palette::light(); }
void App::on_portal_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                    gpointer) {}
