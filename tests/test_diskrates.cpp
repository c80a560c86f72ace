#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "diskrates.h"
#include "diskrates_seam.h"
#include "test_support.h"
#include "util.h"

using namespace testing_support;

namespace {

constexpr gint64 T0 = 5'000'000'000;  // any monotonic time; 0 means "none"
constexpr gint64 SECOND = 1'000'000;

// A stat line as the kernel prints it: 17 fields, each right-aligned in 8.
std::string stat_line(uint64_t read_sectors, uint64_t write_sectors) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%8u %8u %8llu %8u %8u %8u %8llu %8u %8u %8u %8u %8u %8u %8u %8u %8u %8u\n", 100u, 3u,
                  static_cast<unsigned long long>(read_sectors), 40u, 50u, 7u,
                  static_cast<unsigned long long>(write_sectors), 60u, 0u, 90u, 100u, 0u, 0u, 0u, 0u, 2u, 5u);
    return buf;
}

void expect_rate(const DiskIoRate& r, bool valid, double read_bps, double write_bps, const std::string& what) {
    EXPECT_EQ(r.valid, valid) << what;
    EXPECT_DOUBLE_EQ(r.read_bps, read_bps) << what;
    EXPECT_DOUBLE_EQ(r.write_bps, write_bps) << what;
}

}  // namespace

// Two readings of one device: what the second pass makes of the file.
TEST(DiskRates, RateFromTwoReadings) {
    struct Case {
        const char* what;
        std::string first, second;
        gint64 dt_us;
        bool valid;
        double read_bps, write_bps;
    };
    const Case cases[] = {
        {"kernel line, one second", stat_line(1000, 500), stat_line(3000, 500), SECOND, true, 1024000, 0},
        {"reads and writes", stat_line(1000, 500), stat_line(1001, 2548), SECOND, true, 512, 2048 * 512},
        // Kernels before 4.18 print 11 fields.
        {"eleven fields", "  10 0 1000 4 5 0 500 6 0 7 8\n", "  10 0 3000 4 5 0 700 6 0 7 8\n", SECOND, true,
         1024000, 102400},
        // A late tick: the measured 2.7 s, not a nominal 2 s.
        {"late tick", stat_line(1000, 0), stat_line(3000, 0), 2'700'000, true, 2000 * 512 / 2.7, 0},
        {"written counter went back", stat_line(1000, 500), stat_line(1000, 400), SECOND, false, 0, 0},
        {"read counter went back", stat_line(1000, 500), stat_line(999, 600), SECOND, false, 0, 0},
        {"six fields", stat_line(1000, 500), "1 2 3 4 5 6\n", SECOND, false, 0, 0},
        {"empty file", stat_line(1000, 500), "", SECOND, false, 0, 0},
        {"blank file", stat_line(1000, 500), "   \n", SECOND, false, 0, 0},
        {"not a number", stat_line(1000, 500), "a b c d e f g\n", SECOND, false, 0, 0},
        // Sector counts are 512 bytes whatever the block size; a difference
        // beyond 2^53 still comes out as a number, not wrapped.
        {"huge difference", stat_line(0, 0), stat_line(18446744073709551615ULL, 0), SECOND, true,
         18446744073709551615.0 * 512, 0},
    };
    for (const Case& c : cases) {
        TempTree t;
        ScopedRoot root(t.path());
        DiskRates r;
        r.set_devices({"sda"});
        t.write("sys/block/sda/stat", c.first);
        DiskRatesSeam::sample(r, T0);
        expect_rate(r.rate("sda"), false, 0, 0, std::string(c.what) + ", first pass");
        t.write("sys/block/sda/stat", c.second);
        DiskRatesSeam::sample(r, T0 + c.dt_us);
        expect_rate(r.rate("sda"), c.valid, c.read_bps, c.write_bps, c.what);
    }
}

