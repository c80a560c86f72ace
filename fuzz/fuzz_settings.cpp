// Arbitrary bytes as settings.json. Whatever the key scanner takes must be
// a value the program can use, and the file it then writes must give the
// same record back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "i18n.h"
#include "settings.h"
#include "theme.h"
#include "util.h"

namespace {

// Set once at start-up from the store's own path, then overwritten with the input of each run.
std::string g_file;

// Empty passes without a parse; any other text must be one hex_to_rgb takes, and the parsed colour
// is dropped.
bool usable_colour(const std::string& v) {
    Rgb probe;
    return v.empty() || hex_to_rgb(v, probe);
}

bool usable_language(const std::string& code) {
    if (code == "auto") return true;
    for (const LanguageInfo& l : I18n::available())
        if (l.code == code) return true;
    return false;
}

void check(const Settings& s) {
    fuzz::require(usable_language(s.language));
    fuzz::require(s.theme == "auto" || s.theme == "light" || s.theme == "dark");
    fuzz::require(s.start_view.empty() || s.start_view == "storage" || s.start_view == "network" ||
                  s.start_view == "sensors" || s.start_view == "tools");
    // -1 is the one value below 1 let through: 0 or -2 aborts the run.
    fuzz::require(s.window_width == -1 || s.window_width >= 1);
    fuzz::require(s.window_height == -1 || s.window_height >= 1);
    for (const std::string* c : {&s.bg_light, &s.panel_light, &s.text_light, &s.accent_light, &s.dim_light,
                                 &s.hit_light, &s.bg_dark, &s.panel_dark, &s.text_dark, &s.accent_dark,
                                 &s.dim_dark, &s.hit_dark, &s.load_low, &s.load_mid, &s.load_high})
        fuzz::require(usable_colour(*c));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = fuzz::work_folder("settings");
    unsetenv("SNAP_USER_COMMON");
    // Set before this target first asks the store for its path; setenv copies the text, so dir may
    // go out of scope.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    g_file = SettingsStore::instance().path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::require(fd >= 0 && util::write_all(fd, std::string(reinterpret_cast<const char*>(data), size)));
    close(fd);

    SettingsStore& store = SettingsStore::instance();
    // The store outlives a run, so without this reset a key absent from this input could keep the
    // previous input's value.
    store.mutable_get() = Settings{};
    store.load();
    check(store.get());
    // A copy, since the reset below overwrites the store's own record.
    const Settings read = store.get();

    store.save();
    // Back to defaults, so that a value save() left out shows up as a difference instead of
    // surviving in memory.
    store.mutable_get() = Settings{};
    store.load();
    fuzz::require(store.get() == read);
    return 0;
}
