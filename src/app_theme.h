// The plain pieces of the window's theme handling: the desktop portal's
// colour-scheme answer, the toolkit theme name hint and the one spelling of
// a colour that GTK is handed.
#pragma once

#include <gio/gio.h>

#include <string>

namespace desktop_theme {

// The portal's "color-scheme" values: 0 no preference, 1 dark, 2 light.
enum class Scheme { no_preference = 0, dark = 1, light = 2 };

// The scheme in a setting's value: any depth of "v" wrapping is taken off,
// a "u" of 1 or 2 names dark or light; every other value or type (and null)
// is no preference.
Scheme scheme_from_value(GVariant* value);
// The scheme in the reply of Settings.Read, whose shape is "(v)".
Scheme scheme_from_reply(GVariant* reply);
// The scheme carried by a SettingChanged signal: only a "(ssv)" for
// "org.freedesktop.appearance" "color-scheme" counts; `matched` tells
// whether the signal was that one at all.
Scheme scheme_from_signal(GVariant* params, bool& matched);

// One Settings.Read of the colour scheme on `bus`, waiting at most
// `timeout_ms`. False while there is no answer yet: no portal owns its name
// on the bus, or none answered within the time, so a later call asks again.
// A portal that answers with an error (no such setting) or with a value of
// another shape has answered: no preference.
bool read_scheme(GDBusConnection* bus, int timeout_ms, Scheme& scheme);

// A toolkit theme whose name holds "dark" in any letter case is a dark one
// (Adwaita-dark, Yaru-Dark, HighContrastDark).
bool theme_name_is_dark(const char* name);

// "#" and six upper-case hexadecimal digits for any colour text hex_to_rgb
// accepts (the settings file may hold colours without their "#"); any other
// text unchanged.
std::string normalized_color(const std::string& color);

}  // namespace desktop_theme
