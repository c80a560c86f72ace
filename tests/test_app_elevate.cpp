// Finding and starting the runners of the privileged collection and of
// ending another user's process, the outcome of one runner, and replacing
// the saved report safely.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_elevate.h"
#include "report.h"
#include "test_support.h"
#include "util.h"

using elevate::Outcome;
using testing_support::TempTree;

namespace {

// The names in a folder, sorted.
std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the permission bits and drops the file type, so the result compares directly with 0644. A
// file that cannot be read by stat gives 0, which no check here expects.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Starts argv through elevate::start and runs the main loop until the
// answer comes; `returned_first` says whether start returned before it.
elevate::Answer answer_of(const std::vector<std::string>& argv, bool* returned_first = nullptr) {
    struct Wait {
        elevate::Answer a;
        bool done = false;
        bool returned = false;
        bool answered_before_return = false;
    } w;
    elevate::start(argv, [&w](const elevate::Answer& a) {
        w.a = a;
        w.done = true;
        w.answered_before_return = !w.returned;
    });
    w.returned = true;
    const gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!w.done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(w.done) << argv[0];
    if (returned_first) *returned_first = !w.answered_before_return;
    return w.a;
}

}  // namespace

// The answer of a child started without waiting: its status, its output
// byte for byte, and what keeps it from being started; no search of PATH.
TEST(StartRunner, AnswersWithStatusAndOutput) {
    bool returned_first = false;
    elevate::Answer a = answer_of({"/bin/sh", "-c", "printf 'V 1\\n\\0x'; printf oops >&2; exit 3"}, &returned_first);
    EXPECT_TRUE(returned_first) << "start waited for the child";
    EXPECT_TRUE(a.spawned);
    EXPECT_TRUE(a.exited);
    EXPECT_EQ(a.status, 3);
    EXPECT_EQ(a.out, std::string("V 1\n\0x", 6));
    EXPECT_EQ(a.err, "oops");

    a = answer_of({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(a.spawned);
    EXPECT_FALSE(a.exited);

    for (const char* missing : {"/nonexistent/pkexec", "true"}) {
        a = answer_of({missing});
        EXPECT_FALSE(a.spawned) << missing;
        EXPECT_NE(a.err, "") << missing;
    }
}

// pkexec and sudo at their fixed places first; where those hold nothing
// runnable, the absolute path the search path gives (in a child with its
// own mount namespace, non-runnable files laid over the fixed places;
// needs root).
TEST(StartRunner, FindsRunnersAtFixedPlacesThenOnThePath) {
    TempTree t;
    t.write("wrappers/pkexec", "#!/bin/sh\n");
    t.write("wrappers/sudo", "#!/bin/sh\n");
    t.write("blank", "");
    for (const char* f : {"wrappers/pkexec", "wrappers/sudo"})
        ::chmod((t.path() + "/" + f).c_str(), 0755);
    const std::string wrappers = t.path() + "/wrappers";

    if (::access("/usr/bin/pkexec", X_OK) == 0 && ::access("/usr/bin/sudo", X_OK) == 0) {
        testing_support::ScopedEnv path("PATH", wrappers.c_str());
        const auto runners = elevate::find_runners();
        ASSERT_EQ(runners.size(), 2u);
        EXPECT_EQ(runners[0].path, "/usr/bin/pkexec");
        EXPECT_EQ(runners[0].extra, "");
        EXPECT_EQ(runners[1].path, "/usr/bin/sudo");
        EXPECT_EQ(runners[1].extra, "-n");
        EXPECT_EQ(elevate::runner_argv(runners[1], {"/k", "--root-collect"}),
                  (std::vector<std::string>{"/usr/bin/sudo", "-n", "/k", "--root-collect"}));
    }

    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount";
    const std::string blank = t.path() + "/blank";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        for (const char* fixed : {"/usr/bin/pkexec", "/bin/pkexec", "/usr/bin/sudo", "/bin/sudo"})
            if (::access(fixed, F_OK) == 0 && mount(blank.c_str(), fixed, nullptr, MS_BIND, nullptr) != 0) _exit(77);
        ::setenv("PATH", ("/nonexistent:" + wrappers).c_str(), 1);
        const auto runners = elevate::find_runners();
        if (runners.size() != 2) _exit(1);
        if (runners[0].path != wrappers + "/pkexec" || !runners[0].extra.empty()) _exit(2);
        if (runners[1].path != wrappers + "/sudo" || runners[1].extra != "-n") _exit(3);
        ::setenv("PATH", "/nonexistent", 1);
        _exit(elevate::find_runners().empty() ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not two runners, 2: pkexec, 3: sudo, 4: found without a place";
}

// Each row is one way a runner can end, with status -1 where there was no normal exit. Exit 0 is
// not enough: without accepted text the next runner gets its turn. Exit 1 is final when the runner
// gave a reason, either through the exchange or as error text; error text of blanks alone counts
// as none, so " \n" leads to TryNext.
TEST(ElevationOutcome, EachRunnerAnswerHasItsOwnOutcome) {
    struct Case {
        const char* what;
        bool spawned, exited;
        int status;
        bool accepted, exchange;
        const char* err;
        Outcome want;
    };
    const Case cases[] = {
        {"not runnable", false, false, -1, false, false, "Failed to execute", Outcome::TryNext},
        {"accepted text", true, true, 0, true, true, "", Outcome::Accepted},
        {"prompt dismissed", true, true, 126, false, false, "", Outcome::Cancelled},
        // pkexec's 127 covers no authority, no agent, not authorised: the
        // next runner may still answer, whatever pkexec printed.
        {"no polkit authority", true, true, 127, false, false, "Error getting authority", Outcome::TryNext},
        {"sudo needs a password", true, true, 1, false, false, "sudo: a password is required\n", Outcome::Failed},
        {"the child found nothing", true, true, 1, false, true, "", Outcome::Failed},
        {"garbage with exit 0", true, true, 0, false, false, "", Outcome::TryNext},
        {"killed by a signal", true, false, -1, false, false, "", Outcome::TryNext},
        {"blank error text only", true, true, 1, false, false, " \n", Outcome::TryNext},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elevate::classify(c.spawned, c.exited, c.status, c.accepted, c.exchange, c.err), c.want) << c.what;
}

TEST(WindowSave, WritesTheWholeTextWithTheModeOfItsContent) {
    TempTree t;
    const std::string path = t.path() + "/KestrovaReport.txt";
    const mode_t old_mask = umask(022);
    t.write("KestrovaReport.txt", "an older and much longer report\n");
    ASSERT_TRUE(report::write_file(path, "plain report\n", false));
    EXPECT_EQ(util::read_file_raw(path), "plain report\n");
    EXPECT_EQ(mode_of(path), 0644u);
    ASSERT_TRUE(report::write_file(path, "with serial numbers\n", true));
    EXPECT_EQ(util::read_file_raw(path), "with serial numbers\n");
    EXPECT_EQ(mode_of(path), 0600u);
    umask(old_mask);
    // Only the report is left in the folder: no temporary file.
    EXPECT_EQ(list(t.path()), std::vector<std::string>{"KestrovaReport.txt"});
}

TEST(WindowSave, AMissingFolderFails) {
    TempTree t;
    EXPECT_FALSE(report::write_file(t.path() + "/missing/report.txt", "x", false));
}

// A full disk: the write fails, the old report stays whole and no temporary
// file is left (in a child with a private 8 KiB tmpfs; needs root).
TEST(WindowSave, AFullDiskLeavesTheOldFileIntact) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount";
    TempTree t;
    const std::string dir = t.path();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", dir.c_str(), "tmpfs", 0, "size=8k") != 0)
            _exit(77);
        { std::ofstream(dir + "/report.txt") << "old report\n"; }
        { std::ofstream(dir + "/filler") << std::string(4000, 'x'); }
        const bool ok = report::write_file(dir + "/report.txt", std::string(64 * 1024, 'r'), false);
        const bool intact = util::read_file_raw(dir + "/report.txt") == "old report\n";
        const auto left = list(dir);
        _exit(ok ? 1 : !intact ? 2 : left.size() != 2 ? 3 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: old file damaged, 3: temporary file left";
}
