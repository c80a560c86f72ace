/*
 * Runs hw::collect_os over prepared directory trees and compares the sections of the one "os" node
 * it adds with exact expected rows. ScopedRoot points the collector's file reads at a tree, while
 * environment variables and uname still come from the running process, so each test pins the
 * variables it depends on or leaves the uname rows out. The helpers flatten a section into "name |
 * value | note" strings, so one comparison covers content and order. The CollectOsMachine tests at
 * the end use the real root and take standard command-line tools or the shell as the reference.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "hw/hardware.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Sets or removes one environment variable and puts the old state back.
// A time zone for the duration of a test; the old one is back in force after.
class ScopedTz {
public:
    // Changing TZ alone is not enough: tzset makes the C library take the new zone into use, here
    // and again in the destructor. The object must outlive the collection whose local times are
    // being compared.
    explicit ScopedTz(const char* zone) {
        // Copied into a string before setenv runs, since the pointer from getenv may no longer
        // hold the old text once the variable is overwritten.
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz() {
        // Setting TZ to an empty string and removing it mean different things to the C library, so
        // a variable that was unset is removed again.
        if (m_old) ::setenv("TZ", m_old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // No value means TZ was unset on entry; an empty string means it was set but empty.
    std::optional<std::string> m_old;
};

// The packaging variables all cleared, so each case sets only its own.
struct NoPackagingEnv {
    // A null value stands for "unset" here, unlike "", which sets the variable to an empty text.
    // The test process may itself run inside a package, and these variables would then change both
    // the os-release choice and the packaging row.
    ScopedEnv snap{"SNAP", nullptr}, flatpak{"FLATPAK_ID", nullptr}, appdir{"APPDIR", nullptr};
};

// Needed before any expected text is built: tr() is looked up when a table is filled, so labels
// and collected rows must both be produced under the same language. The number format is a decimal
// point with comma grouping.
struct English {
    English() {
        I18n::instance().set_language("en");
        util::set_number_format(".", ",");
    }
    // Puts back a fixed pair, decimal comma and grouping point, rather than whatever was set on
    // entry. The language stays at "en".
    ~English() { util::set_number_format(",", "."); }
};

// The root is redirected for this call alone and is back before the caller looks at the node.
// Whatever a test checks must therefore already be stored in the node.
std::unique_ptr<hw::Node> collect_at(const std::string& dir) {
    ScopedRoot root(dir);
    auto r = std::make_unique<hw::Node>();
    hw::collect_os(*r);
    return r;
}

// Paths are relative to the tree, without a leading slash. The tree lives until the collection has
// returned, and a test never sees it, just the resulting node. An empty list gives a system with
// nothing but /etc.
std::unique_ptr<hw::Node> collect_files(const Files& files) {
    TempTree t;
    t.mkdir("etc");
    for (const auto& f : files) t.write(f.first, f.second);
    return collect_at(t.path());
}

// Gives the whole section in its stored order, so a comparison also catches surplus, missing or
// reordered rows.
std::vector<std::string> lines(const hw::Node& n, const std::string& title) {
    std::vector<std::string> out;
    const hw::Section* s = section_of(n, title);
    // A missing section yields one marker line instead of an empty list. Comparing with Lines{}
    // therefore proves that the section exists and has no rows.
    if (!s) return {"<no section " + title + ">"};
    for (const auto& it : s->items) out.push_back(it.name + " | " + it.value + " | " + it.note);
    return out;
}

// Builds the same three-part text as lines(). Leaving out the note still ends the text in " | ",
// so such an expectation also asserts that the row has no note.
std::string row(const char* key, const std::string& value, const std::string& note = "") {
    return std::string(tr(key)) + " | " + value + " | " + note;
}

// Rows whose label is `key`, without the ones that come from uname or the
// running machine.
Lines rows_named(const hw::Node& n, const char* section, std::initializer_list<const char*> keys) {
    Lines out;
    const hw::Section* s = section_of(n, tr(section));
    if (!s) return out;
    // The section is the outer loop, so rows come out in the section's order and not in that of
    // the keys. Expected lists must follow the section. A missing section and one without matches
    // both give an empty list here, unlike in lines().
    for (const auto& it : s->items)
        for (const char* k : keys)
            if (it.name == tr(k)) out.push_back(it.name + " | " + it.value + " | " + it.note);
    return out;
}

// ---- a fixture of one workstation --------------------------------------------

TEST(CollectOs, WorkstationDistributionKernelRuntimeSecurity) {
    English en;
    NoPackagingEnv clean;
    // The boot time is formatted as local time; with the zone fixed to UTC the expected clock time
    // holds on any machine.
    ScopedTz utc("UTC");
    auto r = collect_at(fixture("os/workstation"));
    ASSERT_EQ(r->children.size(), 1u);
    const hw::Node& os = *r->children[0];
    EXPECT_EQ(os.id, "os");
    EXPECT_EQ(os.title, tr("tree.os"));
    EXPECT_EQ(os.icon, "\xF0\x9F\x90\xA7");
    EXPECT_EQ(os.summary, "Fedora Linux 40 (Workstation Edition)");

    // The order of the sections is part of the expectation, not just their presence.
    Lines titles;
    for (const auto& s : os.sections) titles.push_back(s.title);
    EXPECT_EQ(titles, (Lines{tr("sec.distribution"), tr("sec.kernel"), tr("sec.runtime"), tr("sec.session"),
                             tr("sec.security")}));

    // Double quotes go, single quotes stay, a lone quote stays, an empty pair
    // drops the row; the first ID wins; blanks around key and value go.
    EXPECT_EQ(lines(os, tr("sec.distribution")),
              (Lines{row("f.name", "Fedora Linux 40 (Workstation Edition)"), row("f.id", "fedora"),
                     row("f.version", "40 (Workstation Edition)"), row("f.version_id", "40"),
                     row("f.variant", "'Workstation Edition'"), row("f.id_like", "\""),
                     row("f.home_url", "https://fedoraproject.org/")}));

    EXPECT_EQ(rows_named(os, "sec.kernel",
                         {"f.build", "f.cmdline", "f.tainted", "f.entropy", "f.max_pid", "f.modules_loaded"}),
              (Lines{row("f.build",
                         "Linux version 6.8.5-301.fc40.x86_64 (mockbuild@example) (gcc (GCC) 14.0.1) #1 SMP "
                         "PREEMPT_DYNAMIC Thu Apr 11 20:00:10 UTC 2024",
                         "/proc/version"),
                     row("f.cmdline", "BOOT_IMAGE=(hd0,gpt2)/vmlinuz-6.8.5 root=UUID=0b5f ro rhgb quiet",
                         "/proc/cmdline"),
                     row("f.tainted", "0", "kernel/tainted"), row("f.entropy", "256", "random/entropy_avail"),
                     row("f.max_pid", "4194304", "kernel/pid_max"), row("f.modules_loaded", "3", "/proc/modules")}));

    // One day, one hour, one minute and 1.5 seconds; only the first btime.
    EXPECT_EQ(rows_named(os, "sec.runtime", {"f.uptime", "f.loadavg", "f.tasks", "f.last_pid", "f.booted_at"}),
              (Lines{row("f.uptime", "1 d 01:01:01", "/proc/uptime"),
                     row("f.loadavg", "0.52 / 0.58 / 0.59", "1 / 5 / 15 min"), row("f.tasks", "2/345", "/proc/loadavg"),
                     row("f.last_pid", "6789"), row("f.booted_at", "2024-04-05 19:34:38", "/proc/stat btime")}));

    // The whole section is compared, so no further row may appear. The lockdown text keeps the
    // kernel's brackets around the active mode, and KASLR counts as on because the command line
    // shown above has no "nokaslr".
    EXPECT_EQ(lines(os, tr("sec.security")),
              (Lines{row("f.selinux", "SELinux: enforcing"),
                     row("f.apparmor", tr("common.yes"), "/sys/kernel/security/apparmor"),
                     row("f.lockdown", "none [integrity] confidentiality", "lockdown"),
                     row("f.kaslr", tr("common.yes"))}));
}

// A root with nothing but an empty /etc still gives the node and its five sections, so code that
// looks up a section by title need not expect a gap.
TEST(CollectOs, EmptySystemKeepsTheSections) {
    English en;
    NoPackagingEnv clean;
    TempTree t;
    t.mkdir("etc");
    auto r = collect_at(t.path());
    const hw::Node& os = *r->children[0];
    EXPECT_EQ(os.summary, "");
    EXPECT_EQ(os.sections.size(), 5u);
    EXPECT_EQ(lines(os, tr("sec.distribution")), Lines{});
    // Unreadable /proc/cmdline still counts as KASLR on.
    EXPECT_EQ(lines(os, tr("sec.security")), (Lines{row("f.kaslr", tr("common.yes"))}));
    // Just the file-based rows are checked for absence. Rows taken from uname or the running
    // machine do not depend on the redirected root, so these two sections cannot be expected to be
    // empty.
    EXPECT_EQ(rows_named(os, "sec.kernel", {"f.build", "f.modules_loaded"}), Lines{});
    EXPECT_EQ(rows_named(os, "sec.runtime", {"f.uptime", "f.loadavg", "f.booted_at"}), Lines{});
}

// ---- os-release choice -----------------------------------------------------------

struct ReleaseCase {
    const char* what;
    // Null leaves the variable unset and "" sets it to an empty text; the cases rely on that
    // difference. The same holds for flatpak_id.
    const char* snap;
    const char* flatpak_id;
    Files files;
    std::string summary;
    std::string id;  // ID row, "<none>" when absent
    bool note;       // the Snap-base note row
};

TEST(CollectOs, OsReleaseCandidates) {
    English en;
    // Where a Snap sees the host's files. A hit below this prefix counts as the host's view, so
    // neither the "(Snap)" suffix nor the note row is expected.
    const std::string HOST = "var/lib/snapd/hostfs/";
    // Most cases put a different name and ID in each competing file, so the result tells which
    // file was read. With SNAP set and both the hostfs and the /etc copy present, for example,
    // "host" proves that hostfs came first and "ubuntu-core" would mean it was passed over.
    const ReleaseCase cases[] = {
        {"/etc first", nullptr, nullptr,
         {{"etc/os-release", "PRETTY_NAME=Etc\nID=etc\n"}, {"usr/lib/os-release", "PRETTY_NAME=Lib\nID=lib\n"}},
         "Etc", "etc", false},
        {"only comments pass on to /usr/lib", nullptr, nullptr,
         {{"etc/os-release", "# nothing here\n#ID=x\n\n"}, {"usr/lib/os-release", "PRETTY_NAME=Lib\nID=lib\n"}},
         "Lib", "lib", false},
        {"no PRETTY_NAME, no summary", nullptr, nullptr, {{"etc/os-release", "ID=arch\n"}}, "", "arch", false},
        {"nothing anywhere", nullptr, nullptr, {}, "", "<none>", false},
        {"a Snap that sees the host", "/snap/kestrova/12", nullptr,
         {{HOST + "etc/os-release", "PRETTY_NAME=\"Host OS\"\nID=host\n"},
          {"etc/os-release", "PRETTY_NAME=\"Ubuntu Core 22\"\nID=ubuntu-core\n"}},
         "Host OS", "host", false},
        {"a Snap that sees the host's /usr/lib only", "/snap/kestrova/12", nullptr,
         {{HOST + "usr/lib/os-release", "PRETTY_NAME=\"Host OS\"\nID=host\n"},
          {"etc/os-release", "PRETTY_NAME=\"Ubuntu Core 22\"\nID=ubuntu-core\n"}},
         "Host OS", "host", false},
        {"a Snap blocked from the host reads its base", "/snap/kestrova/12", nullptr,
         {{"etc/os-release", "PRETTY_NAME=\"Ubuntu Core 22\"\nID=ubuntu-core\n"}}, "Ubuntu Core 22  (Snap)",
         "ubuntu-core", true},
        {"an empty SNAP is no Snap", "", nullptr,
         {{HOST + "etc/os-release", "PRETTY_NAME=Host\n"}, {"etc/os-release", "PRETTY_NAME=Own\nID=own\n"}}, "Own",
         "own", false},
        {"a Flatpak reads the host's copy", nullptr, "org.example.Kestrova",
         {{"run/host/os-release", "PRETTY_NAME=Host\nID=host\n"}, {"etc/os-release", "PRETTY_NAME=Runtime\n"}},
         "Host", "host", false},
        {"a Flatpak falls back to /run/host/etc", nullptr, "org.example.Kestrova",
         {{"run/host/etc/os-release", "PRETTY_NAME=Host\nID=host\n"}, {"etc/os-release", "PRETTY_NAME=Runtime\n"}},
         "Host", "host", false},
        {"the Flatpak marker file alone", nullptr, nullptr,
         {{".flatpak-info", "[Application]\n"}, {"run/host/os-release", "PRETTY_NAME=Host\nID=host\n"},
          {"etc/os-release", "PRETTY_NAME=Runtime\n"}},
         "Host", "host", false},
        {"without Flatpak /run/host is never read", nullptr, nullptr,
         {{"run/host/os-release", "PRETTY_NAME=Host\n"}, {"etc/os-release", "PRETTY_NAME=Own\nID=own\n"}}, "Own",
         "own", false},
        // Snap candidates come first; what the Flatpak path finds is no host view.
        {"Snap and Flatpak at once", "/snap/kestrova/12", "org.example.Kestrova",
         {{"run/host/os-release", "PRETTY_NAME=Runtime host\nID=rh\n"}, {"etc/os-release", "PRETTY_NAME=Own\n"}},
         "Runtime host  (Snap)", "rh", true},
        {"Snap and Flatpak, host visible", "/snap/kestrova/12", "org.example.Kestrova",
         {{HOST + "etc/os-release", "PRETTY_NAME=Host\nID=host\n"}, {"run/host/os-release", "PRETTY_NAME=R\n"}},
         "Host", "host", false},
    };
    for (const ReleaseCase& c : cases) {
        // Declared before the two overrides below so that it clears first. In the other order it
        // would wipe the values of the case. Destruction runs in reverse and unwinds the nested
        // changes correctly.
        NoPackagingEnv clean;
        ScopedEnv snap("SNAP", c.snap), flatpak("FLATPAK_ID", c.flatpak_id);
        auto r = collect_files(c.files);
        const hw::Node& os = *r->children[0];
        EXPECT_EQ(os.summary, c.summary) << c.what;
        EXPECT_EQ(value_of(os, tr("sec.distribution"), tr("f.id")), c.id) << c.what;
        const hw::Section* d = section_of(os, tr("sec.distribution"));
        ASSERT_NE(d, nullptr);
        // The note must be the last row of the section, after all values. The check for emptiness
        // comes first because back() on an empty list is undefined.
        bool note = !d->items.empty() && d->items.back().name == tr("f.note") &&
                    d->items.back().value == tr("msg.os_snap_base");
        EXPECT_EQ(note, c.note) << c.what;
    }
}

TEST(CollectOs, OsReleaseLineRules) {
    English en;
    NoPackagingEnv clean;
    struct Case {
        const char* what;
        std::string content;
        const char* key;  // label key of the row
        std::string value;
    };
    // Each case is a complete os-release file. Quotes go just as a pair around the whole value:
    // "debian" loses both, while a quote at the start alone stays. The CRLF case depends on order,
    // since the carriage return has to go before the quotes are looked at; otherwise the value
    // would not end in a quote and would keep both.
    const Case cases[] = {
        {"double quotes removed", "ID=\"debian\"\n", "f.id", "debian"},
        {"single quotes kept", "ID='debian'\n", "f.id", "'debian'"},
        {"one double quote kept", "ID=\"\n", "f.id", "\""},
        {"empty quotes drop the row", "ID=\"\"\n", "f.id", "<none>"},
        {"quote only at the start kept", "ID=\"debian\n", "f.id", "\"debian"},
        {"backslashes kept", "VERSION=\"12 \\\"bookworm\\\"\"\n", "f.version", "12 \\\"bookworm\\\""},
        {"first of a repeated key", "ID=first\nID=second\n", "f.id", "first"},
        {"a later empty value does not replace", "ID=first\nID=\n", "f.id", "first"},
        {"a commented line is skipped", "#ID=hidden\nID=shown\n", "f.id", "shown"},
        {"an indented hash is no comment", " #ID=x\nID=y\n", "f.id", "y"},
        {"only the first = splits", "HOME_URL=https://x.org/?a=b\n", "f.home_url", "https://x.org/?a=b"},
        {"CRLF line endings", "ID=\"win\"\r\n", "f.id", "win"},
    };
    for (const Case& c : cases) {
        auto r = collect_files({{"etc/os-release", c.content}});
        EXPECT_EQ(value_of(*r->children[0], tr("sec.distribution"), tr(c.key)), c.value) << c.what;
    }
}

// ---- packaging ------------------------------------------------------------------

TEST(CollectOs, PackagingDetection) {
    English en;
    struct Case {
        const char* what;
        const char* snap;
        const char* flatpak_id;
        const char* appdir;
        Files markers;
        std::string packaging;  // "<none>" when there is no row
    };
    // The cases set signs of a lower rank beside the expected one and so fix the order Snap,
    // Flatpak, AppImage, Docker, Podman. AppImage is expected with /.dockerenv present, for
    // example, and Docker with Podman's file present. The marker files are mostly empty because
    // their existence is what counts.
    const Case cases[] = {
        {"nothing", nullptr, nullptr, nullptr, {}, "<none>"},
        {"snap", "/snap/x/1", nullptr, nullptr, {}, "Snap"},
        {"snap wins over everything", "/snap/x/1", "org.x", "/tmp/.mount_x", {{".dockerenv", ""}}, "Snap"},
        {"flatpak by variable", nullptr, "org.x", "/tmp/.mount_x", {}, "Flatpak"},
        {"flatpak by marker file", nullptr, nullptr, nullptr, {{".flatpak-info", ""}}, "Flatpak"},
        {"empty variables count as unset", "", "", "", {}, "<none>"},
        {"appimage", nullptr, nullptr, "/tmp/.mount_x", {{".dockerenv", ""}}, "AppImage"},
        {"docker", nullptr, nullptr, nullptr, {{".dockerenv", ""}, {"run/.containerenv", ""}}, "Docker"},
        {"podman", nullptr, nullptr, nullptr, {{"run/.containerenv", ""}}, "Podman"},
    };
    for (const Case& c : cases) {
        // All three variables are set or removed in each round, so NoPackagingEnv is not needed
        // and nothing carries over from the previous case.
        ScopedEnv snap("SNAP", c.snap), flatpak("FLATPAK_ID", c.flatpak_id), appdir("APPDIR", c.appdir);
        auto r = collect_files(c.markers);
        const hw::Node& os = *r->children[0];
        EXPECT_EQ(value_of(os, tr("sec.session"), tr("f.packaging")), c.packaging) << c.what;
        // The sandbox note follows the packaging row, and only then.
        const hw::Section* s = section_of(os, tr("sec.session"));
        // Ends the whole test, not just this case, because the next lines would follow the null
        // pointer.
        ASSERT_NE(s, nullptr);
        bool note = !s->items.empty() && s->items.back().name == tr("f.note") &&
                    s->items.back().value == tr("msg.sandbox_note");
        EXPECT_EQ(note, c.packaging != "<none>") << c.what;
    }
}

TEST(CollectOs, SessionRowsFromTheEnvironment) {
    English en;
    NoPackagingEnv clean;
    // These objects must live until after the collection. The seven variables cover a filled, an
    // empty and an unset state; without pinning them, the rows would depend on the desktop the
    // tests run on.
    ScopedEnv a("XDG_CURRENT_DESKTOP", "GNOME"), b("XDG_SESSION_TYPE", "wayland"), c("DESKTOP_SESSION", ""),
        d("DISPLAY", ":0"), e("WAYLAND_DISPLAY", "wayland-0"), f("LANG", "de_DE.UTF-8"), g("SHELL", nullptr);
    TempTree t;
    auto r = collect_at(t.path());
    // An empty variable and an unset one both give no row.
    EXPECT_EQ(lines(*r->children[0], tr("sec.session")),
              (Lines{row("f.desktop", "GNOME"), row("f.session_type", "wayland"), row("f.display", ":0"),
                     row("f.wayland", "wayland-0"), row("f.language", "de_DE.UTF-8")}));
}

TEST(CollectOs, KernelRuntimeAndSecurityEdgeCases) {
    English en;
    NoPackagingEnv clean;
    struct Case {
        const char* what;
        Files files;
        const char* section;
        const char* key;
        std::string value;
    };
    // Each tree holds at most the one file under test. A load line needs its fifth field, the last
    // process number: with four, the load row and the task row are both dropped. Uptime is cut,
    // not rounded, so 59.99 seconds show as 00:00:59, and text that is no number counts as zero
    // instead of dropping the row.
    const Case cases[] = {
        {"one module", {{"proc/modules", "loop 32768 0 - Live 0x0\n"}}, "sec.kernel", "f.modules_loaded", "1"},
        {"no modules", {{"proc/modules", ""}}, "sec.kernel", "f.modules_loaded", "<none>"},
        {"four load fields", {{"proc/loadavg", "0.1 0.2 0.3 1/100\n"}}, "sec.runtime", "f.loadavg", "<none>"},
        {"four load fields, no tasks", {{"proc/loadavg", "0.1 0.2 0.3 1/100\n"}}, "sec.runtime", "f.tasks", "<none>"},
        {"uptime under a day", {{"proc/uptime", "59.99 1.00\n"}}, "sec.runtime", "f.uptime", "00:00:59"},
        {"uptime of nonsense", {{"proc/uptime", "abc\n"}}, "sec.runtime", "f.uptime", "00:00:00"},
        {"btime needs its blank", {{"proc/stat", "btimex 5\n"}}, "sec.runtime", "f.booted_at", "<none>"},
        {"permissive", {{"sys/fs/selinux/enforce", "0\n"}}, "sec.security", "f.selinux", "SELinux: permissive"},
        {"no enforce file", {}, "sec.security", "f.selinux", "<none>"},
        {"apparmor as a file is no framework", {{"sys/kernel/security/apparmor", ""}}, "sec.security", "f.apparmor",
         "<none>"},
        {"nokaslr", {{"proc/cmdline", "ro quiet nokaslr splash\n"}}, "sec.security", "f.kaslr", tr("common.no")},
        {"nokaslr inside a word", {{"proc/cmdline", "x=nokaslr2\n"}}, "sec.security", "f.kaslr", tr("common.no")},
        {"kaslr on", {{"proc/cmdline", "ro quiet kaslr\n"}}, "sec.security", "f.kaslr", tr("common.yes")},
    };
    for (const Case& c : cases) {
        auto r = collect_files(c.files);
        EXPECT_EQ(value_of(*r->children[0], tr(c.section), tr(c.key)), c.value) << c.what;
    }
}

// Checks by node id alone, so no language has to be set.
TEST(CollectOs, CollectionDriverAppendsItLast) {
    NoPackagingEnv clean;
    TempTree t;
    t.mkdir("etc");
    // Declared after the tree, so it is destroyed first and the readers leave the directory before
    // the tree object goes.
    ScopedRoot root(t.path());
    auto tree = hw::collect_all();
    ASSERT_FALSE(tree->children.empty());
    EXPECT_EQ(tree->children.back()->id, "os");
    // An empty machine has sensors (with its status row) but no power node.
    EXPECT_NE(tree->find("sensors"), nullptr);
    EXPECT_EQ(tree->find("power"), nullptr);
}

// ---- this machine's own system information ------------------------------------------

std::string peer_line(const std::vector<std::string>& argv) {
    // Needs the full path of the tool in argv[0]. An empty result means that the tool cannot be
    // run or printed nothing, and callers that can do without it test for that.
    if (::access(argv[0].c_str(), X_OK) != 0) return "";
    return util::trim(run(argv).out);
}

TEST(CollectOsMachine, KernelAndRuntimeMatchUnameGetconfAndDate) {
    English en;
    NoPackagingEnv clean;
    // No ScopedRoot here: the collector reads the real system, the same one the tools report on.
    auto r = std::make_unique<hw::Node>();
    hw::collect_os(*r);
    const hw::Node& os = *r->children[0];
    const std::string kernel = tr("sec.kernel");

    struct Peer {
        const char* key;
        std::string expected;
    };
    const std::string uname = "/usr/bin/uname";
    // Skipping leaves the test at once, so the page size, processor and boot time checks below are
    // not reached either.
    if (::access(uname.c_str(), X_OK) != 0) GTEST_SKIP() << "needs uname";
    // "f.version" in the kernel section is the build text of uname -v. The same label in the
    // distribution section holds VERSION from os-release, so the section passed to value_of
    // matters.
    const Peer peers[] = {
        {"f.name", peer_line({uname, "-s"})},    {"f.release", peer_line({uname, "-r"})},
        {"f.version", peer_line({uname, "-v"})}, {"f.architecture", peer_line({uname, "-m"})},
        {"f.hostname", peer_line({uname, "-n"})},
    };
    for (const Peer& p : peers) EXPECT_EQ(value_of(os, kernel, tr(p.key)), p.expected) << p.key;

    std::string page = peer_line({"/usr/bin/getconf", "PAGESIZE"});
    if (!page.empty()) EXPECT_EQ(value_of(os, kernel, tr("f.page_size")), util::fmt_bytes(util::to_u64(page)));
    std::string cpus = peer_line({"/usr/bin/getconf", "_NPROCESSORS_ONLN"});
    if (!cpus.empty())
        EXPECT_EQ(value_of(os, tr("sec.runtime"), tr("f.processors_online")), util::fmt_int(util::to_u64(cpus)));

    std::string btime;
    for (const std::string& line : util::read_lines("/proc/stat"))
        if (util::starts_with(line, "btime ")) {
            // Skips the six characters of "btime ", leaving the seconds since the epoch. The
            // search stops at the first such line, as the collector is expected to do.
            btime = line.substr(6);
            break;
        }
    // No zone is pinned, so the collector and date must agree in the machine's own zone. The "@"
    // makes date read the number as seconds since the epoch.
    if (!btime.empty() && ::access("/usr/bin/date", X_OK) == 0)
        EXPECT_EQ(value_of(os, tr("sec.runtime"), tr("f.booted_at")),
                  peer_line({"/usr/bin/date", "-d", "@" + btime, "+%Y-%m-%d %H:%M:%S"}));
}

TEST(CollectOsMachine, DistributionMatchesTheShellReadingOsRelease) {
    English en;
    NoPackagingEnv clean;
    if (!util::readable("/etc/os-release")) GTEST_SKIP() << "no /etc/os-release";
    // os-release is shell syntax; the shell's reading of the plain quoted
    // values is the reference.
    RunResult sh = run({"/bin/sh", "-c", ". /etc/os-release && printf '%s\\n' \"$PRETTY_NAME\" \"$ID\" "
                                         "\"$VERSION\" \"$VERSION_ID\" \"$HOME_URL\""});
    // printf repeats its format for each argument, which gives one line per variable and an empty
    // line for an unset one. The positions therefore stay fixed and match the order of the keys
    // below.
    std::vector<std::string> want = util::split(sh.out, '\n');
    // If /etc/os-release cannot be sourced, printf does not run and the list is too short.
    // Stopping here keeps want[i] in range.
    ASSERT_GE(want.size(), 5u);
    auto r = std::make_unique<hw::Node>();
    hw::collect_os(*r);
    const hw::Node& os = *r->children[0];
    const char* keys[] = {"f.name", "f.id", "f.version", "f.version_id", "f.home_url"};
    for (size_t i = 0; i < 5; ++i) {
        std::string mine = value_of(os, tr("sec.distribution"), tr(keys[i]));
        EXPECT_EQ(mine == "<none>" ? "" : mine, want[i]) << keys[i];
    }
    // Holds without PRETTY_NAME too: the shell then gives an empty first line and the summary is
    // empty.
    EXPECT_EQ(os.summary, want[0]);
}

TEST(CollectOsMachine, DockerMarkerIsDetected) {
    English en;
    NoPackagingEnv clean;
    // Flatpak ranks above Docker, so its marker file would change the expected answer. The
    // variables that rank higher are already cleared.
    if (!util::path_exists("/.dockerenv") || util::path_exists("/.flatpak-info"))
        GTEST_SKIP() << "not inside Docker";
    auto r = std::make_unique<hw::Node>();
    hw::collect_os(*r);
    EXPECT_EQ(value_of(*r->children[0], tr("sec.session"), tr("f.packaging")), "Docker");
}

}  // namespace
