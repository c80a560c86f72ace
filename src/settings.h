// The user's persisted choices and the store that reads and writes
// "settings.json".
#pragma once

#include <string>

struct Settings {
    std::string language = "auto";
    std::string theme = "auto";
    int window_x = -1;
    int window_y = -1;
    int window_width = -1;
    int window_height = -1;
    bool window_maximized = false;
    int paned_position = -1;
    std::string start_view;
    bool show_sources = false;
    bool show_loop_devices = false;
    std::string bg_light, panel_light, text_light, accent_light, dim_light, hit_light;
    std::string bg_dark, panel_dark, text_dark, accent_dark, dim_dark, hit_dark;
    std::string load_low, load_mid, load_high;

    // Empties the fifteen custom colours (back to the built-in palettes).
    void reset_colors();

    bool operator==(const Settings&) const = default;
};

class SettingsStore {
public:
    static SettingsStore& instance();
    const Settings& get() const { return m_settings; }
    Settings& mutable_get() { return m_settings; }
    // Full name of the settings file; creates its folder.
    std::string path() const;
    void load();
    void save() const;

private:
    SettingsStore() = default;
    Settings m_settings;
};