// A run of passes over two disks, one of which misbehaves.
TEST(DiskRates, PassesOverTime) {
    TempTree t;
    ScopedRoot root(t.path());
    DiskRates r;
    r.set_devices({"sda", "nvme0n1"});
    struct Step {
        const char* what;
        gint64 at_us;
        std::string sda;      // "-" removes the file
        std::string nvme;
        bool sda_valid;
        double sda_read;
        bool nvme_valid;
        double nvme_write;
    };
    const Step steps[] = {
        {"first pass records only", 0, stat_line(1000, 0), stat_line(0, 100), false, 0, false, 0},
        {"one second later", SECOND, stat_line(2000, 0), stat_line(0, 300), true, 512000, true, 102400},
        // Too soon after the last pass: counters move on, rates stay; the
        // sectors of this short interval appear in no rate.
        {"0.05 s later", SECOND + 50'000, stat_line(9000, 0), stat_line(0, 900), true, 512000, true, 102400},
        {"counters reset", 2 * SECOND, stat_line(9500, 0), stat_line(0, 10), true, 500 * 512 / 0.95, false, 0},
        {"valid again", 3 * SECOND, stat_line(9500, 0), stat_line(0, 20), true, 0, true, 5120},
        {"file gone", 4 * SECOND, "-", stat_line(0, 20), false, 0, true, 0},
        {"file back: no rate yet", 5 * SECOND, stat_line(100, 0), stat_line(0, 20), false, 0, true, 0},
        {"file back: rate", 6 * SECOND, stat_line(612, 0), stat_line(0, 20), true, 512 * 512, true, 0},
    };
    for (const Step& s : steps) {
        if (s.sda == "-")
            ::unlink((t.path() + "/sys/block/sda/stat").c_str());
        else
            t.write("sys/block/sda/stat", s.sda);
        t.write("sys/block/nvme0n1/stat", s.nvme);
        DiskRatesSeam::sample(r, T0 + s.at_us);
        const DiskIoRate a = r.rate("sda"), b = r.rate("nvme0n1");
        EXPECT_EQ(a.valid, s.sda_valid) << s.what;
        EXPECT_NEAR(a.read_bps, s.sda_read, 1e-6) << s.what;
        EXPECT_EQ(b.valid, s.nvme_valid) << s.what;
        EXPECT_NEAR(b.write_bps, s.nvme_write, 1e-6) << s.what;
    }
}

// Showing the same disks again keeps the rates; any other set starts over.
TEST(DiskRates, ChoosingDevices) {
    TempTree t;
    ScopedRoot root(t.path());
    t.write("sys/block/sda/stat", stat_line(0, 0));
    t.write("sys/block/sdb/stat", stat_line(0, 0));
    auto measured = [&](DiskRates& r) {
        r.set_devices({"sda", "sdb"});
        DiskRatesSeam::sample(r, T0);
        t.write("sys/block/sda/stat", stat_line(10, 0));
        DiskRatesSeam::sample(r, T0 + SECOND);
        t.write("sys/block/sda/stat", stat_line(0, 0));
        ASSERT_TRUE(r.rate("sda").valid);
    };

    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool kept;
        size_t entries;
    };
    const Case cases[] = {
        {"same names", {"sda", "sdb"}, true, 2},
        {"other order", {"sdb", "sda"}, true, 2},
        {"one added", {"sda", "sdb", "sdc"}, false, 3},
        {"one removed", {"sda"}, false, 1},
        {"one replaced", {"sda", "sdc"}, false, 2},
        {"a name twice", {"sda", "sda", "sdb"}, false, 2},
        {"none", {}, false, 0},
    };
    for (const Case& c : cases) {
        DiskRates r;
        measured(r);
        r.set_devices(c.names);
        EXPECT_EQ(DiskRatesSeam::entries(r), c.entries) << c.what;
        EXPECT_EQ(r.rate("sda").valid, c.kept) << c.what;
        EXPECT_EQ(DiskRatesSeam::time_base(r), c.kept ? T0 + SECOND : 0) << c.what;
    }
    DiskRates r;
    expect_rate(r.rate("sda"), false, 0, 0, "a device never sampled");
}

