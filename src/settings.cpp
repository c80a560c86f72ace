// Placeholder until the settings store lands.
#include "settings.h"

void Settings::reset_colors() {}
SettingsStore& SettingsStore::instance() {
    static SettingsStore s;
    return s;
}
std::string SettingsStore::path() const { return ""; }
void SettingsStore::load() {}
void SettingsStore::save() const {}
