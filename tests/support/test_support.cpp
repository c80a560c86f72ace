/*
 * Backs the tests with a throwaway world: temporary folders, changed environment variables and
 * number separators, child processes, and checks on what the file readers open. The scoped types
 * change process-wide or on-disk state in their constructors and undo it in their destructors, so
 * nested ones must end in reverse order. Running a program goes through one fork, exec and poll
 * loop, which unpacking a sample uses too. A separate forked child reports signals through a pipe,
 * one byte each.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include "end_process.h"
#include "i18n.h"
#include "util.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

std::string fixture(const std::string& rel) { return std::string(KESTROVA_FIXTURES) + "/" + rel; }

std::string shared_data(const std::string& rel) {
    std::string p = std::string(KESTROVA_SHARED_DATA) + "/" + rel;
    return std::filesystem::exists(p) ? p : "";
}

std::string program() { return KESTROVA_BINARY; }

// Commas are dropped as group separators, so the number needs "." as its decimal sign. The factor
// grows by 1024 per unit passed: "1,024 KiB" becomes 1024 and "KiB", matches at the second unit
// and gives 1024 * 1024 = 1048576.
double bytes_shown(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    const auto w = util::split_blanks(text);
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double f = 1;
    for (const char* u : UNITS) {
        if (w.size() >= 2 && w[1] == u) return std::stod(w[0]) * f;
        f *= 1024;
    }
    return -1.0;
}

std::string unpack_sample(const std::string& tarball, const TempTree& into) {
    const RunResult x = run({"/usr/bin/tar", "xjf", tarball, "-C", into.path()});
    EXPECT_EQ(x.status, 0) << tarball << ": " << x.err;
    if (x.status != 0) return "";
    const std::string file = std::filesystem::path(tarball).filename().string();
    // Cuts at the first ".tar", so "box.tar.bz2" gives the folder "box".
    return into.path() + "/" + file.substr(0, file.find(".tar"));
}

std::map<std::string, int> expect_each_file_read_once(const std::function<void()>& fn) {
    std::vector<std::string> log;
    struct Recording {
        explicit Recording(std::vector<std::string>* l) { util::seam::set_read_log(l); }
        ~Recording() { util::seam::set_read_log(nullptr); }
    };
    {
        // The inner scope detaches the log before the counting below, and also when `fn` throws,
        // so the readers never keep a pointer to a dead vector.
        Recording rec(&log);
        fn();
    }
    std::map<std::string, int> count;
    for (const auto& path : log) ++count[path];
    for (const auto& [path, n] : count) EXPECT_EQ(n, 1) << path << " read " << n << " times";
    return count;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied at once, because setenv may invalidate the pointer getenv returned. An unset variable
    // leaves m_old empty, which differs from one set to "" and makes the destructor unset it
    // again.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else ::unsetenv(m_name.c_str());
}

EnglishNumbers::EnglishNumbers(const char* decimal, const char* group) {
    I18n::instance().set_language("en");
    util::set_number_format(decimal, group);
}

// Fixed values, not ones saved by the constructor: the end of an inner object also ends the
// separators of an outer one.
EnglishNumbers::~EnglishNumbers() { util::set_number_format(",", "."); }

TempTree::TempTree() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kestrova-test-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    m_path = p ? p : "/tmp";
}

TempTree::~TempTree() {
    std::error_code ec;
    // When mkdtemp failed, the path is /tmp itself, which must not be deleted. The error code
    // keeps remove_all from throwing out of a destructor.
    if (m_path != "/tmp") std::filesystem::remove_all(m_path, ec);
}

void TempTree::write(const std::string& rel, const std::string& content) {
    std::filesystem::path p = std::filesystem::path(m_path) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

void TempTree::mkdir(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(m_path) / rel);
}

void TempTree::link(const std::string& rel, const std::string& target) {
    std::filesystem::path p = std::filesystem::path(m_path) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::error_code ec;
    // create_symlink fails on an existing name, so an older entry goes first; for a link this
    // removes the link, not its target.
    std::filesystem::remove(p, ec);
    std::filesystem::create_symlink(target, p);
}

void TempTree::write_all(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& f : files) write(f.first, f.second);
}

// When a pipe can't be made, the result keeps its defaults: status -1, signal 0 and no output.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& input, int timeout_s) {
    RunResult r;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& kv : env) {
        std::string name = kv.substr(0, kv.find('='));
        // Matching "NAME=" with the equals sign keeps "PATH" from also removing "PATH_X=...". As
        // the old entry goes first, the last of several entries for one name wins.
        std::erase_if(envs, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
        if (kv.find('=') != std::string::npos) envs.push_back(kv);
    }
    // These arrays point into `argv` and `envs`, so neither may change until the fork.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = ::fork();
    // The dup2 copies lose close-on-exec while the original pipe ends keep it, so the program
    // inherits just its three standard streams. A failed execve shows up as status 127.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty()) {
        ssize_t w = ::write(in[1], input.data(), input.size());
        (void)w;
    }
    ::close(in[1]);

    time_t deadline = ::time(nullptr) + timeout_s;
    bool out_open = true, err_open = true;
    // Runs until both streams reach their end, not until the child exits: a descendant holding one
    // open keeps this waiting up to the deadline. Reading both together keeps a child from
    // blocking on a full pipe.
    while (out_open || err_open) {
        // poll skips a negative descriptor and reports no events for it, so a finished stream no
        // longer wakes the loop.
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        int left = static_cast<int>(deadline - ::time(nullptr));
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, left * 1000) < 0 && errno != EINTR) break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // After a timeout kill the status stays -1 and the signal is SIGKILL, with the output read so
    // far kept.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    return r;
}

TermCounter::TermCounter() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Static, because a signal handler must be a lambda without captures and still reach the
        // descriptor.
        static int out;
        out = fds[1];
        struct sigaction sa {};
        sa.sa_handler = [](int) { (void)!::write(out, "T", 1); };
        ::sigaction(SIGTERM, &sa, nullptr);
        (void)!::write(out, "R", 1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    counter = fds[0];
    // The child says when its handler is in place, however long a busy
    // machine keeps it from running.
    char ready = 0;
    // The parent has closed its write end, so a child that dies early gives end of file here
    // instead of a hang.
    if (::read(counter, &ready, 1) != 1 || ready != 'R') ADD_FAILURE() << "the child did not start";
    start = end_process::start_time(pid);
}

TermCounter::~TermCounter() {
    // The check matters: kill with pid -1 would signal every process the user may signal.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (counter >= 0) ::close(counter);
}

int TermCounter::terms(int ms, int first_ms) const {
    int n = 0;
    pollfd p{counter, POLLIN, 0};
    char buf[16];
    // With ms 200 and first_ms 5000, the first byte may take 5 seconds, and each later wait is 200
    // ms. Bytes read are used up, so the next call counts only new ones.
    while (::poll(&p, 1, n == 0 && first_ms >= 0 ? first_ms : ms) > 0) {
        const ssize_t got = ::read(counter, buf, sizeof buf);
        if (got <= 0) break;
        n += static_cast<int>(got);
    }
    return n;
}

bool TermCounter::alive() const { return ::kill(pid, 0) == 0; }

}  // namespace testing_support
