// The crash handler runs in signal context, perhaps while the crashing
// thread holds a lock of the C library (inside the allocator when the heap
// was damaged). So everything it needs is prepared by install: the file
// path, the fixed lines, the prompt's texts, argument vector and
// environment. The handler itself formats into fixed buffers, writes with
// open/write, and starts the prompt with a raw clone (no fork handlers, so
// no allocator lock) followed by execve.
#include "crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "crash_handler_seam.h"
#include "product.h"

extern char** environ;

namespace {

const int SIGNALS[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP};

// The prompt, run as `bash -c SCRIPT bash FILE TITLE SEND CANCEL SUBJECT
// ADDRESS`. Its text never changes: every value arrives as a positional
// parameter and goes on to each program as an argument of its own.
const char PROMPT_SCRIPT[] = R"sh(file=$1 title=$2 send=$3 cancel=$4 subject=$5 address=$6
text=$(zenity --text-info --editable --width=500 --height=250 --title="$title" --ok-label="$send" --cancel-label="$cancel" 2>/dev/null) || exit 0
[ -f "$file" ] && [ ! -L "$file" ] || exit 0
printf '\nUser description:\n%s\n' "$text" >> "$file"
body=$(python3 -c 'import sys, urllib.parse; sys.stdout.write(urllib.parse.quote(open(sys.argv[1], encoding="utf-8", errors="replace").read()))' "$file" 2>/dev/null)
subj=$(python3 -c 'import sys, urllib.parse; sys.stdout.write(urllib.parse.quote(sys.argv[1]))' "$subject" 2>/dev/null)
xdg-open "mailto:$address?subject=$subj&body=$body" 2>/dev/null
exit 0
)sh";

// Everything the handler uses, made by install. The texts live on the heap
// and are never freed, so they outlast the static destructors at exit.
struct Prepared {
    bool enabled;
    const char* path;       // the crash file
    const char* head;       // the title and version lines
    const char* env_lines;  // the desktop and snap lines
    const char* shell;      // the prompt's interpreter
    char** envp;            // the prompt's environment
    char* argv[11];         // the prompt's argument vector
    int max_fd;             // bound of the descriptor sweep without close_range
};

Prepared g_prep;
volatile sig_atomic_t g_in_handler = 0;
// Filled by the handler; g_prep.argv points at it.
char g_subject[512];

// The handler's own stack: a stack overflow leaves none to run it on.
constexpr size_t ALT_STACK_BYTES = 64 * 1024;
alignas(16) char g_alt_stack[ALT_STACK_BYTES];

// The local time's offset from UTC, kept current by a thread of its own:
// the handler may not ask the time-zone functions (they lock and may read
// files). `offset` holds until `switch_at` (a UTC second), `next` from then
// on, so a change of daylight-saving time between two refreshes is taken
// at its very second. `seq` is odd while the values are being changed.
struct LocalOffset {
    std::atomic<unsigned> seq{0};
    std::atomic<long> offset{0};
    std::atomic<long> next{0};
    std::atomic<long long> switch_at{0};
};
LocalOffset g_offset;
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<long long>::is_always_lock_free);

const char* signalName(int sig) {
    switch (sig) {
    case SIGILL:
        return "SIGILL (Illegal instruction)";
    case SIGTRAP:
        return "SIGTRAP (Trap \xE2\x80\x94 usually a fatal GLib/GTK error)";
    case SIGABRT:
        return "SIGABRT (Abort)";
    case SIGBUS:
        return "SIGBUS (Bus error)";
    case SIGFPE:
        return "SIGFPE (Floating point exception)";
    case SIGSEGV:
        return "SIGSEGV (Segmentation fault)";
    default:
        return "Unknown signal";
    }
}

// ---- preparation (ordinary context) -------------------------------------------