// start samples once at once and keeps one timer; stop removes it; a
// restarted sampler shows no stale rate.
TEST(DiskRates, StartAndStop) {
    TempTree t;
    ScopedRoot root(t.path());
    t.write("sys/block/sda/stat", stat_line(0, 0));
    DiskRates r;
    r.set_devices({"sda"});
    DiskRatesSeam::sample(r, T0);
    t.write("sys/block/sda/stat", stat_line(1000, 0));
    DiskRatesSeam::sample(r, T0 + SECOND);
    ASSERT_TRUE(r.rate("sda").valid);

    std::vector<std::string> reads;
    util::seam::set_read_log(&reads);
    EXPECT_FALSE(r.running());
    r.start();
    EXPECT_TRUE(r.running());
    EXPECT_EQ(reads, std::vector<std::string>{"/sys/block/sda/stat"});
    // The rate from before the stop is not live: none until the next pass.
    expect_rate(r.rate("sda"), false, 0, 0, "right after start");
    const gint64 base = DiskRatesSeam::time_base(r);
    EXPECT_GT(base, 0);
    r.start();  // running: nothing
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_EQ(DiskRatesSeam::time_base(r), base);
    r.stop();
    EXPECT_FALSE(r.running());
    r.stop();  // stopped: nothing
    EXPECT_FALSE(r.running());
    util::seam::set_read_log(nullptr);
    EXPECT_EQ(DiskRatesSeam::time_base(r), base);  // stop keeps entries and time base
}

// The real timer: one read per shown disk per second while running, none
// after stop.
TEST(DiskRates, ReadsOnlyWhileRunning) {
    TempTree t;
    ScopedRoot root(t.path());
    t.write("sys/block/sda/stat", stat_line(0, 0));
    t.write("sys/block/sdb/stat", stat_line(0, 0));
    DiskRates r;
    r.set_devices({"sda", "sdb"});
    std::vector<std::string> reads;
    util::seam::set_read_log(&reads);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto run_for = [&](guint ms) {
        g_timeout_add(ms, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return FALSE; },
                      loop);
        g_main_loop_run(loop);
    };
    r.start();
    run_for(2500);
    EXPECT_EQ(reads.size(), 6u) << "start and two ticks, two disks each";
    EXPECT_TRUE(r.rate("sda").valid);
    r.stop();
    reads.clear();
    run_for(2200);
    EXPECT_TRUE(reads.empty());
    util::seam::set_read_log(nullptr);
    g_main_loop_unref(loop);
}

// The drawing area named as redraw target is repainted after each tick and
// forgotten when it is destroyed, so a later tick touches nothing.
TEST(DiskRates, RedrawTargetForgottenOnDestroy) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempTree t;
    ScopedRoot root(t.path());
    DiskRates r;
    r.set_devices({"sda"});
    GtkWidget* first = gtk_drawing_area_new();
    GtkWidget* second = gtk_drawing_area_new();
    g_object_ref_sink(first);
    g_object_ref_sink(second);
    r.set_redraw_target(first);
    r.set_redraw_target(second);
    gtk_widget_destroy(first);  // no longer the target: nothing changes
    EXPECT_EQ(DiskRatesSeam::redraw_target(r), second);
    EXPECT_TRUE(DiskRatesSeam::tick(r));
    gtk_widget_destroy(second);
    EXPECT_EQ(DiskRatesSeam::redraw_target(r), nullptr);
    EXPECT_TRUE(DiskRatesSeam::tick(r));  // a missing stat file and no target: still running
    g_object_unref(first);
    g_object_unref(second);
}

// The owner is told after each tick's pass, so what it redoes there (the
// cards' accessible text) already has the new rates; told no more once it
// lets go.
TEST(DiskRates, OwnerToldAfterEachPass) {
    TempTree t;
    ScopedRoot root(t.path());
    DiskRates r;
    r.set_devices({"sda"});
    t.write("sys/block/sda/stat", stat_line(0, 0));
    DiskRatesSeam::sample(r, g_get_monotonic_time() - SECOND);
    t.write("sys/block/sda/stat", stat_line(2000, 0));
    struct Told {
        DiskRates* rates;
        std::vector<DiskIoRate> seen;
    } told{&r, {}};
    r.set_on_tick([](gpointer data) {
        auto* t = static_cast<Told*>(data);
        t->seen.push_back(t->rates->rate("sda"));
    }, &told);
    EXPECT_TRUE(DiskRatesSeam::tick(r));
    ASSERT_EQ(told.seen.size(), 1u);
    EXPECT_TRUE(told.seen[0].valid) << "told before the pass";
    EXPECT_GT(told.seen[0].read_bps, 0);
    r.set_on_tick(nullptr, nullptr);
    EXPECT_TRUE(DiskRatesSeam::tick(r));
    EXPECT_EQ(told.seen.size(), 1u);
}

