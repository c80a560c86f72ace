// Sampling the process list on /proc trees written the way the kernel lays
// them out, and on the real /proc beside ps.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "procview.h"
#include "procview_seam.h"
#include "test_support.h"
#include "util.h"

using namespace testing_support;
using Proc = ProcessSampler::Proc;

namespace {

constexpr uint64_t PF_KTHREAD = 0x00200000;
constexpr int64_t SECOND = 1000000;

struct Task {
    int pid;
    std::string comm;  // raw bytes, as the kernel writes them
    uint64_t ticks = 0;
    uint64_t start = 1000;
    uint64_t flags = 0x400000;
    std::string cmdline;  // NUL-separated
    uid_t uid = 1000;
    uint64_t rss_pages = 10;
    uint64_t arg_start = 0, arg_end = 0;  // 0: hidden, as for a process the reader may not trace
    int threads = 1;
};

std::string stat_line(const Task& t) {
    // 52 fields as Linux 6.x writes them; utime carries the ticks.
    std::ostringstream s;
    s << t.pid << " (" << t.comm << ") S 1 " << t.pid << " " << t.pid << " 0 -1 " << t.flags
      << " 100 0 0 0 " << t.ticks << " 0 0 0 20 0 " << t.threads << " 0 " << t.start
      << " 1000000 " << t.rss_pages << " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 "
      << t.arg_start << " " << t.arg_end << " 0 0 0\n";
    return s.str();
}

void write_task(TempTree& tree, const Task& t) {
    const std::string dir = "proc/" + std::to_string(t.pid) + "/";
    tree.write(dir + "stat", stat_line(t));
    tree.write(dir + "statm", "5000 " + std::to_string(t.rss_pages) + " 300 10 0 400 0\n");
    tree.write(dir + "cmdline", t.cmdline);
    tree.write(dir + "status", "Name:\t" + t.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
                                   std::to_string(t.pid) + "\nUid:\t" + std::to_string(t.uid) + "\t" +
                                   std::to_string(t.uid) + "\t0\t0\nGid:\t0\t0\t0\t0\n");
}

// One pass over `tree` at time `now`.
const std::map<int, Proc>& pass(ProcessSampler& s, TempTree& tree, int64_t now) {
    ScopedRoot root(tree.path());
    EXPECT_TRUE(s.sample(now));
    return s.procs();
}

TEST(ProcStat, FieldsAfterTheLastParenthesis) {
    struct Case {
        std::string line;
        bool ok;
        std::string name;
        uint64_t ticks, start, flags;
        int ppid;
        uint64_t arg_start, arg_end;
    };
    Task t{7, "a (b) c"};
    t.ticks = 42;
    t.start = 99;
    t.arg_start = 140737488347000;
    t.arg_end = 140737488347040;
    const Case cases[] = {
        {stat_line(t), true, "a (b) c", 42, 99, 0x400000, 1, 140737488347000, 140737488347040},
        // Kernels before 3.5 end the line earlier.
        {"7 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n", true, "x", 11 + 12, 19, 6, 1, 0, 0},
        {"7 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n", false},  // no start time
        {"7 x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n", false},
        {"7 (x S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n", false},
        {"7 )x( S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n", false},
        {"7 (x)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        procview::StatLine st;
        ASSERT_EQ(procview::parse_stat(c.line, st), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(st.name, c.name);
        EXPECT_EQ(st.state, "S");
        EXPECT_EQ(st.ppid, c.ppid);
        EXPECT_EQ(st.ticks, c.ticks) << c.line;
        EXPECT_EQ(st.start, c.start) << c.line;
        EXPECT_EQ(st.flags, c.flags) << c.line;
        EXPECT_EQ(st.arg_start, c.arg_start) << c.line;
        EXPECT_EQ(st.arg_end, c.arg_end) << c.line;
    }
}

TEST(ProcStat, PrintableText) {
    const std::pair<std::string, std::string> cases[] = {
        {"bash", "bash"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        // The kernel cuts names at 15 bytes, also inside a character.
        {"abcdefghijklmn\xC3", "abcdefghijklmn\xEF\xBF\xBD"},
        {"a\tb\nc\x1B[31m\x7F\x01", "a b c\xEF\xBF\xBD[31m\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"x\xC2\x85y", "x\xEF\xBF\xBDy"},  // C1 control NEL
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(procview::printable(in), out) << in;
}

TEST(ProcSampler, RecordsFromTheTree) {
    TempTree tree;
    write_task(tree, {1, "systemd", 0, 5, 0x400100, std::string("/sbin/init\0splash\0", 18), 0, 3000});
    write_task(tree, {2, "kthreadd", 0, 5, 0x208040, "", 0, 0});
    write_task(tree, {300, "a (b) c", 0, 800, 0x400000, std::string("./a (b) c\0--x\0", 14), 1000, 25});
    // Any program may call itself "[kworker/0:1]"; only the kernel's flag counts.
    write_task(tree, {301, "fake", 0, 900, 0x400000, "[kworker/0:1]", 1000, 1});
    write_task(tree, {302, "zombie", 0, 901, 0x400004, "", 1000, 0});
    write_task(tree, {303, "x", 0, 902, 0x400000, "caf\xC3\xA9\x01\xFF", 54321, 0});
    tree.write("proc/self/stat", stat_line({303, "x"}));  // no digit: not a process
    tree.write("proc/0/stat", stat_line({0, "swapper"}));
    tree.mkdir("proc/304");                                // stat gone: skipped
    tree.write("proc/305/stat", "305 (broken S 1\n");      // malformed: skipped

    ProcessSampler s;
    s.set_units(100, 4096);
    const auto& procs = pass(s, tree, SECOND);
    ASSERT_EQ(procs.size(), 6u);

    struct Want {
        int pid;
        std::string user, name, cmd;
        bool kernel_thread, bracketed;
        uint64_t rss;
    };
    const Want want[] = {
        {1, "root", "systemd", "/sbin/init splash", false, false, 3000 * 4096ull},
        {2, "root", "kthreadd", "[kthreadd]", true, true, 0},
        {300, "", "a (b) c", "./a (b) c --x", false, false, 25 * 4096ull},
        {301, "", "fake", "[kworker/0:1]", false, false, 4096},
        {302, "", "zombie", "[zombie]", false, true, 0},
        {303, "54321", "x", "caf\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD", false, false, 0},
    };
    for (const auto& w : want) {
        auto it = procs.find(w.pid);
        ASSERT_NE(it, procs.end()) << w.pid;
        const Proc& p = it->second;
        EXPECT_EQ(p.pid, w.pid);
        if (!w.user.empty()) EXPECT_EQ(p.user, w.user) << w.pid;
        EXPECT_EQ(p.name, w.name);
        EXPECT_EQ(p.cmd, w.cmd);
        EXPECT_EQ(p.kernel_thread, w.kernel_thread) << w.pid;
        EXPECT_EQ(p.bracketed, w.bracketed) << w.pid;
        EXPECT_EQ(p.rss, w.rss) << w.pid;
        EXPECT_EQ(p.cpu, 0.0);
        EXPECT_TRUE(p.alive);
    }
    EXPECT_EQ(procs.at(300).uid, 1000u);
    EXPECT_EQ(procs.at(303).uid, 54321u);
    EXPECT_EQ(procs.at(300).start, 800u);
}

TEST(ProcSampler, MissingFilesGiveDefaults) {
    TempTree tree;
    tree.write("proc/9/stat", stat_line({9, "lonely"}));
    ProcessSampler s;
    const auto& procs = pass(s, tree, SECOND);
    ASSERT_EQ(procs.count(9), 1u);
    EXPECT_EQ(procs.at(9).uid, 0u);
    EXPECT_EQ(procs.at(9).cmd, "[lonely]");
    EXPECT_EQ(procs.at(9).rss, 0u);

    ScopedRoot root(tree.path() + "/nowhere");
    EXPECT_FALSE(s.sample(2 * SECOND));
    EXPECT_EQ(s.procs().size(), 1u);  // an unreadable /proc keeps the list
}

TEST(ProcSampler, LoadIsDividedByTheTimeThatPassed) {
    TempTree tree;
    Task t{40, "spin"};
    t.threads = 2;
    write_task(tree, t);
    ProcessSampler s;
    s.set_units(100, 4096);
    EXPECT_EQ(pass(s, tree, 10 * SECOND).at(40).cpu, 0.0);  // first pass: no interval yet

    struct Step {
        int64_t at;
        uint64_t ticks;
        double cpu;
    };
    const Step steps[] = {
        {11 * SECOND, 150, 150.0},              // one and a half processors
        {12 * SECOND, 250, 100.0},
        {18 * SECOND, 850, 100.0},              // the window was stopped for five seconds
        {18 * SECOND + 500000, 900, 100.0},     // half a second
        {19 * SECOND + 500000, 900, 0.0},
        {20 * SECOND + 500000, 100, 0.0},       // counter went back: keeps the last value
    };
    for (const auto& st : steps) {
        t.ticks = st.ticks;
        write_task(tree, t);
        EXPECT_NEAR(pass(s, tree, st.at).at(40).cpu, st.cpu, 1e-9) << st.at;
    }

    // After a restart the first pass measures nothing: the old load stays.
    t.ticks = 300;
    write_task(tree, t);
    pass(s, tree, 21 * SECOND + 500000);
    ASSERT_NEAR(s.procs().at(40).cpu, 200.0, 1e-9);
    s.reset_time_base();
    t.ticks = 5000;
    write_task(tree, t);
    EXPECT_NEAR(pass(s, tree, 30 * SECOND).at(40).cpu, 200.0, 1e-9);
    t.ticks = 5100;
    write_task(tree, t);
    EXPECT_NEAR(pass(s, tree, 31 * SECOND).at(40).cpu, 100.0, 1e-9);
}

// Whole clock ticks over an interval measured in microseconds: a thread busy
// all the time reads 101 ticks in a second now and then, 99 the next. No
// process uses more than one processor a thread.
TEST(ProcSampler, LoadStaysWithinOneProcessorPerThread) {
    struct Case {
        int threads;  // stat field 20
        uint64_t ticks;
        int64_t us;
        double cpu;
    };
    const Case cases[] = {
        {1, 101, SECOND, 100.0},          // quantised over 100 %
        {1, 100, SECOND - 4000, 100.0},   // a whole second of ticks read a little early
        {1, 99, SECOND, 99.0},
        {2, 201, SECOND, 200.0},
        {2, 150, SECOND, 150.0},
        {8, 350, SECOND, 350.0},
        {0, 130, SECOND, 100.0},          // no thread count given: at least the process's own
    };
    for (const auto& c : cases) {
        TempTree tree;
        Task t{60, "busy"};
        t.threads = c.threads;
        write_task(tree, t);
        ProcessSampler s;
        s.set_units(100, 4096);
        pass(s, tree, 10 * SECOND);
        t.ticks = c.ticks;
        write_task(tree, t);
        EXPECT_NEAR(pass(s, tree, 10 * SECOND + c.us).at(60).cpu, c.cpu, 1e-9) << c.threads << " " << c.ticks;
    }
}

// A pass given up half way (the list stopped or closed while it ran) says
// so and keeps every record: the ones it read have their new readings, the
// others their old ones, and each load is still measured between a
// process's own two readings.
TEST(ProcSampler, AbandonedPassKeepsTheRecords) {
    TempTree tree;
    std::vector<Task> tasks;
    for (int pid : {81, 82, 83}) {
        tasks.push_back(Task{pid, "w"});
        write_task(tree, tasks.back());
    }
    ProcessSampler s;
    s.set_units(100, 4096);
    pass(s, tree, SECOND);
    for (auto& t : tasks) {
        t.ticks = 50;
        write_task(tree, t);
    }
    std::atomic<bool> abandoned{false};
    int reads = 0;
    {
        ScopedRoot root(tree.path());
        // Given up after the first process is read.
        EXPECT_FALSE(s.sample(
            [&] {
                abandoned = ++reads == 1;
                return 2 * SECOND;
            },
            [&] { return abandoned.load(); }));
    }
    ASSERT_EQ(s.procs().size(), 3u);
    int read_anew = 0;
    for (const auto& [pid, p] : s.procs())
        if (p.ticks == 50) {
            EXPECT_EQ(read_anew, 0) << "one process read";
            read_anew = pid;
            EXPECT_NEAR(p.cpu, 50.0, 1e-9);
        }
    ASSERT_NE(read_anew, 0);
    abandoned = false;
    pass(s, tree, 3 * SECOND);
    // 50 ticks over the last second for the one read at 2 s, over two for
    // the others.
    for (const auto& [pid, p] : s.procs()) EXPECT_NEAR(p.cpu, pid == read_anew ? 0.0 : 25.0, 1e-9) << pid;
}

// A pass that is held up as it goes (the program stopped in the middle of
// one, or a long list on a busy machine) reads each process at its own time:
// a load is divided by the time between that process's two readings, not by
// the time between the starts of two passes.
TEST(ProcSampler, LoadCoversTheTimeBetweenAProcesssOwnReadings) {
    TempTree tree;
    std::vector<Task> tasks;
    for (int pid : {51, 52, 53, 54}) {
        tasks.push_back(Task{pid, "busy"});
        write_task(tree, tasks.back());
    }
    ProcessSampler s;
    s.set_units(100, 4096);
    // Each read takes one second of the clock; a directory that does not
    // change is listed in the same order, so every process is read again
    // four seconds after its first reading.
    int64_t now = 100 * SECOND;
    const auto held_up = [&now] { return now += SECOND; };
    ScopedRoot root(tree.path());
    ASSERT_TRUE(s.sample(held_up));
    for (auto& t : tasks) {
        t.ticks += 400;  // a whole processor for those four seconds
        write_task(tree, t);
    }
    ASSERT_TRUE(s.sample(held_up));
    for (const auto& t : tasks) EXPECT_NEAR(s.procs().at(t.pid).cpu, 100.0, 1e-9) << t.pid;
}

TEST(ProcSampler, ReusedPidIsANewProcess) {
    TempTree tree;
    Task old{50, "olddaemon", 1000, 100, 0x400000, std::string("/usr/bin/old\0", 13), 0};
    write_task(tree, old);
    ProcessSampler s;
    pass(s, tree, SECOND);
    old.ticks = 1100;
    write_task(tree, old);
    ASSERT_NEAR(pass(s, tree, 2 * SECOND).at(50).cpu, 100.0, 1e-9);

    // The old process ended between two passes and the pid went to another
    // user's program that has used few ticks so far.
    Task fresh{50, "newprog", 30, 250, 0x400000, std::string("/opt/new\0-v\0", 12), 54321};
    write_task(tree, fresh);
    const Proc& p = pass(s, tree, 3 * SECOND).at(50);
    EXPECT_EQ(p.start, 250u);
    EXPECT_EQ(p.uid, 54321u);
    EXPECT_EQ(p.user, "54321");
    EXPECT_EQ(p.cmd, "/opt/new -v");
    EXPECT_EQ(p.cpu, 0.0);
    fresh.ticks = 80;
    write_task(tree, fresh);
    EXPECT_NEAR(pass(s, tree, 4 * SECOND).at(50).cpu, 50.0, 1e-9);
}

TEST(ProcSampler, NewNameReadsTheArgumentsAgain) {
    TempTree tree;
    // Seen right after fork: the child still has the parent's name and arguments.
    Task t{60, "bash", 0, 100, 0x400000, std::string("bash\0", 5)};
    write_task(tree, t);
    ProcessSampler s;
    pass(s, tree, SECOND);
    t.comm = "sleep";
    t.cmdline = std::string("sleep\0" "1000\0", 11);
    write_task(tree, t);
    EXPECT_EQ(pass(s, tree, 2 * SECOND).at(60).cmd, "sleep 1000");
    // The same name again: the arguments are not read again.
    tree.write("proc/60/cmdline", std::string("changed\0", 8));
    EXPECT_EQ(pass(s, tree, 3 * SECOND).at(60).cmd, "sleep 1000");

    // A shell that runs another shell in its place ("exec bash run.sh"):
    // the same name, its arguments in a new place.
    Task sh{61, "bash", 0, 100, 0x400000, std::string("bash\0wrapper.sh\0", 16)};
    sh.arg_start = 0x7ffc0000;
    sh.arg_end = 0x7ffc0010;
    write_task(tree, sh);
    EXPECT_EQ(pass(s, tree, 4 * SECOND).at(61).cmd, "bash wrapper.sh");
    const unsigned reads = s.procs().at(61).texts_read;
    sh.cmdline = std::string("bash\0run.sh\0", 12);
    sh.arg_start = 0x7ffd0000;
    sh.arg_end = 0x7ffd000c;
    write_task(tree, sh);
    EXPECT_EQ(pass(s, tree, 5 * SECOND).at(61).cmd, "bash run.sh");
    EXPECT_EQ(s.procs().at(61).texts_read, reads + 1);
    // It ended and waits for its parent: no memory, no arguments, as ps
    // shows it.
    sh.cmdline.clear();
    sh.arg_start = sh.arg_end = 0;
    write_task(tree, sh);
    EXPECT_EQ(pass(s, tree, 6 * SECOND).at(61).cmd, "[bash]");
    EXPECT_EQ(pass(s, tree, 7 * SECOND).at(61).texts_read, reads + 2);
}

TEST(ProcSampler, EndedProcessesLeave) {
    TempTree tree;
    for (int pid : {70, 71, 72}) write_task(tree, {pid, "p" + std::to_string(pid), 0, 100u + pid});
    ProcessSampler s;
    pass(s, tree, SECOND);
    for (int pid : {70, 71, 72}) write_task(tree, {pid, "p" + std::to_string(pid), 50, 100u + pid});
    pass(s, tree, 2 * SECOND);
    ASSERT_EQ(s.procs().size(), 3u);

    // Right after ending one: 71 is gone, 72's pid went to a new process.
    std::filesystem::remove_all(tree.path() + "/proc/71");
    write_task(tree, {72, "other", 999, 5000});
    write_task(tree, {70, "p70", 60, 170});  // its new ticks must not count yet
    {
        ScopedRoot root(tree.path());
        s.drop_gone();
    }
    ASSERT_EQ(s.procs().size(), 1u);
    EXPECT_NEAR(s.procs().at(70).cpu, 50.0, 1e-9);
    EXPECT_EQ(s.procs().at(70).ticks, 50u);

    std::filesystem::remove_all(tree.path() + "/proc/70");
    EXPECT_EQ(pass(s, tree, 3 * SECOND).count(70), 0u);
    EXPECT_EQ(s.procs().count(72), 1u);
}

// ---- the real /proc beside ps -----------------------------------------------------

struct PsRow {
    uid_t ruid;
    uint64_t rss_kib;
    std::string comm, args;
};

std::map<int, PsRow> ps_rows() {
    std::map<int, PsRow> rows;
    RunResult r = run({"/usr/bin/ps", "-eo", "pid=,ruid=,rss=,comm=", "-o", "args="}, {"COLUMNS=10000"});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        int pid;
        PsRow row;
        f >> pid >> row.ruid >> row.rss_kib >> row.comm;
        std::getline(f, row.args);
        row.args = util::trim(row.args);
        rows[pid] = row;
    }
    return rows;
}

TEST(ProcSampler, RealProcAgreesWithPs) {
    if (!util::is_dir("/usr/bin") || ::access("/usr/bin/ps", X_OK) != 0) GTEST_SKIP() << "no ps";
    ProcessSampler s;
    s.set_units(::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
    const auto before = ps_rows();
    ASSERT_TRUE(s.sample(SECOND));
    const auto after = ps_rows();
    int compared = 0;
    std::vector<std::string> memory_off;
    for (const auto& [pid, row] : before) {
        auto later = after.find(pid);
        auto mine = s.procs().find(pid);
        // A process that ran another program or changed its user between
        // the two runs of ps (runuser, sudo) is not held to either.
        if (later == after.end() || mine == s.procs().end() || later->second.args != row.args ||
            later->second.ruid != row.ruid)
            continue;
        const Proc& p = mine->second;
        EXPECT_EQ(p.uid, row.ruid) << pid;
        // A kernel worker's name carries the work queue of the moment (after
        // "+" while it works on it, "-" after), which changes between two reads.
        auto stable = [&](const std::string& s) { return p.kernel_thread ? s.substr(0, s.find_first_of("+-")) : s; };
        // ps cuts every name at 15 bytes (the stat line of a kernel worker
        // adds its work queue) and shows '?' for what it cannot print.
        if (row.comm.find('?') == std::string::npos)
            EXPECT_TRUE(util::starts_with(p.name, stable(row.comm))) << pid;
        const bool zombie = util::ends_with(row.args, " <defunct>");
        if (!zombie && row.args.find('?') == std::string::npos && row.args.find("  ") == std::string::npos)
            EXPECT_EQ(stable(p.cmd), stable(row.args)) << pid;
        EXPECT_EQ(p.bracketed, util::starts_with(row.args, "[")) << pid;
        const double kib = static_cast<double>(p.rss) / 1024.0;
        const double hi = std::max<double>(row.rss_kib, later->second.rss_kib) * 1.05 + 8;
        const double lo = std::min<double>(row.rss_kib, later->second.rss_kib) * 0.95 - 8;
        if (kib < lo || kib > hi)
            memory_off.push_back(std::to_string(pid) + ": " + std::to_string(p.rss / 1024) + " KiB, ps " +
                                 std::to_string(row.rss_kib) + " and " + std::to_string(later->second.rss_kib));
        ++compared;
    }
    EXPECT_GT(compared, 3);
    // A process may grow and shrink again between the two runs of ps (other
    // tests run beside this one); a few such rows are not a fault.
    EXPECT_LE(memory_off.size(), std::max<size_t>(2, compared / 50)) << testing::PrintToString(memory_off);
    // This test's own process and its parent are there with their users' names.
    ASSERT_EQ(s.procs().count(::getpid()), 1u);
    EXPECT_EQ(s.procs().at(::getpid()).uid, ::getuid());
}

}  // namespace
