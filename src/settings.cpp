// The settings store and its file "settings.json": a fixed layout written
// by hand and read back by a key scanner, so that a damaged file still
// yields every entry that can be found in it.
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "i18n.h"
#include "theme.h"
#include "util.h"

namespace {

struct ColorField {
    const char* key;
    std::string Settings::*member;
};

const ColorField COLOR_FIELDS[] = {
    {"bg_light", &Settings::bg_light},         {"panel_light", &Settings::panel_light},
    {"text_light", &Settings::text_light},     {"accent_light", &Settings::accent_light},
    {"dim_light", &Settings::dim_light},       {"hit_light", &Settings::hit_light},
    {"bg_dark", &Settings::bg_dark},           {"panel_dark", &Settings::panel_dark},
    {"text_dark", &Settings::text_dark},       {"accent_dark", &Settings::accent_dark},
    {"dim_dark", &Settings::dim_dark},         {"hit_dark", &Settings::hit_dark},
    {"load_low", &Settings::load_low},         {"load_mid", &Settings::load_mid},
    {"load_high", &Settings::load_high},
};

// Position just after the first `"key"` and the ':' that follows it, or npos.
size_t value_start(const std::string& content, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    const size_t k = content.find(quoted);
    if (k == std::string::npos) return std::string::npos;
    const size_t colon = content.find(':', k + quoted.size());
    if (colon == std::string::npos) return std::string::npos;
    return colon + 1;
}

// The text between the first two double quotes after the key's ':'; no
// escapes. "" when any part is missing.
std::string read_string(const std::string& content, const std::string& key) {
    const size_t from = value_start(content, key);
    if (from == std::string::npos) return "";
    const size_t open = content.find('"', from);
    if (open == std::string::npos) return "";
    const size_t close = content.find('"', open + 1);
    if (close == std::string::npos) return "";
    return content.substr(open + 1, close - open - 1);
}

bool is_integer_token(const std::string& t) {
    size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// The number after the key's ':' up to the next ',', '}' or line feed;
// "true" is 1 and "false" 0; anything else that is not an optionally
// negative run of digits gives `def`.
int read_number(const std::string& content, const std::string& key, int def) {
    size_t pos = value_start(content, key);
    if (pos == std::string::npos) return def;
    while (pos < content.size() && (content[pos] == ' ' || content[pos] == '\t')) ++pos;
    size_t end = content.find_first_of(",}\n", pos);
    if (end == std::string::npos) end = content.size();
    const std::string token = util::trim(content.substr(pos, end - pos));
    if (token.empty()) return def;
    if (token == "true") return 1;
    if (token == "false") return 0;
    if (!is_integer_token(token)) return def;
    const int64_t v = util::to_i64(token, def);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

bool is_language(const std::string& code) {
    if (code == "auto") return true;
    for (const LanguageInfo& l : I18n::available()) {
        if (l.code == code) return true;
    }
    return false;
}

bool is_color(const std::string& v) {
    Rgb probe;
    return !v.empty() && hex_to_rgb(v, probe);
}

void entry(std::string& out, const char* key, const std::string& value) {
    if (out.size() > 2) out += ",\n";
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string layout(const Settings& s) {
    std::string out = "{\n";
    entry(out, "language", quoted(s.language));
    entry(out, "theme", quoted(s.theme));
    entry(out, "window_x", std::to_string(s.window_x));
    entry(out, "window_y", std::to_string(s.window_y));
    entry(out, "window_width", std::to_string(s.window_width));
    entry(out, "window_height", std::to_string(s.window_height));
    entry(out, "window_maximized", s.window_maximized ? "true" : "false");
    entry(out, "paned_position", std::to_string(s.paned_position));
    entry(out, "show_sources", s.show_sources ? "true" : "false");
    entry(out, "show_loop_devices", s.show_loop_devices ? "true" : "false");
    entry(out, "start_view", quoted(s.start_view));
    for (const ColorField& f : COLOR_FIELDS) {
        const std::string& v = s.*f.member;
        if (!v.empty()) entry(out, f.key, quoted(v));
    }
    out += "\n}\n";
    return out;
}

// Far more than the layout ever takes; a larger file is read this far.
constexpr size_t MAX_SETTINGS_BYTES = 1024 * 1024;

// One line on standard error, the name byte for byte.
void complain(const std::string& path) {
    const std::string line = "Kestrova: " + path + " ist keine normale Datei und wird nicht gelesen\n";
    (void)util::write_all(STDERR_FILENO, line);
}

// The file, at most MAX_SETTINGS_BYTES of it, or false when it cannot be
// opened or read. Only a regular file counts: opened without blocking, so
// that a FIFO of that name cannot hold the program up, and checked before
// anything is read, so that a device (a link to /dev/zero) is not read
// without end.
bool read_whole(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        complain(path);
        return false;
    }
    char buf[4096];
    while (out.size() < MAX_SETTINGS_BYTES) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, MAX_SETTINGS_BYTES - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Saving may create the file or replace a regular one; whatever else stands
// under its name (a FIFO, a device, a folder) is the user's and stays.
bool may_replace(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == ENOENT;
}

}  // namespace

void Settings::reset_colors() {
    for (const ColorField& f : COLOR_FIELDS) (this->*f.member).clear();
}

SettingsStore& SettingsStore::instance() {
    static SettingsStore store;
    return store;
}

std::string SettingsStore::path() const {
    std::string dir;
    const char* snap = std::getenv("SNAP_USER_COMMON");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty value names no folder (it would put the file in "/config").
    if (snap != nullptr && snap[0] != '\0') {
        dir = std::string(snap) + "/config";
    } else if (xdg != nullptr && xdg[0] != '\0') {
        dir = std::string(xdg) + "/Kestrova";
    } else {
        const char* home = std::getenv("HOME");
        dir = std::string(home != nullptr ? home : ".") + "/.config/Kestrova";
    }
    try {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    } catch (...) {
    }
    return dir + "/settings.json";
}

void SettingsStore::save() const {
    // Through a temporary file and a rename, so that a power cut leaves
    // either the old file or the whole new one, never an empty or partial one.
    const std::string file = path();
    if (may_replace(file)) util::replace_file(file, layout(m_settings), 0600);
}

void SettingsStore::load() {
    std::string content;
    if (!read_whole(path(), content)) return;
    Settings& s = m_settings;

    const std::string language = read_string(content, "language");
    if (is_language(language)) s.language = language;
    const std::string theme = read_string(content, "theme");
    if (theme == "auto" || theme == "light" || theme == "dark") s.theme = theme;
    for (const ColorField& f : COLOR_FIELDS) {
        const std::string v = read_string(content, f.key);
        if (is_color(v)) s.*f.member = v;
    }
    s.window_x = read_number(content, "window_x", -1);
    s.window_y = read_number(content, "window_y", -1);
    s.window_width = read_number(content, "window_width", -1);
    s.window_height = read_number(content, "window_height", -1);
    s.window_maximized = read_number(content, "window_maximized", 0) != 0;
    s.paned_position = read_number(content, "paned_position", -1);
    s.show_sources = read_number(content, "show_sources", 0) != 0;
    s.show_loop_devices = read_number(content, "show_loop_devices", 0) != 0;
    const std::string start_view = read_string(content, "start_view");
    if (start_view == "storage" || start_view == "network" || start_view == "sensors" ||
        start_view == "tools") {
        s.start_view = start_view;
    }

    if (s.window_width < 1) s.window_width = -1;
    if (s.window_height < 1) s.window_height = -1;
}