namespace {

// The whole disk that holds `path`: its /sys/dev/block entry, climbing from
// a partition to its disk. Empty when `path` is not on a block device.
std::string disk_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                            std::to_string(minor(st.st_dev));
    if (!util::path_exists(dev)) return {};
    char real[4096];
    if (!::realpath(dev.c_str(), real)) return {};
    std::string dir = real;
    if (util::path_exists(dir + "/partition")) dir = dir.substr(0, dir.rfind('/'));
    const std::string name = dir.substr(dir.rfind('/') + 1);
    return util::path_exists("/sys/block/" + name + "/stat") ? name : "";
}

uint64_t written_sectors(const std::string& disk) {
    const auto fields = util::split_blanks(util::read_file("/sys/block/" + disk + "/stat"));
    return fields.size() >= 7 ? util::to_u64(fields[6], 0) : 0;
}

}  // namespace

// On this machine: dd writes 16 MiB a second past the page cache to a file on
// the root file system. Each second the test reads the disk's counters and
// the sampler takes its pass right after; its write rate agrees with the
// kernel's counters over the same second and holds what dd wrote.
TEST(DiskRates, WriteRateOfTheRootDisk) {
    const std::string disk = disk_of("/var/tmp");
    struct stat root_st {}, tmp_st {};
    if (disk.empty() || ::stat("/", &root_st) != 0 || ::stat("/var/tmp", &tmp_st) != 0 ||
        root_st.st_dev != tmp_st.st_dev || !util::path_exists("/usr/bin/dd"))
        GTEST_SKIP() << "no block device under / with a writable /var/tmp";
    char name[] = "/var/tmp/kestrova-rate-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct Unlink {
        const char* path;
        ~Unlink() { ::unlink(path); }
    } unlink_at_end{name};
    const std::string of = std::string("of=") + name;
    const char* dd[] = {"/usr/bin/dd", "if=/dev/zero", of.c_str(), "bs=1M", "count=16", "oflag=direct",
                        "conv=notrunc", "status=none", nullptr};
    auto write16 = [&]() {
        gint status = 0;
        return g_spawn_sync(nullptr, const_cast<char**>(dd), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                            nullptr, &status, nullptr) &&
               status == 0;
    };
    ASSERT_TRUE(write16()) << "dd could not write " << name;  // the blocks exist before measuring

    DiskRates r;
    r.set_devices({disk});
    uint64_t last = written_sectors(disk);
    gint64 last_us = g_get_monotonic_time();
    DiskRatesSeam::sample(r, last_us);
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(write16());
        g_usleep(static_cast<gulong>(std::max<gint64>(0, last_us + 1'000'000 - g_get_monotonic_time())));
        const uint64_t now = written_sectors(disk);
        const gint64 now_us = g_get_monotonic_time();
        DiskRatesSeam::sample(r, now_us);
        const double interval_s = static_cast<double>(now_us - last_us) / 1e6;
        const double counted = static_cast<double>(now - last) * 512 / interval_s;
        const DiskIoRate got = r.rate(disk);
        std::printf("disk %s, second %d: sampler %.2f MiB/s, stat deltas %.2f MiB/s\n", disk.c_str(), k + 1,
                    got.write_bps / 1048576, counted / 1048576);
        ASSERT_TRUE(got.valid);
        EXPECT_NEAR(got.write_bps, counted, counted * 0.10) << "second " << k + 1;
        // Over the interval, which a slow dd on a busy machine stretches
        // past the second.
        EXPECT_GE(got.write_bps * interval_s, 16 * 1048576 * 0.9) << "second " << k + 1;
        last = now;
        last_us = now_us;
    }
}
