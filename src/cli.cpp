#include "cli.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "end_process.h"
#include "hw/hardware.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "report.h"
#include "settings.h"
#include "util.h"

namespace {

enum class Mode { Window, RootCollect, EndProcess, Report, Version, Help };

bool is(const char* arg, const char* word) { return std::strcmp(arg, word) == 0; }

// The first argument that names a mode decides; the others are skipped.
Mode choose_mode(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (is(a, "--root-collect")) return Mode::RootCollect;
        if (is(a, end_process::MODE)) return Mode::EndProcess;
        if (is(a, "--report") || is(a, "-r")) return Mode::Report;
        if (is(a, "--version") || is(a, "-v")) return Mode::Version;
        if (is(a, "--help") || is(a, "-h")) return Mode::Help;
    }
    return Mode::Window;
}

// The text as bytes, unchanged, then flushed; false when any of it failed.
bool write_bytes(std::FILE* f, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return written && std::fflush(f) == 0;
}

// The privileged child: its exchange text goes out exactly as serialised,
// whatever bytes the protected fields hold. A text that could not be handed
// over is no success, whatever it held.
int run_root_collect() {
    hw::RootData& rd = hw::RootData::instance();
    rd.collect_as_root();
    const bool handed_over = write_bytes(stdout, rd.serialize());
    return rd.available && handed_over ? 0 : 1;
}

// The toolkit module from its fixed place beside the program (build tree)
// or in ../lib/kestrova (installed). Never a path from the environment or the
// working folder: the module runs with the user's rights in every mode.
void* load_module(std::string& error) {
    std::string second;
    const std::string first = cli::module_dir_candidates(util::own_program(), second);
    if (first.empty()) {
        error = "/proc/self/exe";
        return nullptr;
    }
    for (const std::string& dir : {first, second}) {
        const std::string path = dir + "/" + cli::MODULE_FILE;
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        const char* e = dlerror();
        error = e ? e : path;
        return nullptr;
    }
    error = first + "/" + cli::MODULE_FILE;
    return nullptr;
}

// The file a "--report" or "-r" names: the argument right behind it, unless
// that begins with '-'; nullptr for standard output.
const char* report_target(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if ((is(argv[i], "--report") || is(argv[i], "-r")) && i + 1 < argc && argv[i + 1][0] != '-')
            return argv[i + 1];
    }
    return nullptr;
}

int run_report_mode(int argc, char** argv) {
    // The display session is the one part of the report that needs the
    // toolkit: load it only when there is a display to ask.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) {
        std::string error;
        if (void* module = load_module(error)) {
            auto init = reinterpret_cast<KestrovaDisplayInit>(dlsym(module, "kestrova_display_init"));
            if (init) init(&argc, &argv);
        }
    }
    std::setlocale(LC_NUMERIC, "C");
    SettingsStore& store = SettingsStore::instance();
    store.load();
    I18n::instance().set_language(store.get().language);
    util::set_number_format(tr("num.decimal"), tr("num.group"));

    std::unique_ptr<hw::Node> root = hw::collect_all();
    const std::string text = report::to_text(*root);
    root.reset();

    const char* file = report_target(argc, argv);
    if (file == nullptr) return write_bytes(stdout, text) ? 0 : 1;

    // Both messages carry the file name byte for byte: g_print would convert
    // it to the locale's character set and turn what it cannot convert
    // (anything but ASCII when the locale is missing) into '?'. A report
    // with the protected values (written as root) is kept from other users.
    const std::string name(file);
    if (!report::write_file(name, text, hw::RootData::instance().has_protected_data())) {
        write_bytes(stderr, "Konnte " + name + " nicht schreiben\n");
        return 1;
    }
    write_bytes(stdout, "Bericht geschrieben: " + name + "\n");
    return 0;
}

int run_version() {
    g_print("Kestrova %s\n", APP_VERSION);
    return 0;
}

int run_help() {
    // The locale decides how g_print writes the dash and the translated line.
    // A locale the system lacks would leave "C", in which both come out as
    // '?'; the translation is chosen from the environment all the same, so
    // fall back to UTF-8 then.
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
    g_print("Kestrova %s \xE2\x80\x94 %s\n"
            "\n"
            "  (ohne Argument)      Fenster oeffnen\n"
            "  --report [DATEI]     kompletten Bericht ausgeben oder speichern\n"
            "  --version            Version ausgeben\n"
            "  --help               diese Hilfe\n",
            APP_VERSION, tr("about.comment"));
    return 0;
}

int run_window(int argc, char** argv) {
    std::string error;
    void* module = load_module(error);
    auto entry = module ? reinterpret_cast<KestrovaWindowMain>(dlsym(module, "kestrova_window_main")) : nullptr;
    if (!entry) {
        write_bytes(stderr, std::string("Kestrova ") + APP_VERSION + ": das Fenstermodul " + cli::MODULE_FILE +
                                " fehlt oder ist defekt (" + error + ")\n");
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace

namespace cli {

std::string module_dir_candidates(const std::string& exe, std::string& second) {
    second.clear();
    static const std::string DELETED = " (deleted)";
    if (exe.empty() || exe[0] != '/') return {};
    if (exe.size() >= DELETED.size() && exe.compare(exe.size() - DELETED.size(), DELETED.size(), DELETED) == 0)
        return {};
    const std::string dir = exe.substr(0, exe.rfind('/'));
    const std::string parent = dir.substr(0, dir.rfind('/'));
    second = parent + "/lib/kestrova";
    return dir.empty() ? "/" : dir;
}

int run(int argc, char** argv) {
    switch (choose_mode(argc, argv)) {
    case Mode::RootCollect:
        return run_root_collect();
    case Mode::EndProcess:
        // Takes its arguments only right after the mode word.
        return end_process::run(argc, argv);
    case Mode::Report:
        return run_report_mode(argc, argv);
    case Mode::Version:
        return run_version();
    case Mode::Help:
        return run_help();
    case Mode::Window:
        break;
    }
    return run_window(argc, argv);
}

}  // namespace cli
