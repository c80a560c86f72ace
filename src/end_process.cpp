#include "end_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include "util.h"

namespace end_process {

namespace {

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int send_sigterm(int pidfd) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Digits only, with no leading zero unless the text is "0"; the value
// within `limit`.
bool parse_decimal(const std::string& text, uint64_t limit, uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (digit > limit || v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

// The kernel's limit for pids (/proc/sys/kernel/pid_max); INT_MAX when it
// cannot be read.
int pid_limit() {
    const uint64_t v = util::to_u64(util::trim(util::read_file("/proc/sys/kernel/pid_max")), 0);
    return v >= 1 && v <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(v) : INT_MAX;
}

}  // namespace

namespace {

// False when the process's stat cannot be read or holds no start time.
bool read_start(int pid, uint64_t& start) {
    const std::string text = util::read_file_raw("/proc/" + std::to_string(pid) + "/stat");
    // The name runs to the last ")" and may hold blanks; field 3 follows it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    size_t pos = close + 2;
    for (int field = 3; field < 22; ++field) {
        pos = text.find(' ', pos);
        if (pos == std::string::npos) return false;
        ++pos;
    }
    const size_t end = text.find_first_of(" \n", pos);
    return parse_decimal(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos), UINT64_MAX,
                         start);
}

// The process the caller named: it has that start time, read just now. A
// start time that cannot be read confirms nothing, even where the caller
// asked for 0 (which a process of the first tick after boot may have).
bool same_process(int pid, uint64_t start) {
    uint64_t now = 0;
    return read_start(pid, now) && now == start;
}

}  // namespace

// The process list reads its start time through this too (procview::start_time).
uint64_t start_time(int pid) {
    uint64_t start = 0;
    return read_start(pid, start) ? start : 0;
}

int signal_if_same(int pid, uint64_t start) {
    if (pid < 1) return ESRCH;
    const int fd = open_pidfd(pid);
    if (fd >= 0) {
        // The pidfd holds whatever process had the pid when it was opened;
        // the start time read after that says whether it is still ours.
        if (!same_process(pid, start)) {
            ::close(fd);
            return ESRCH;
        }
        const int rc = send_sigterm(fd);
        const int err = rc == 0 ? 0 : errno;
        ::close(fd);
        if (err != ENOSYS) return err;
    } else if (errno == ESRCH) {
        return ESRCH;
    }
    // Kernels before 5.3: the start time checked right before kill leaves
    // the smallest window the interface allows.
    if (!same_process(pid, start)) return ESRCH;
    return ::kill(pid, SIGTERM) == 0 ? 0 : errno;
}

bool parse_pid(const std::string& text, int pid_max, int& pid) {
    uint64_t v = 0;
    if (pid_max < 1 || !parse_decimal(text, static_cast<uint64_t>(pid_max), v) || v < 1) return false;
    pid = static_cast<int>(v);
    return true;
}

bool parse_start(const std::string& text, uint64_t& start) { return parse_decimal(text, UINT64_MAX, start); }

int run(int argc, char** argv) {
    // Exactly the mode word, the pid and the start time: the window never
    // writes anything else, so anything else is not the window's request.
    int pid = 0;
    uint64_t start = 0;
    if (argc != 4 || std::strcmp(argv[1], MODE) != 0 || !parse_pid(argv[2], pid_limit(), pid) ||
        !parse_start(argv[3], start))
        return EXIT_BAD_ARGUMENTS;
    const int err = signal_if_same(pid, start);
    if (err == 0) return EXIT_SIGNALLED;
    if (err == ESRCH) return EXIT_GONE;
    return EXIT_NOT_ALLOWED;
}

}  // namespace end_process
