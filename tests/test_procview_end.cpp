// Ending a process: exactly one SIGTERM to the process that was shown, none
// to a process that took over its pid, pkexec by absolute paths for another
// user's process, and the shortened command line of the confirmation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "procview_seam.h"

using procview::Ended;

namespace {

// A child that counts the SIGTERMs it gets: one byte into `pipe` for each.
struct Child {
    pid_t pid = -1;
    int counter = -1;  // read end

    explicit Child(bool count_terms) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            static int out;
            out = fds[1];
            if (count_terms) {
                struct sigaction sa {};
                sa.sa_handler = [](int) { (void)!::write(out, "T", 1); };
                ::sigaction(SIGTERM, &sa, nullptr);
            }
            (void)!::write(out, "R", 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        counter = fds[0];
        // The child says when its handler is in place, however long a busy
        // machine keeps it from running.
        char ready = 0;
        if (::read(counter, &ready, 1) != 1 || ready != 'R') ADD_FAILURE() << "the child did not start";
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (counter >= 0) ::close(counter);
    }
    // SIGTERMs seen until none came for `ms`; the first may take up to
    // `first_ms` (a busy machine runs the child's handler late).
    int terms(int ms, int first_ms = -1) const {
        int n = 0;
        pollfd p{counter, POLLIN, 0};
        char buf[16];
        while (::poll(&p, 1, n == 0 && first_ms >= 0 ? first_ms : ms) > 0) {
            const ssize_t got = ::read(counter, buf, sizeof buf);
            if (got <= 0) break;
            n += static_cast<int>(got);
        }
        return n;
    }
    bool alive() const { return ::kill(pid, 0) == 0; }
};

procview::Runner must_not_run() {
    return [](const std::vector<std::string>& argv) {
        ADD_FAILURE() << "pkexec asked for " << argv.back();
        return procview::Spawned{};
    };
}

TEST(EndProcess, OwnProcessGetsExactlyOneTerm) {
    Child c(true);
    ASSERT_GT(c.pid, 0);
    const uint64_t start = procview::start_time(c.pid);
    ASSERT_NE(start, 0u);
    const procview::EndResult r = procview::end_process(c.pid, start, must_not_run());
    EXPECT_EQ(r.how, Ended::Signalled);
    EXPECT_EQ(c.terms(300, 10000), 1);
    EXPECT_TRUE(c.alive());  // it ignores the request: nothing forces it
}

TEST(EndProcess, AnotherStartTimeIsAnotherProcess) {
    Child c(true);
    const uint64_t start = procview::start_time(c.pid);
    for (uint64_t other : {start + 1, start - 1, uint64_t{0}}) {
        const procview::EndResult r = procview::end_process(c.pid, other, must_not_run());
        EXPECT_EQ(r.how, Ended::Gone);
        EXPECT_EQ(r.error, std::strerror(ESRCH));
    }
    EXPECT_EQ(c.terms(200), 0);
    EXPECT_TRUE(c.alive());
}

TEST(EndProcess, EndedProcessIsGone) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    const uint64_t start = procview::start_time(pid);
    ::waitpid(pid, nullptr, 0);
    const procview::EndResult r = procview::end_process(pid, start ? start : 1, must_not_run());
    EXPECT_EQ(r.how, Ended::Gone);
    EXPECT_EQ(r.error, std::strerror(ESRCH));
}

// The target ends while the confirmation is open and the kernel hands its
// pid to a decoy; confirming must leave the decoy alone.
TEST(EndProcess, DecoyWithTheSamePidLives) {
    if (::geteuid() != 0 || ::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
        GTEST_SKIP() << "needs root to choose the next pid";
    for (int attempt = 0; attempt < 20; ++attempt) {
        pid_t target = ::fork();
        if (target == 0) {
            for (;;) ::pause();
        }
        ::usleep(10000);
        const uint64_t start = procview::start_time(target);
        ::kill(target, SIGKILL);
        ::waitpid(target, nullptr, 0);
        // Start times count clock ticks: make sure the decoy's differs.
        ::usleep(30000);
        {
            std::ofstream f("/proc/sys/kernel/ns_last_pid");
            f << target - 1;
        }
        Child decoy(true);
        if (decoy.pid != target) continue;  // another process took the pid first
        ASSERT_NE(procview::start_time(decoy.pid), start);
        const procview::EndResult r = procview::end_process(target, start, must_not_run());
        EXPECT_EQ(r.how, Ended::Gone);
        EXPECT_EQ(decoy.terms(200), 0);
        EXPECT_TRUE(decoy.alive());
        return;
    }
    GTEST_SKIP() << "the pid was always taken by another process";
}

// Run as nobody against a process of root: the kernel refuses, so the
// signal goes through pkexec with exactly this argument vector.
TEST(EndProcess, AnotherUsersProcessGoesThroughPkexec) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Child target(true);
    const uint64_t start = procview::start_time(target.pid);
    struct Case {
        procview::Spawned answer;
        Ended how;
        std::string error;
    };
    const Case cases[] = {
        {{true, ""}, Ended::Signalled, ""},
        {{false, ""}, Ended::Failed, ""},  // authentication refused or kill failed
        {{false, "Failed to execute child process"}, Ended::Failed, "Failed to execute child process"},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t helper = ::fork();
        if (helper == 0) {
            ::close(fds[0]);
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(90);
            std::string report;
            const procview::EndResult r =
                procview::end_process(target.pid, start, [&](const std::vector<std::string>& argv) {
                    for (const auto& a : argv) report += a + "|";
                    return c.answer;
                });
            report += "\n" + std::to_string(static_cast<int>(r.how)) + "\n" + r.error;
            (void)!::write(fds[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(helper, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(got, "/usr/bin/pkexec|/usr/bin/kill|-TERM|--|" + std::to_string(target.pid) + "|\n" +
                           std::to_string(static_cast<int>(c.how)) + "\n" + c.error);
    }
    EXPECT_EQ(target.terms(100), 0);  // the stand-in sent nothing
    EXPECT_TRUE(target.alive());
}

TEST(EndProcess, RunnerReportsExitAndSpawnErrors) {
    EXPECT_TRUE(procview::run_sync({"/bin/true"}).ok);
    const procview::Spawned f = procview::run_sync({"/bin/false"});
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "");
    const procview::Spawned missing = procview::run_sync({"/nonexistent/pkexec", "x"});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error, "");
    // No search of PATH: a bare name is not found even where PATH has it.
    EXPECT_FALSE(procview::run_sync({"true"}).ok);
}

TEST(EndProcess, ConfirmationShortensTheCommandLine) {
    const std::string e = "\xC3\xA9";  // two bytes
    const std::string dots = "\xE2\x80\xA6";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(300, 'a'), std::string(200, 'a') + dots},
        {std::string(200, 'a') + e + "zz", std::string(200, 'a') + dots},   // é at 200 and 201
        {std::string(199, 'a') + e + "zz", std::string(199, 'a') + dots},   // é at 199 and 200
        {"%s%n%d " + std::string(200, 'x'), "%s%n%d " + std::string(193, 'x') + dots},
    };
    for (const auto& c : cases) EXPECT_EQ(procview::shorten_command(c.in), c.out) << c.in.size();
}

}  // namespace
