// The operating system: distribution, kernel, runtime, desktop session,
// packaging and security frameworks.
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

#include "hw/hardware.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

// Fills the "os" branch of the hardware tree with rows about the running system. collect_os is the
// entry point: it reads os-release, uname and the kernel command line once, then passes them to
// helpers that fill a Section apiece. The other facts are read by the helpers themselves from
// /proc, /sys, sysconf and the environment. Being packaged matters twice: it decides which
// os-release files are tried, and it adds notes telling the reader that the rows may describe the
// package's surroundings. A source that gives nothing usually turns into an empty string, not an
// error.
const char PENGUIN_ICON[] = "\xF0\x9F\x90\xA7";  // U+1F427
const char SNAP_HOSTFS[] = "/var/lib/snapd/hostfs";

using OsRelease = std::map<std::string, std::string>;

// getenv returns null for an unset variable, and building a std::string from null is undefined.
// After this an unset variable and an empty one look the same, which the sandbox tests below rely
// on.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Either sign is enough, so a Flatpak is still recognised when the variable is not in the
// environment.
bool inside_flatpak() { return !env_or_empty("FLATPAK_ID").empty() || util::path_exists("/.flatpak-info"); }

// One os-release file: KEY=value lines; a value in double quotes loses
// them; the first occurrence of a key wins.
OsRelease parse_os_release(const std::string& path) {
    OsRelease rec;
    for (const std::string& line : util::read_lines(path)) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first '=', so a later one stays in the value: NAME="a=b" gives the key
        // NAME and the value a=b.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = util::trim(line.substr(0, eq));
        std::string value = util::trim(line.substr(eq + 1));
        // The size test comes first because front() and back() are undefined on an empty string,
        // and because a lone quote would otherwise count as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // emplace leaves an existing entry untouched; assigning through operator[] would let the
        // last occurrence win instead.
        rec.emplace(key, value);
    }
    return rec;
}

// The os-release of the system this program sees: inside a Snap the host's
// file through the host file system, inside a Flatpak the host's copy, then
// the usual places. The candidates are fixed paths; the environment only
// decides which of them are tried.
OsRelease read_os_release(bool& from_host) {
    // Set before anything else so the caller gets a defined value even when no candidate yields a
    // record.
    from_host = false;
    std::vector<std::string> candidates;
    if (!env_or_empty("SNAP").empty()) {
        candidates.push_back(std::string(SNAP_HOSTFS) + "/etc/os-release");
        candidates.push_back(std::string(SNAP_HOSTFS) + "/usr/lib/os-release");
    }
    if (inside_flatpak()) {
        candidates.push_back("/run/host/os-release");
        candidates.push_back("/run/host/etc/os-release");
    }
    candidates.push_back("/etc/os-release");
    candidates.push_back("/usr/lib/os-release");

    for (const std::string& path : candidates) {
        OsRelease rec = parse_os_release(path);
        // A candidate without a single KEY=value line is passed over, so the first file with
        // content wins and records are never merged.
        if (rec.empty()) continue;
        // True just for the Snap host paths. The Flatpak host copy leaves it false, which does no
        // harm because collect_os looks at the flag only together with SNAP.
        from_host = util::starts_with(path, SNAP_HOSTFS);
        return rec;
    }
    return {};
}

// The first matching sign wins, so the order decides when several hold: a Snap started inside a
// Docker container is reported as "Snap". An empty result means none of the signs was found.
std::string detect_packaging() {
    if (!env_or_empty("SNAP").empty()) return "Snap";
    if (inside_flatpak()) return "Flatpak";
    if (!env_or_empty("APPDIR").empty()) return "AppImage";
    if (util::path_exists("/.dockerenv")) return "Docker";
    if (util::path_exists("/run/.containerenv")) return "Podman";
    return "";
}

// Uses find because operator[] is not available on a const map, and would insert the missing key
// on a mutable one.
std::string value_or_empty(const OsRelease& rec, const char* key) {
    auto it = rec.find(key);
    return it == rec.end() ? std::string() : it->second;
}

void add_distribution(Section& s, const OsRelease& rec, bool snap_base) {
    // Pairs of translation key and os-release key; their order here is the order in which the rows
    // are added.
    static const char* const ROWS[][2] = {
        {"f.name", "PRETTY_NAME"}, {"f.id", "ID"},           {"f.version", "VERSION"},
        {"f.version_id", "VERSION_ID"}, {"f.build_id", "BUILD_ID"}, {"f.variant", "VARIANT"},
        {"f.id_like", "ID_LIKE"},  {"f.home_url", "HOME_URL"},
    };
    for (const auto& r : ROWS) s.add(tr(r[0]), value_or_empty(rec, r[1]), "");
    if (snap_base) s.add_always(tr("f.note"), tr("msg.os_snap_base"), "");
}

void add_kernel(Section& s, const struct utsname* u, const std::string& cmdline) {
    // A null u means uname failed. Just these five rows are lost then; the ones from /proc and
    // sysconf follow regardless.
    if (u) {
        s.add(tr("f.name"), u->sysname, "");
        s.add(tr("f.release"), u->release, "");
        s.add(tr("f.version"), u->version, "");
        s.add(tr("f.architecture"), u->machine, "");
        s.add(tr("f.hostname"), u->nodename, "");
    }
    s.add(tr("f.build"), util::read_file("/proc/version"), "/proc/version");
    s.add(tr("f.cmdline"), cmdline, "/proc/cmdline");
    long page = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the cast would turn into a huge unsigned number, so the
    // sign is tested first.
    if (page > 0) s.add(tr("f.page_size"), util::fmt_bytes(static_cast<uint64_t>(page)), "");
    s.add(tr("f.tainted"), util::read_file("/proc/sys/kernel/tainted"), "kernel/tainted");
    s.add(tr("f.entropy"), util::read_file("/proc/sys/kernel/random/entropy_avail"), "random/entropy_avail");
    s.add(tr("f.max_pid"), util::read_file("/proc/sys/kernel/pid_max"), "kernel/pid_max");
    // /proc/modules has one line per loaded module, so counting the non-blank lines gives the
    // number. A count of zero adds no row.
    uint64_t modules = 0;
    for (const std::string& line : util::read_lines("/proc/modules"))
        if (!util::trim(line).empty()) ++modules;
    if (modules > 0) s.add(tr("f.modules_loaded"), util::fmt_int(modules), "/proc/modules");
}

