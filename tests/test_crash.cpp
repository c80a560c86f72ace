// The crash handler for real: child processes install it and crash. This
// binary is also its own stand-in prompt: started with "-c" as its first
// argument (the way the handler starts the shell), it records its arguments
// and open descriptors next to the crash file and exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "crash_handler.h"
#include "crash_handler_seam.h"
#include "product.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::TempTree;

namespace {

// Serves as both user and group id. run_child switches to it when the tests run as root, and the
// fixtures give it ownership of the files the child must be able to write.
const uid_t NOBODY = 65534;
const char FILE_NAME[] = "Kestrova_crash.txt";

// ---- the stand-in prompt ----------------------------------------------------------

int stand_in_prompt(int argc, char** argv) {
    // Everything is gathered in memory first. Opening the output file before the descriptor scan
    // would add a descriptor of our own to the list.
    std::string log;
    for (int fd = 0; fd < 1024; ++fd) {
        // F_GETFD fails on a closed number, so this finds the open descriptors without changing
        // them.
        if (fcntl(fd, F_GETFD) == -1) continue;
        char target[4096] = "";
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminator and returns -1 on failure, so the string below is built from
        // the returned count, with zero bytes for a failure.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        log += "fd " + std::to_string(fd) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        // Records end in NUL because an argument, such as the script text, may itself contain
        // newlines but never a NUL. ReportAndPromptPerSignal splits on the same byte.
        log += '\0';
    }
    for (int i = 0; i < argc; ++i) {
        log += std::string("arg ") + argv[i];
        log += '\0';
    }
    // argv[4] is the crash file path, after the program, "-c", the script text and the shell's $0.
    // With fewer arguments there is no place to write the log.
    if (argc < 5) return 1;
    // The temporary stream is flushed and closed at the end of this statement, so the log is
    // complete before the process exits and run_child sees it gone.
    std::ofstream(std::string(argv[4]) + ".prompt", std::ios::binary) << log;
    return 0;
}

// ---- running a crashing child -----------------------------------------------------

enum class Who { User, Root, EffectiveDiffers };

// Describes one child for run_child. An empty shell calls CrashHandler::install, "exec" installs
// nothing because crash will replace the process image, and other text is the path of the program
// to start as the shell.
struct Child {
    std::string dir;                 // working folder of the child
    // Applied in order, so a later entry wins over an earlier one for the same name.
    std::vector<std::string> env;    // "NAME=value" sets, "NAME" removes
    Who who = Who::User;
    std::string shell;               // "" → the program's own install
    // Runs last in the child and must not return. If it does, the child exits with 99 and
    // run_child reports a failure.
    std::function<void()> crash;
};

// signal stays 0 when the child exited normally or was not reaped before the deadline, so check
// in_time first.
struct Outcome {
    bool in_time = false;
    int signal = 0;
};

// Runs the child and, after it, whatever prompt it left behind (this
// process is their subreaper), each within the deadline.
Outcome run_child(const Child& c, int timeout_s = 20) {
    Outcome o;
    const pid_t pid = fork();
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first. The kill
        // after a timeout relies on it.
        setpgid(0, 0);
        // The descriptor is deliberately not closed after dup2, nor marked close-on-exec, so it is
        // still open when the handler starts the prompt. The descriptor check in
        // ReportAndPromptPerSignal would notice it.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // Each setup failure has its own exit status: 98 for the folder, 97 for the ids, 96 for a
        // failed exec and 99 for a crash that returned. The parent prints the status when the
        // child exits instead of dying by a signal.
        if (chdir(c.dir.c_str()) != 0) _exit(98);
        for (const std::string& kv : c.env) {
            // Only the first equals sign separates name and value, so "A=b=c" sets A to "b=c".
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) unsetenv(kv.c_str());
            else setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
        // A zero limit keeps the deliberate crashes from leaving core files in the working folder.
        struct rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (getuid() == 0 && c.who == Who::User) {
            // Supplementary groups and the group id go first, since after setuid the process no
            // longer has the privilege to change them.
            if (setgroups(0, nullptr) || setgid(NOBODY) || setuid(NOBODY)) _exit(97);
        } else if (c.who == Who::EffectiveDiffers) {
            // Real id nobody, effective and saved id root: the state of a set-user-ID program
            // started by an ordinary user. Setting this up needs root.
            if (setresuid(NOBODY, 0, 0)) _exit(97);
        }
        // Installed after the environment and the ids are final, so the handler sees the same
        // state as in a program started that way.
        if (c.shell.empty()) CrashHandler::install();
        else if (c.shell != "exec") crash_seam::install_with_shell(c.shell.c_str());
        c.crash();
        _exit(99);
    }
    setpgid(pid, pid);
    // One deadline covers the crash and the prompt together. time() counts whole seconds, so the
    // real limit can be up to a second shorter.
    const time_t deadline = time(nullptr) + timeout_s;
    int st = 0;
    bool done = false;
    while (!done && time(nullptr) < deadline) {
        // Waits for any child, since an orphaned prompt is handed to this process as subreaper. A
        // pid other than the child's is such an orphan; it is reaped and the loop goes on at once.
        const pid_t r = waitpid(-1, &st, WNOHANG);
        if (r == pid) {
            o.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            EXPECT_FALSE(WIFEXITED(st)) << "exited with " << WEXITSTATUS(st);
        } else if (r < 0 && errno == ECHILD) {
            // No children are left, neither the crashed one nor a prompt, so files they wrote can
            // now be read without a race.
            done = true;
        } else if (r == 0) {
            usleep(5000);
        }
    }
    o.in_time = done;
    if (!done) {
        // The negative pid addresses the whole process group, including descendants that stayed in
        // it. The blocking loop then reaps them, so that the next run_child does not collect
        // leftovers of this one.
        kill(-pid, SIGKILL);
        while (waitpid(-1, &st, 0) > 0) {
        }
    }
    return o;
}

