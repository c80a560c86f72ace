// Ending a process: exactly one SIGTERM to the process that was shown, none
// to a process that took over its pid, another user's process handed to the
// privileged mode, what a runner's answer to that mode means, and the
// shortened command line of the confirmation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "procview_seam.h"
#include "test_support.h"

using procview::Ended;
using testing_support::TermCounter;

namespace {

TEST(EndProcess, OwnProcessGetsExactlyOneTerm) {
    TermCounter c;
    ASSERT_GT(c.pid, 0);
    const uint64_t start = c.start;
    ASSERT_NE(start, 0u);
    const procview::EndResult r = procview::end_directly(c.pid, start);
    EXPECT_EQ(r.how, Ended::Signalled);
    EXPECT_EQ(c.terms(300, 10000), 1);
    EXPECT_TRUE(c.alive());  // it ignores the request: nothing forces it
}

TEST(EndProcess, AnotherStartTimeIsAnotherProcess) {
    TermCounter c;
    const uint64_t start = c.start;
    for (uint64_t other : {start + 1, start - 1, uint64_t{0}}) {
        const procview::EndResult r = procview::end_directly(c.pid, other);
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
    const procview::EndResult r = procview::end_directly(pid, start ? start : 1);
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
        TermCounter decoy;
        if (decoy.pid != target) continue;  // another process took the pid first
        ASSERT_NE(procview::start_time(decoy.pid), start);
        const procview::EndResult r = procview::end_directly(target, start);
        EXPECT_EQ(r.how, Ended::Gone);
        EXPECT_EQ(decoy.terms(200), 0);
        EXPECT_TRUE(decoy.alive());
        return;
    }
    GTEST_SKIP() << "the pid was always taken by another process";
}

// Run as nobody against a process of root: the kernel refuses, and the
// request is left to the privileged mode; nothing is signalled here.
TEST(EndProcess, AnotherUsersProcessNeedsRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TermCounter target;
    const uint64_t start = target.start;
    pid_t helper = ::fork();
    if (helper == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(90);
        const procview::EndResult r = procview::end_directly(target.pid, start);
        ::_exit(r.how == Ended::NeedsRights && r.error.empty() ? 0 : 10 + static_cast<int>(r.how));
    }
    int status = 0;
    ::waitpid(helper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the outcome it got instead";
    EXPECT_EQ(target.terms(100), 0);
    EXPECT_TRUE(target.alive());
}

TEST(EndProcess, ThePrivilegedModeGetsExactlyThePidAndTheStartTime) {
    EXPECT_EQ(procview::end_args("/opt/k/kestrova", 4123, 98765),
              (std::vector<std::string>{"/opt/k/kestrova", "--end-process", "4123", "98765"}));
    EXPECT_EQ(procview::end_args("/k", 1, 0), (std::vector<std::string>{"/k", "--end-process", "1", "0"}));
}

// Each answer of a runner to the privileged mode: the mode's own statuses,
// pkexec's and sudo's, and when the next runner is to be asked.
TEST(EndProcess, EachRunnerAnswerHasItsMeaning) {
    const std::string eperm = std::strerror(EPERM);
    const std::string esrch = std::strerror(ESRCH);
    struct Case {
        const char* what;
        bool spawned, exited;
        int status;
        const char* err;
        bool try_next;
        Ended how;
        std::string error;
    };
    const Case cases[] = {
        {"signalled", true, true, 0, "", false, Ended::Signalled, ""},
        {"gone or replaced meanwhile", true, true, 3, "", false, Ended::Gone, esrch},
        {"the kernel refused root too", true, true, 4, "", false, Ended::Failed, eperm},
        {"refused arguments", true, true, 2, "", false, Ended::Failed, ""},
        {"prompt dismissed", true, true, 126, "", false, Ended::Failed, ""},
        {"pkexec without authority", true, true, 127, "Error getting authority\n", true, Ended::Failed,
         "Error getting authority"},
        {"sudo needs a password", true, true, 1, "sudo: a password is required\n", false, Ended::Failed,
         "sudo: a password is required"},
        {"not runnable", false, false, -1, "Failed to execute child process", true, Ended::Failed,
         "Failed to execute child process"},
        {"killed by a signal", true, false, -1, "", true, Ended::Failed, ""},
        {"an exit of nobody's, silent", true, true, 1, " \n", true, Ended::Failed, ""},
        {"a message that is no UTF-8", true, true, 1, "bad \xFF byte", false, Ended::Failed, "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        const procview::Verdict v = procview::judge_end_answer(c.spawned, c.exited, c.status, c.err);
        EXPECT_EQ(v.try_next, c.try_next) << c.what;
        EXPECT_EQ(v.result.how, c.how) << c.what;
        EXPECT_EQ(v.result.error, c.error) << c.what;
    }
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