void add_runtime(Section& s) {
    std::string uptime = util::read_file("/proc/uptime");
    if (!uptime.empty()) {
        // The file holds two numbers, the uptime and the idle time, and the first is the one
        // wanted. Fractions are cut off, so 93784.52 becomes 93784 seconds. Negative values become
        // 0, since converting them to an unsigned type is undefined.
        double secs = util::to_double(uptime, 0);
        s.add(tr("f.uptime"), util::fmt_duration(secs > 0 ? static_cast<uint64_t>(secs) : 0), "/proc/uptime");
    }

    std::vector<std::string> load = util::split(util::read_file("/proc/loadavg"), ' ');
    // A line such as "0.52 0.58 0.59 3/812 4711" splits into five parts: three averages,
    // running/total tasks and the last process ID. With fewer parts the indexes below would run
    // past the end.
    if (load.size() >= 5) {
        s.add(tr("f.loadavg"), load[0] + " / " + load[1] + " / " + load[2], "1 / 5 / 15 min");
        s.add(tr("f.tasks"), load[3], "/proc/loadavg");
        s.add(tr("f.last_pid"), load[4], "");
    }

    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) s.add(tr("f.processors_online"), util::fmt_int(static_cast<uint64_t>(online)), "");

    for (const std::string& line : util::read_lines("/proc/stat")) {
        if (!util::starts_with(line, "btime ")) continue;
        // Skips the six characters of "btime "; what remains is the boot time in seconds since the
        // epoch.
        time_t t = static_cast<time_t>(util::to_i64(line.substr(6), 0));
        struct tm tm {};
        char buf[64];
        // The row needs both calls to succeed: localtime_r returns null on failure, and strftime
        // returns 0 when the text does not fit. The time is shown in the local time zone.
        if (::localtime_r(&t, &tm) && std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm) > 0)
            s.add(tr("f.booted_at"), buf, "/proc/stat btime");
        break;
    }
}

void add_session(Section& s) {
    // These come from this process's own environment, so they describe the session it was started
    // from.
    static const char* const ROWS[][2] = {
        {"f.desktop", "XDG_CURRENT_DESKTOP"}, {"f.session_type", "XDG_SESSION_TYPE"},
        {"f.window_manager", "DESKTOP_SESSION"}, {"f.display", "DISPLAY"},
        {"f.wayland", "WAYLAND_DISPLAY"},       {"f.language", "LANG"},
        {"f.shell", "SHELL"},
    };
    for (const auto& r : ROWS) s.add(tr(r[0]), env_or_empty(r[1]), "");
    std::string packaging = detect_packaging();
    if (!packaging.empty()) {
        s.add(tr("f.packaging"), packaging, "");
        s.add_always(tr("f.note"), tr("msg.sandbox_note"), "");
    }
}

void add_security(Section& s, const std::string& cmdline) {
    std::string enforce = util::read_file("/sys/fs/selinux/enforce");
    // "1" means enforcing and other text is shown as permissive. Without the file's text there is
    // no row at all.
    if (!enforce.empty()) s.add(tr("f.selinux"), enforce == "1" ? "SELinux: enforcing" : "SELinux: permissive", "");
    if (util::is_dir("/sys/kernel/security/apparmor"))
        s.add(tr("f.apparmor"), tr("common.yes"), "/sys/kernel/security/apparmor");
    // The kernel lists the modes and puts the active one in brackets, as in "none [integrity]
    // confidentiality"; the text is shown as it stands.
    s.add(tr("f.lockdown"), util::read_file("/sys/kernel/security/lockdown"), "lockdown");
    bool nokaslr = cmdline.find("nokaslr") != std::string::npos;
    s.add(tr("f.kaslr"), tr(nokaslr ? "common.no" : "common.yes"), "");
}

}  // namespace

void collect_os(Node& root) {
    Node& os = root.add_child("os", tr("tree.os"), PENGUIN_ICON);

    bool os_from_host = false;
    const OsRelease rec = read_os_release(os_from_host);
    // True when running as a Snap and the record did not come through the host file system. The
    // os-release then describes the Snap's base, so the summary gets "(Snap)" and the distribution
    // section a note.
    const bool os_is_snap_base = !env_or_empty("SNAP").empty() && !os_from_host;
    struct utsname u {};
    const bool have_uname = ::uname(&u) == 0;

    std::string pretty = value_or_empty(rec, "PRETTY_NAME");
    if (!pretty.empty()) os.summary = os_is_snap_base ? pretty + "  (Snap)" : pretty;

    add_distribution(os.section(tr("sec.distribution")), rec, os_is_snap_base);
    // Shown in the kernel section and looked at for the security rows.
    const std::string cmdline = util::read_file("/proc/cmdline");
    // The structure is passed only if uname succeeded, so add_kernel never shows its zeroed fields
    // as real values.
    add_kernel(os.section(tr("sec.kernel")), have_uname ? &u : nullptr, cmdline);
    add_runtime(os.section(tr("sec.runtime")));
    add_session(os.section(tr("sec.session")));
    add_security(os.section(tr("sec.security")), cmdline);
}

}  // namespace hw