void do_abort() { abort(); }
void do_segfault() {
    volatile int* p = nullptr;
    *p = 1;
}
// Delivers the signal without a faulting instruction. A handler that merely returned would let
// execution continue here and end in exit status 99, so the expected signal also shows that the
// process really died of it.
void do_raise(int sig) { raise(sig); }
// A damaged heap in a process with a second thread: the allocator holds its
// arena lock when it finds the damage and aborts.
void do_heap_corruption() {
    // The thread only has to exist, because glibc may skip arena locking in a single-threaded
    // process. The short sleep gives it time to start.
    std::thread([] { pause(); }).detach();
    usleep(10000);
    // 2000 bytes lies above glibc's default per-thread cache and fast bin sizes, so the frees
    // reach the arena code that takes the lock. The volatile pointers keep the allocations from
    // being optimised away.
    char* volatile a = static_cast<char*>(malloc(2000));
    // Keeps the first block away from the top of the heap, so that freeing it does not merge it
    // into the top chunk.
    char* volatile guard = static_cast<char*>(malloc(2000));
    free(a);
    // The second free of the same block is the damage the allocator detects and aborts on.
    free(a);
    (void)guard;
}

// ---- reading the results ------------------------------------------------------------

std::string read(const std::string& path) {
    // A file that cannot be opened gives an empty string, so a missing file shows up as a failed
    // comparison rather than an exception.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Empty pieces between separators are kept, but nothing is added after a final separator:
// "a\n\nb\n" gives "a", "" and "b". The line counts in expect_report_lines depend on both.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Asked of the running kernel, which the child shares, so the report has to show exactly the same
// values.
std::string system_line() {
    struct utsname u {};
    uname(&u);
    return std::string("System: ") + u.sysname + " " + u.release + " " + u.machine;
}

// The local times from `from` to `to` in the report's format, under `tz`.
std::vector<std::string> times_between(time_t from, time_t to, const char* tz) {
    const char* old = getenv("TZ");
    // Copied because setenv may invalidate the text getenv returned. Afterwards the old pointer
    // serves only to tell an unset TZ from an empty one.
    const std::string saved = old ? old : "";
    if (tz) setenv("TZ", tz, 1);
    // localtime_r need not reread TZ by itself, so tzset is called after the change and again
    // after the restore.
    tzset();
    std::vector<std::string> out;
    // Both ends are included: from 100 to 102 gives three strings. The caller thus accepts any
    // second in which the report could have been written.
    for (time_t t = from; t <= to; ++t) {
        struct tm tm {};
        localtime_r(&t, &tm);
        char buf[64];
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        out.push_back(buf);
    }
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    return out;
}

// The lines that vary with the signal and the environment. The other header lines are fixed, taken
// from uname, or checked by pattern.
struct Expected {
    std::string signal_line;
    std::string desktop_line;
    std::string snap_line;
};

// Checks lines 1 to 10 of a crash report; returns its time text.
std::string expect_report_lines(const std::string& text, const Expected& e) {
    const std::vector<std::string> lines = split(text, '\n');
    EXPECT_GE(lines.size(), 12u) << text;
    // EXPECT_GE does not stop the function, so this return protects the indexing below. Twelve is
    // the minimum: nine header lines, one frame, a blank line and the end line.
    if (lines.size() < 12) return "";
    EXPECT_EQ(lines[0], "=== Kestrova Crash Report ===");
    EXPECT_EQ(lines[1], "Version: 1.0");
    EXPECT_EQ(lines[2], e.signal_line);
    // Only the form is checked here. The value is returned so that the caller can compare it with
    // the time span of its run.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("Time: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"))) << lines[3];
    EXPECT_EQ(lines[4], system_line());
    EXPECT_EQ(lines[5], e.desktop_line);
    EXPECT_EQ(lines[6], e.snap_line);
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Backtrace:");
    // Nine lines come before the frames and two after. With 12 lines there is one frame, at index
    // 9, followed by the blank line at 10 and the end line at 11.
    const size_t frames = lines.size() - 11;
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 32u);
    for (size_t i = 9; i < 9 + frames; ++i) EXPECT_NE(lines[i].find("[0x"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "=== End Report ===");
    // split drops the final newline, so its presence has to be checked on the raw text.
    EXPECT_EQ(text.back(), '\n');
    // Skips the six characters of "Time: ".
    return lines[3].substr(6);
}

// A temporary folder the child (running as nobody when we are root) owns.
struct CrashDir {
    TempTree tree;
    std::string stand_in;
    CrashDir() {
        // Under root the child runs as nobody, which must be able to enter this folder, use it as
        // working folder and create the report in it.
        chmod(tree.path().c_str(), 0755);
        // ASSERT macros return from the function and cannot be used in a constructor, so the
        // failure is added by hand.
        if (getuid() == 0 && chown(tree.path().c_str(), NOBODY, NOBODY) != 0) ADD_FAILURE() << "chown";
        // This very binary, or a copy of it where the child's user could
        // not reach the build folder.
        stand_in = fs::canonical("/proc/self/exe").string();
        if (!others_can_run(stand_in)) {
            stand_in = tree.path() + "/prompt";
            fs::copy_file("/proc/self/exe", stand_in);
            chmod(stand_in.c_str(), 0755);
        }
    }
    // Looks at the permission bits for others only, whoever owns the path. A false result merely
    // costs an extra copy of the binary.
    static bool others_can_run(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH) || !(st.st_mode & S_IROTH)) return false;
        // Each folder above the file needs the search bit as well. For /a/b/prog this checks /a/b
        // and /a, and stops at the root folder without checking it.
        for (fs::path dir = fs::path(path).parent_path(); !dir.empty() && dir != dir.root_path();
             dir = dir.parent_path()) {
            if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        }
        return true;
    }
    std::string path() const { return tree.path(); }
    // Holds for tests that set XDG_RUNTIME_DIR to the tree itself; the mail test uses a subfolder
    // and builds its own path.
    std::string crash_file() const { return path() + "/" + FILE_NAME; }
};