char* keep(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A copy of the environment as it is now.
char** snapshot_environment() {
    size_t n = 0;
    while (environ && environ[n]) ++n;
    char** envp = new char*[n + 1];
    for (size_t i = 0; i < n; ++i) envp[i] = keep(environ[i]);
    envp[n] = nullptr;
    return envp;
}

const char* env_value(char** envp, const char* name) {
    const size_t len = std::strlen(name);
    for (char** e = envp; *e; ++e)
        if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') return *e + len + 1;
    return nullptr;
}

std::string crashFilePath(char** envp) {
    const char* dir = env_value(envp, "XDG_RUNTIME_DIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/Kestrova_crash.txt";
}

bool isGerman(char** envp) {
    for (const char* name : {"LANG", "LC_ALL", "LANGUAGE"}) {
        const char* v = env_value(envp, name);
        if (v && std::strncmp(v, "de", 2) == 0) return true;
    }
    return false;
}

void prepare(const char* shell) {
    Prepared& p = g_prep;
    p.envp = snapshot_environment();
    p.shell = keep(shell);
    p.path = keep(crashFilePath(p.envp));

    p.head = keep(std::string("=== ") + PRODUCT_NAME + " Crash Report ===\nVersion: " + APP_VERSION + "\n");
    const char* desktop = env_value(p.envp, "XDG_CURRENT_DESKTOP");
    const char* session = env_value(p.envp, "XDG_SESSION_TYPE");
    const char* snap = env_value(p.envp, "SNAP_VERSION");
    std::string env_lines = std::string("Desktop: ") + (desktop ? desktop : "unknown") + " (" +
                            (session ? session : "unknown") + ")\n";
    env_lines += snap ? std::string("Snap: yes (v") + snap + ")\n" : std::string("Snap: no\n");
    p.env_lines = keep(env_lines);

    const bool german = isGerman(p.envp);
    const std::string win_title =
        std::string(PRODUCT_NAME) +
        (german ? " - K\xC3\xB6nnen Sie beschreiben, wann der Fehler aufgetreten ist?"
                : " - Can you describe when the error occurred?");
    const char* btn_send = german ? "Absturzbericht senden" : "Send crash report";
    const char* btn_cancel = german ? "Nicht senden" : "Don't send";

    char** a = p.argv;
    a[0] = keep("bash");
    a[1] = keep("-c");
    a[2] = keep(PROMPT_SCRIPT);
    a[3] = keep("bash");
    a[4] = const_cast<char*>(p.path);
    a[5] = keep(win_title);
    a[6] = keep(btn_send);
    a[7] = keep(btn_cancel);
    a[8] = g_subject;
    a[9] = keep(SUPPORT_ADDRESS);
    a[10] = nullptr;

    struct rlimit rl {};
    p.max_fd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        p.max_fd = static_cast<int>(rl.rlim_cur < 65536 ? rl.rlim_cur : 65536);
}

long offset_at(time_t t) {
    struct tm local {};
    return localtime_r(&t, &local) ? local.tm_gmtoff : 0;
}

// How far ahead each refresh looks for the next change of the offset, and
// in what steps: far beyond the refresh interval, so that a refresher held
// up on a loaded machine still has the change ready.
constexpr time_t LOOKAHEAD_S = 2 * 86400;
constexpr time_t LOOKAHEAD_STEP_S = 3600;
constexpr unsigned REFRESH_S = 60;

void refresh_offset() {
    tzset();  // picks up a changed /etc/localtime
    const time_t now = time(nullptr);
    const long offset = offset_at(now);
    long next = offset;
    long long switch_at = static_cast<long long>(now) + LOOKAHEAD_S;
    for (time_t t = now + LOOKAHEAD_STEP_S; t <= now + LOOKAHEAD_S; t += LOOKAHEAD_STEP_S) {
        if (offset_at(t) == offset) continue;
        // The first second with the new offset, between the last step
        // that had the old one and this one.
        time_t lo = t - LOOKAHEAD_STEP_S, hi = t;
        while (hi - lo > 1) {
            const time_t mid = lo + (hi - lo) / 2;
            if (offset_at(mid) == offset) lo = mid;
            else hi = mid;
        }
        next = offset_at(hi);
        switch_at = hi;
        break;
    }
    g_offset.seq.fetch_add(1);
    g_offset.offset.store(offset);
    g_offset.next.store(next);
    g_offset.switch_at.store(switch_at);
    g_offset.seq.fetch_add(1);
}

// Refreshes the offset for the life of the process. Only the crash signals
// (raised on the faulting thread itself) reach it; every other signal stays
// with the threads that expect it.
void start_offset_refresher() {
    sigset_t all, old;
    sigfillset(&all);
    for (int s : SIGNALS) sigdelset(&all, s);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread([] {
            for (;;) {
                sleep(REFRESH_S);
                refresh_offset();
            }
        }).detach();
    } catch (...) {
        // Without a thread the offset of the start stays in use.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---- signal context: fixed buffers and system calls only ---------------------------

// The offset for the UTC second `t`, from the values of the last refresh.
long offset_for(long long t) {
    long offset = 0, next = 0;
    long long switch_at = 0;
    // A refresh under way ends in microseconds; the refresher itself
    // crashing in the middle of one still gets an answer.
    for (int tries = 0; tries < 1000; ++tries) {
        const unsigned before = g_offset.seq.load();
        offset = g_offset.offset.load();
        next = g_offset.next.load();
        switch_at = g_offset.switch_at.load();
        if (before % 2 == 0 && g_offset.seq.load() == before) break;
    }
    return t >= switch_at ? next : offset;
}

struct Buffer {
    char data[4096];
    size_t len = 0;

    void add(const char* s) {
        while (*s && len < sizeof data) data[len++] = *s++;
    }
    void add_number(long v, int min_digits = 1) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && n < 20);
        while (n < min_digits && n < 20) digits[n++] = '0';
        if (negative && len < sizeof data) data[len++] = '-';
        while (n > 0 && len < sizeof data) data[len++] = digits[--n];
    }
};

void write_all(int fd, const char* s, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// The local time as "%Y-%m-%d %H:%M:%S", from the clock and the offset kept
// by the refresher (localtime_r may lock).
void local_time_text(char* out, size_t size) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long utc = static_cast<long long>(ts.tv_sec);
    const long long t = utc + offset_for(utc);
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    Buffer b;
    b.add_number(static_cast<long>(year), 4);
    b.add("-");
    b.add_number(static_cast<long>(month), 2);
    b.add("-");
    b.add_number(static_cast<long>(day), 2);
    b.add(" ");
    b.add_number(static_cast<long>(secs / 3600), 2);
    b.add(":");
    b.add_number(static_cast<long>(secs / 60 % 60), 2);
    b.add(":");
    b.add_number(static_cast<long>(secs % 60), 2);
    const size_t n = b.len < size - 1 ? b.len : size - 1;
    std::memcpy(out, b.data, n);
    out[n] = '\0';
}

// Opens the crash file without ever following a link: a new file is
// created 0600; an existing one is reused only when it is a regular file
// of this user with no other name, and then emptied.
int open_crash_file() {
    int fd = open(g_prep.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = open(g_prep.path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || st.st_nlink != 1 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    fchmod(fd, 0600);
    return fd;
}

// The prompt process: descriptors 0 to 2 on /dev/null, nothing else open,
// no signal blocked, then the shell.
[[noreturn]] void start_prompt() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(0);
    for (int fd = 0; fd < 3; ++fd)
        if (fd != null) dup2(null, fd);
    if (null > 2) close(null);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
        for (int fd = 3; fd < g_prep.max_fd; ++fd) close(fd);
    execve(g_prep.shell, g_prep.argv, g_prep.envp);
    _exit(0);
}

void crashHandler(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // A second fault of another kind while the report is being written
    // ends the process without a second report.
    if (g_in_handler || !g_prep.enabled) {
        raise(sig);
        return;
    }
    g_in_handler = 1;

    const int fd = open_crash_file();
    if (fd < 0) {
        raise(sig);
        return;
    }

    char when[64];
    local_time_text(when, sizeof when);
    const char* name = signalName(sig);

    Buffer b;
    b.add(g_prep.head);
    b.add("Signal: ");
    b.add(name);
    b.add(" (");
    b.add_number(sig);
    b.add(")\nTime: ");
    b.add(when);
    b.add("\n");
    struct utsname u {};
    if (uname(&u) == 0) {
        b.add("System: ");
        b.add(u.sysname);
        b.add(" ");
        b.add(u.release);
        b.add(" ");
        b.add(u.machine);
        b.add("\n");
    }
    b.add(g_prep.env_lines);
    b.add("\nBacktrace:\n");
    write_all(fd, b.data, b.len);

    void* frames[32];
    const int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, fd);

    static const char END[] = "\n=== End Report ===\n";
    write_all(fd, END, sizeof END - 1);
    close(fd);

    Buffer s;
    s.add(PRODUCT_NAME);
    s.add(" Crash: ");
    s.add(name);
    s.add(" - ");
    s.add(when);
    const size_t len = s.len < sizeof g_subject - 1 ? s.len : sizeof g_subject - 1;
    std::memcpy(g_subject, s.data, len);
    g_subject[len] = '\0';

    // A plain clone: fork() would run the fork handlers, which take the
    // allocator's locks.
    const long pid = syscall(SYS_clone, SIGCHLD, 0L, 0L, 0L, 0L);
    if (pid == 0) start_prompt();
    raise(sig);
}

void install_with(const char* shell) {
    // The privileged child and anything run as root write no file into a
    // folder a user may have prepared, and start no dialog; nor does a run
    // with secure execution (setgid, file capabilities), whose environment
    // the user chose while its rights are not the user's.
    if (getuid() == 0 || geteuid() != getuid() || getegid() != getgid() || getauxval(AT_SECURE) != 0) return;
    prepare(shell);
    refresh_offset();
    start_offset_refresher();
    // backtrace loads its unwinder on first use; that must not happen in
    // the handler.
    void* frames[2];
    backtrace(frames, 2);
    g_prep.enabled = true;

    // A stack overflow leaves no room on the thread's own stack: the
    // handler runs on one of its own. That stack serves this (the main)
    // thread only; an overflow on another thread finds no room for the
    // handler.
    stack_t alt {};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    const bool on_alt_stack = sigaltstack(&alt, nullptr) == 0;

    struct sigaction sa {};
    sa.sa_handler = crashHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | (on_alt_stack ? SA_ONSTACK : 0);
    for (int s : SIGNALS) sigaction(s, &sa, nullptr);
}

}  // namespace

void CrashHandler::install() { install_with("/bin/bash"); }

namespace crash_seam {
void install_with_shell(const char* shell) { install_with(shell); }
}  // namespace crash_seam