// The dialog texts in the order in which the shell receives them, as arguments 5, 6 and 7.
struct Language {
    const char* title;
    const char* send;
    const char* cancel;
};
// The escapes are the UTF-8 bytes of one umlaut. A hex escape runs on while hex digits follow, and
// here the letter n ends it.
const Language GERMAN = {"Kestrova - K\xC3\xB6nnen Sie beschreiben, wann der Fehler aufgetreten ist?",
                         "Absturzbericht senden", "Nicht senden"};
const Language ENGLISH = {"Kestrova - Can you describe when the error occurred?", "Send crash report",
                          "Don't send"};

// ---- tests ----------------------------------------------------------------------------

TEST(CrashHandler, ReportAndPromptPerSignal) {
    struct Case {
        const char* what;
        std::function<void()> crash;
        int signal;
        std::vector<std::string> env;
        const char* tz;
        Expected expected;
        Language language;
    };
    // Names without an equals sign are removed by run_child, so the desktop, locale and time zone
    // of whoever runs the tests do not reach the report.
    const std::vector<std::string> clean = {"XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "SNAP_VERSION",
                                            "LANG", "LC_ALL", "LANGUAGE", "TZ"};
    // tz repeats the TZ value in env, so that times_between formats in the child's zone. POSIX
    // offsets count westwards: XYZ-05:30 is 5:30 ahead of UTC and ABC+03 is three hours behind.
    // The language cases expect LANGUAGE=de to win over an en_US locale, while fr:de under C.UTF-8
    // stays English.
    const std::vector<Case> cases = {
        {"abort", do_abort, SIGABRT,
         {"XDG_CURRENT_DESKTOP=GNOME", "LANG=en_US.UTF-8", "LANGUAGE=de"}, nullptr,
         {"Signal: SIGABRT (Abort) (6)", "Desktop: GNOME (unknown)", "Snap: no"}, GERMAN},
        {"segfault", do_segfault, SIGSEGV,
         {"XDG_SESSION_TYPE=wayland", "SNAP_VERSION=1.0", "LANG=de_DE.UTF-8", "TZ=XYZ-05:30"}, "XYZ-05:30",
         {"Signal: SIGSEGV (Segmentation fault) (11)", "Desktop: unknown (wayland)", "Snap: yes (v1.0)"}, GERMAN},
        {"abort inside the allocator", do_heap_corruption, SIGABRT,
         {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=x11", "LC_ALL=de_AT.UTF-8"}, nullptr,
         {"Signal: SIGABRT (Abort) (6)", "Desktop: KDE (x11)", "Snap: no"}, GERMAN},
        {"floating point", [] { do_raise(SIGFPE); }, SIGFPE, {"LANG=C.UTF-8", "LANGUAGE=fr:de"}, nullptr,
         {"Signal: SIGFPE (Floating point exception) (8)", "Desktop: unknown (unknown)", "Snap: no"}, ENGLISH},
        {"bus error", [] { do_raise(SIGBUS); }, SIGBUS, {"TZ=ABC+03"}, "ABC+03",
         {"Signal: SIGBUS (Bus error) (7)", "Desktop: unknown (unknown)", "Snap: no"}, ENGLISH},
        {"illegal instruction", [] { do_raise(SIGILL); }, SIGILL, {}, nullptr,
         {"Signal: SIGILL (Illegal instruction) (4)", "Desktop: unknown (unknown)", "Snap: no"}, ENGLISH},
        {"trap", [] { do_raise(SIGTRAP); }, SIGTRAP, {}, nullptr,
         {"Signal: SIGTRAP (Trap \xE2\x80\x94 usually a fatal GLib/GTK error) (5)", "Desktop: unknown (unknown)",
          "Snap: no"},
         ENGLISH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrashDir dir;
        Child child;
        child.dir = dir.path();
        child.env = clean;
        child.env.push_back("XDG_RUNTIME_DIR=" + dir.path());
        // Must follow the removals, because run_child applies the entries in order and a later
        // removal would undo a case's value.
        child.env.insert(child.env.end(), c.env.begin(), c.env.end());
        child.shell = dir.stand_in;
        child.crash = c.crash;

        // The two readings enclose the whole run, so the time in the report must be one of the
        // seconds between them.
        const time_t before = time(nullptr);
        const Outcome o = run_child(child, 10);
        const time_t after = time(nullptr);
        ASSERT_TRUE(o.in_time) << "the crash did not end within seconds";
        EXPECT_EQ(o.signal, c.signal);

        struct stat st {};
        // lstat does not follow links, so a symlink at the path would fail the regular file check.
        ASSERT_EQ(lstat(dir.crash_file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string when = expect_report_lines(read(dir.crash_file()), c.expected);
        const std::vector<std::string> times = times_between(before, after, c.tz);
        EXPECT_NE(std::find(times.begin(), times.end(), when), times.end()) << when;

        // The prompt: the shell's arguments, each value on its own.
        std::vector<std::string> args, fds;
        for (const std::string& rec : split(read(dir.crash_file() + ".prompt"), '\0')) {
            if (rec.rfind("arg ", 0) == 0) args.push_back(rec.substr(4));
            if (rec.rfind("fd ", 0) == 0) fds.push_back(rec.substr(3));
        }
        // An assertion, because the indexing below needs it. The ten are the program, "-c", the
        // script, "bash" as $0, and the six values $1 to $6.
        ASSERT_EQ(args.size(), 10u);
        EXPECT_EQ(args[1], "-c");
        EXPECT_EQ(args[3], "bash");
        EXPECT_EQ(args[4], dir.crash_file());
        EXPECT_EQ(args[5], c.language.title);
        EXPECT_EQ(args[6], c.language.send);
        EXPECT_EQ(args[7], c.language.cancel);
        // Cuts out the signal name without its number. In "Signal: SIGABRT (Abort) (6)" the last "
        // (" is at 23, so 15 characters from position 8 give "SIGABRT (Abort)".
        const std::string name = c.expected.signal_line.substr(8, c.expected.signal_line.rfind(" (") - 8);
        EXPECT_EQ(args[8], "Kestrova Crash: " + name + " - " + when);
        EXPECT_EQ(args[9], SUPPORT_ADDRESS);
        // Values must arrive as positional parameters, which the shell does not parse as code. A
        // path inside the script text would mean it had been spliced in.
        EXPECT_EQ(args[2].find(dir.path()), std::string::npos) << "a value in the shell text";
        // Exactly the three standard descriptors may be open, so nothing the crashed program had
        // open is passed on to the prompt.
        EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
    }
}

TEST(CrashHandler, NoFileAndNoPromptWhereItCannotBeSafe) {
    struct Case {
        const char* what;
        Who who;
        std::function<void(const CrashDir&)> prepare;
        std::function<void(const CrashDir&)> check;
        bool needs_root = false;  // to set the case up
        // Appended to XDG_RUNTIME_DIR, to point the child at a folder that does not exist.
        std::string runtime_dir_suffix = "";
    };
    // lchown changes the link itself, not its target. The link then belongs to the child's user,
    // so a foreign owner cannot be the reason for refusing it.
    auto owned_by_child = [](const std::string& p) {
        if (getuid() == 0 && lchown(p.c_str(), NOBODY, NOBODY) != 0) ADD_FAILURE() << "lchown " << p;
    };
    // prepare runs before the child starts and check after it has ended. The file of another user
    // is made writable for everyone, so its mode alone would not prevent the write; ownership has
    // to.
    const std::vector<Case> cases = {
        {"a symlink at the crash path is left alone", Who::User,
         [&](const CrashDir& d) {
             std::ofstream(d.path() + "/victim") << "keep";
             fs::create_symlink(d.path() + "/victim", d.crash_file());
             owned_by_child(d.crash_file());
         },
         [](const CrashDir& d) {
             EXPECT_TRUE(fs::is_symlink(d.crash_file()));
             EXPECT_EQ(fs::read_symlink(d.crash_file()), d.path() + "/victim");
             EXPECT_EQ(read(d.path() + "/victim"), "keep");
         }},
        {"a dangling symlink does not create its target", Who::User,
         [&](const CrashDir& d) {
             fs::create_symlink(d.path() + "/elsewhere", d.crash_file());
             owned_by_child(d.crash_file());
         },
         [](const CrashDir& d) {
             EXPECT_TRUE(fs::is_symlink(d.crash_file()));
             EXPECT_FALSE(fs::exists(d.path() + "/elsewhere"));
         }},
        {"a second name of another file is not written through", Who::User,
         [&](const CrashDir& d) {
             std::ofstream(d.path() + "/other") << "keep";
             owned_by_child(d.path() + "/other");
             fs::create_hard_link(d.path() + "/other", d.crash_file());
         },
         [](const CrashDir& d) { EXPECT_EQ(read(d.path() + "/other"), "keep"); }, true},
        {"a file of another user is not written", Who::User,
         [&](const CrashDir& d) {
             std::ofstream(d.crash_file()) << "keep";
             chmod(d.crash_file().c_str(), 0666);
         },
         [](const CrashDir& d) { EXPECT_EQ(read(d.crash_file()), "keep"); }, true},
        {"a missing folder", Who::User, [](const CrashDir&) {},
         [](const CrashDir& d) { EXPECT_FALSE(fs::exists(d.path() + "/missing")); }, false, "/missing"},
        {"run as root", Who::Root, [](const CrashDir&) {},
         [](const CrashDir& d) { EXPECT_FALSE(fs::exists(d.crash_file())); }, true},
        {"effective and real user differ", Who::EffectiveDiffers, [](const CrashDir&) {},
         [](const CrashDir& d) { EXPECT_FALSE(fs::exists(d.crash_file())); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && getuid() != 0) continue;
        CrashDir dir;
        c.prepare(dir);
        Child child;
        child.dir = dir.path();
        child.env = {"XDG_RUNTIME_DIR=" + dir.path() + c.runtime_dir_suffix};
        child.who = c.who;
        child.shell = dir.stand_in;
        child.crash = do_abort;
        const Outcome o = run_child(child, 10);
        ASSERT_TRUE(o.in_time);
        // Refusing to write must not change how the process dies: the original signal still has to
        // end it.
        EXPECT_EQ(o.signal, SIGABRT);
        c.check(dir);
        EXPECT_FALSE(fs::exists(dir.crash_file() + ".prompt")) << "a prompt was started";
    }
}

TEST(CrashHandler, ExistingReportOfTheUserIsReplaced) {
    CrashDir dir;
    // Longer than a new report is meant to be, so old text left behind would follow the end line
    // and fail expect_report_lines. The looser mode set next shows that an existing file is also
    // tightened to 0600.
    std::ofstream(dir.crash_file()) << std::string(10000, 'x');
    chmod(dir.crash_file().c_str(), 0644);
    if (getuid() == 0) ASSERT_EQ(chown(dir.crash_file().c_str(), NOBODY, NOBODY), 0);
    Child child;
    child.dir = dir.path();
    child.env = {"XDG_RUNTIME_DIR=" + dir.path(), "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "SNAP_VERSION"};
    child.shell = dir.stand_in;
    child.crash = do_abort;
    ASSERT_TRUE(run_child(child, 10).in_time);
    expect_report_lines(read(dir.crash_file()),
                        {"Signal: SIGABRT (Abort) (6)", "Desktop: unknown (unknown)", "Snap: no"});
    struct stat st {};
    ASSERT_EQ(stat(dir.crash_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(dir.crash_file() + ".prompt"));
}

TEST(CrashHandler, WithoutRuntimeFolderTheReportGoesToTmp) {
    const std::string path = std::string("/tmp/") + FILE_NAME;
    // Without root, a file already there may be someone's real report, so the test gives way
    // instead of deleting it.
    if (fs::exists(path) && getuid() != 0) GTEST_SKIP() << path << " belongs to someone";
    std::error_code ec;
    // The error_code overload does not throw, so it does not matter if the file is absent.
    fs::remove(path, ec);
    fs::remove(path + ".prompt", ec);
    CrashDir dir;
    Child child;
    child.dir = dir.path();
    // A bare name removes the variable, which is what sends the report to /tmp.
    child.env = {"XDG_RUNTIME_DIR"};
    child.shell = dir.stand_in;
    child.crash = do_segfault;
    const Outcome o = run_child(child, 10);
    ASSERT_TRUE(o.in_time);
    EXPECT_EQ(o.signal, SIGSEGV);
    const std::string text = read(path);
    // Searching backwards from position 0 makes this a prefix test. The rest is not compared,
    // because this child inherits the desktop variables of the test run.
    EXPECT_EQ(text.rfind("=== Kestrova Crash Report ===\n", 0), 0u) << text;
    EXPECT_TRUE(fs::exists(path + ".prompt"));
    fs::remove(path, ec);
    fs::remove(path + ".prompt", ec);
}

// ---- the real prompt, with stand-ins for the dialog and the mail program --------------

std::string percent_encoded(const std::string& s) {
    // Keeps ASCII letters, digits and "_.-~/", the set Python's urllib.parse.quote leaves alone by
    // default. Other bytes become two upper-case hex digits, so a space (0x20) gives %20.
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, as isalnum and the table index below
    // require. A multi-byte UTF-8 character is encoded byte by byte.
    for (unsigned char c : s) {
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else if (std::strchr("_.-~/", c) && c) out += static_cast<char>(c);
        else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

TEST(CrashHandler, PromptAppendsTheDescriptionAndMailsTheFile) {
    if (access("/bin/bash", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs /bin/bash and /usr/bin/python3";
    struct Case {
        const char* what;
        const char* zenity;  // script of the stand-in dialog; nullptr: no dialog program
        bool mailed;
    };
    // The same text the confirming dialog prints. Quotes, a command substitution and an ampersand
    // have to reach both the report and the mail unchanged.
    const std::string typed = "It froze when I opened the USB view; it's \"odd\" $(touch pwned) & more";
    const std::vector<Case> cases = {
        {"confirmed", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/zenity.args\"\n"
                      "printf '%s\\n' 'It froze when I opened the USB view; it'\\''s \"odd\" $(touch pwned) & more'\n",
         true},
        {"declined", "exit 1\n", false},
        {"no dialog program", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrashDir dir;
        // A runtime folder whose name the shell would misread if it were spliced into its text.
        const std::string runtime = dir.path() + "/it's a \"dir\" $(touch pwned) `touch pwned2`";
        const std::string bin = dir.path() + "/bin";
        fs::create_directories(runtime);
        fs::create_directories(bin);
        auto script = [&](const std::string& name, const std::string& body) {
            std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body;
            chmod((bin + "/" + name).c_str(), 0755);
        };
        if (c.zenity) script("zenity", c.zenity);
        // printf adds no newline, so the recorded address can be compared exactly.
        script("xdg-open", "printf '%s' \"$1\" > \"$(dirname \"$0\")/mailto\"\n");
        // Only these programs are found: a dialog program of the system
        // must not open on the test display.
        fs::create_symlink("/usr/bin/python3", bin + "/python3");
        fs::create_symlink("/usr/bin/dirname", bin + "/dirname");
        if (getuid() == 0) {
            // The scripts run as nobody and must be able to write into these folders. The
            // existence check covers the case without a dialog program.
            for (const auto& p : {runtime, bin, bin + "/xdg-open", bin + "/zenity"})
                if (fs::exists(p)) EXPECT_EQ(chown(p.c_str(), NOBODY, NOBODY), 0);
        }

        Child child;
        child.dir = dir.path();
        child.env = {"XDG_RUNTIME_DIR=" + runtime, "PATH=" + bin, "LANG=C.UTF-8", "LANGUAGE", "LC_ALL",
                     "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "SNAP_VERSION", "DISPLAY", "WAYLAND_DISPLAY"};
        child.crash = do_abort;  // the program's own install: the real shell and script
        const Outcome o = run_child(child, 30);
        ASSERT_TRUE(o.in_time) << "the prompt did not finish";
        EXPECT_EQ(o.signal, SIGABRT);

        const std::string file = runtime + "/" + FILE_NAME;
        const std::string text = read(file);
        // Cut after the end line, 19 characters with its newline, because expect_report_lines
        // wants that line last and a description may follow. If it is absent, npos + 19 wraps to
        // 18 and the short text fails the line count.
        const std::string when =
            expect_report_lines(text.substr(0, text.find("=== End Report ===\n") + 19),
                                {"Signal: SIGABRT (Abort) (6)", "Desktop: unknown (unknown)", "Snap: no"});
        EXPECT_FALSE(fs::exists(dir.path() + "/pwned"));
        EXPECT_FALSE(fs::exists(dir.path() + "/pwned2"));
        if (!c.mailed) {
            // Without a confirmed description the report must still end at its end line, with
            // nothing appended.
            EXPECT_TRUE(text.size() >= 19 && text.compare(text.size() - 19, 19, "=== End Report ===\n") == 0) << text;
            EXPECT_FALSE(fs::exists(bin + "/mailto"));
            continue;
        }
        const std::string tail = "=== End Report ===\n\nUser description:\n" + typed + "\n";
        EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
        EXPECT_EQ(read(bin + "/zenity.args"),
                  "--text-info\n--editable\n--width=500\n--height=250\n--title=" + std::string(ENGLISH.title) +
                      "\n--ok-label=" + ENGLISH.send + "\n--cancel-label=" + ENGLISH.cancel + "\n");
        const std::string subject = "Kestrova Crash: SIGABRT (Abort) - " + when;
        // The body is the file after the description was appended, so this also shows that the
        // mail is composed after that step.
        EXPECT_EQ(read(bin + "/mailto"), std::string("mailto:") + SUPPORT_ADDRESS + "?subject=" +
                                             percent_encoded(subject) + "&body=" + percent_encoded(text));
    }
}

// A copy of this binary, started as nobody with secure execution (setgid
// to root's group, or a file capability), installs the handler and aborts.
// The ids alone looked ordinary there for the capability, and the handler
// wrote its file into the folder the user chose and started the prompt.
TEST(CrashHandler, SecureExecutionInstallsNoHandler) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to give a copy setgid or a capability";
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> mark;  // false: cannot be set up here
        bool secure;
    };
    // The first case is the control: it shows that a copy started this way does write a report, so
    // the absence of one in the other cases means something.
    const Case cases[] = {
        {"an ordinary copy writes its report", [](const std::string&) { return true; }, false},
        {"setgid", [](const std::string& p) { return chown(p.c_str(), 0, 0) == 0 && chmod(p.c_str(), 02755) == 0; },
         true},
        {"a file capability",
         [](const std::string& p) {
             vfs_cap_data cap {};
             // The effective flag makes the kernel raise the permitted capabilities at exec.
             // data[0] holds capabilities 0 to 31, so CAP_NET_BIND_SERVICE, number 10, is the bit
             // 0x400.
             cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
             cap.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
             return setxattr(p.c_str(), "security.capability", &cap, sizeof cap, 0) == 0;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrashDir dir;
        const std::string copy = dir.path() + "/secure-copy";
        fs::copy_file("/proc/self/exe", copy);
        chmod(copy.c_str(), 0755);
        // Marked after copying and chmod, since writing to a file drops its capability and a plain
        // 0755 would clear the setgid bit. The setgid case likewise does its chown before its
        // chmod.
        if (!c.mark(copy)) {
            ADD_FAILURE() << "cannot mark the copy: " << std::strerror(errno);
            continue;
        }
        const std::string stand_in = dir.path() + "/prompt";
        fs::copy_file("/proc/self/exe", stand_in);
        chmod(stand_in.c_str(), 0755);
        Child child;
        child.dir = dir.path();
        child.env = {"XDG_RUNTIME_DIR=" + dir.path()};
        child.shell = "exec";  // run_child execs `copy` instead of installing here
        child.crash = [&] {
            // exec keeps the pid, the working folder and the environment, so run_child still sees
            // the copy's signal and the copy writes its "secure" note into this folder.
            execl(copy.c_str(), copy.c_str(), "--secure-crash", stand_in.c_str(), static_cast<char*>(nullptr));
            _exit(96);
        };
        const Outcome o = run_child(child, 10);
        ASSERT_TRUE(o.in_time);
        EXPECT_EQ(o.signal, SIGABRT);
        const std::string secure = read(dir.path() + "/secure");
        // A file system mounted nosuid ignores both marks. The copy then runs as an ordinary
        // program, and the case would prove nothing.
        if (c.secure && secure != "1") GTEST_SKIP() << "no secure execution from " << dir.path() << " (nosuid?)";
        EXPECT_EQ(secure, c.secure ? "1" : "0");
        EXPECT_EQ(fs::exists(dir.crash_file()), !c.secure);
        EXPECT_EQ(fs::exists(dir.crash_file() + ".prompt"), !c.secure);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before GoogleTest starts. Otherwise a prompt started by the handler would run the
    // whole test suite again and crash further children.
    if (argc > 1 && std::strcmp(argv[1], "-c") == 0) return stand_in_prompt(argc, argv);
    // The copy of SecureExecutionInstallsNoHandler: it notes whether the
    // kernel gave it secure execution, then crashes with the handler.
    if (argc > 2 && std::strcmp(argv[1], "--secure-crash") == 0) {
        // The relative name lands in the working folder run_child chose. The note is written
        // before the crash, so it exists even when no handler is installed.
        std::ofstream("secure") << (getauxval(AT_SECURE) ? "1" : "0");
        crash_seam::install_with_shell(argv[2]);
        abort();
    }
    // Prompts outlive the crashed children; they are reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
