// The monitor bar's measuring on fixture trees: /proc/stat and /proc/meminfo
// rewritten between ticks, hwmon chips laid out as the kernel does, and the
// real machines' processor trees checked against lscpu.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hw/cpu_topology.h"
#include "hw/root_data.h"
#include "monitor_draw.h"
#include "monitor_sample.h"
#include "test_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// Both programs are called by fixed path; the comparison with real machines is skipped when either
// of them is not there.
const char LSCPU[] = "/usr/bin/lscpu";
const char TAR[] = "/usr/bin/tar";

// A /proc/stat of a summary line and per-processor lines, as the kernel
// writes them: "cpu" twice blank, "cpuN" once.
std::string stat_text(const std::string& summary, const std::vector<std::string>& cpus = {}) {
    std::string s = "cpu  " + summary + "\n";
    // The index is the processor number, so an empty string leaves a hole: {"a", "", "b"} writes
    // cpu0 and cpu2 but no cpu1. This is how a test takes a processor offline.
    for (size_t n = 0; n < cpus.size(); ++n)
        if (!cpus[n].empty()) s += "cpu" + std::to_string(n) + " " + cpus[n] + "\n";
    // The lines after the processors do not begin with "cpu", so fixtures made here also check
    // that the reader passes over them.
    return s + "intr 12345 0 0\nctxt 999\nbtime 1700000000\n";
}

// One sampler reading a temporary tree that the test rewrites between ticks.
struct Machine {
    // The sampler lives as long as the tree because a load is the difference between two readings;
    // a new Machine starts again without an earlier one.
    TempTree tree;
    MonitorSampler sampler;

    // Replaces the whole file and takes one sample. The root is set just for this call, so several
    // Machines can be used in one test, and code that samples without tick has to set a root of
    // its own.
    void tick(const std::string& stat) {
        tree.write("proc/stat", stat);
        ScopedRoot root(tree.path());
        sampler.sample();
    }
    // Writes the file and nothing more; the values change at the next tick. A Machine on which
    // this is never called has no meminfo file.
    void meminfo(const std::string& text) { tree.write("proc/meminfo", text); }
    const MonitorValues& v() const { return sampler.values(); }
};

}  // namespace

// ---- processor load -----------------------------------------------------------------------

TEST(MonitorLoad, BetweenTwoReadings) {
    // The expected share is the growth of the busy fields over the growth of the total. In the
    // first row user and system grow by 50 each and idle by 100, so 100 of 200 gives 50 %. In the
    // guest row user and idle grow by 100 each; adding the 100 of guest time again would give 200
    // of 300, or 67 %.
    struct Case {
        const char* what;
        std::string first, second;
        double expect;
    } cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"plain", "100 0 100 800 0 0 0 0 0 0", "150 0 150 900 0 0 0 0 0 0", 50.0},
        // All user time is guest time, which user already holds: vmstat says 50 %.
        {"guest counted once", "0 0 0 1 0 0 0 0 0 0", "100 0 0 101 0 0 0 0 100 0", 50.0},
        {"guest_nice counted once", "10 10 0 0 0 0 0 0 0 0", "10 110 0 100 0 0 0 0 0 100", 50.0},
        {"iowait is idle", "0 0 0 1 0 0 0 0 0 0", "25 0 0 51 25 0 0 0 0 0", 25.0},
        {"steal is busy", "0 0 0 1 0 0 0 0 0 0", "0 0 0 51 0 0 0 50 0 0", 50.0},
        // Kernels before 2.6.11 wrote seven fields.
        {"seven fields", "0 0 0 1 0 0 0", "30 0 0 71 0 0 0", 30.0},
        {"one third in double precision", "0 0 0 1 0 0 0 0", "1 0 0 3 0 0 0 0", 100.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row needs its own sampler, as the check after the first tick holds just for a
        // sampler that has no earlier reading.
        Machine m;
        m.tick(stat_text(c.first));
        EXPECT_EQ(m.v().cpu_now, 0.0) << "the first reading has nothing to compare with";
        m.tick(stat_text(c.second));
        EXPECT_DOUBLE_EQ(m.v().cpu_now, c.expect);
        // The 0 of the first reading goes into the history too, so two ticks give two entries.
        EXPECT_EQ(m.v().cpu_history.size(), 2u);
    }
}

TEST(MonitorLoad, ReadingsThatGiveNoNewValue) {
    // One sampler goes through all the steps, and each expected value depends on the reading
    // stored before it, so the ticks cannot be reordered or dropped without working out the later
    // numbers again.
    Machine m;
    m.tick(stat_text("100 0 100 800 0 0 0 0", {"50 0 50 400 0 0 0 0"}));
    m.tick(stat_text("150 0 150 900 0 0 0 0", {"75 0 75 450 0 0 0 0"}));
    // The summary's total goes from 1000 to 1200 and its idle time from 800 to 900, so 100 of 200
    // is busy. For processor 0 it is 50 of 100. These are the values that the next step must keep.
    ASSERT_DOUBLE_EQ(m.v().cpu_now, 50.0);
    ASSERT_DOUBLE_EQ(m.v().core_loads[0], 50.0);

    // idle + iowait ran backwards while the total grew (iowait may decrease,
    // proc(5)): the last values stay instead of a spurious 100 %.
    m.tick(stat_text("250 0 250 850 0 0 0 0", {"175 0 175 400 0 0 0 0"}));
    // The summary's total grew by 150, from 1200 to 1350, while idle fell from 900 to 850. Taken
    // as it stands, the busy share would be 200 of 150.
    EXPECT_DOUBLE_EQ(m.v().cpu_now, 50.0);
    EXPECT_DOUBLE_EQ(m.v().core_loads[0], 50.0);
    // The next reading is compared with the one that ran backwards.
    m.tick(stat_text("300 0 300 950 0 0 0 0", {"200 0 200 500 0 0 0 0"}));
    EXPECT_DOUBLE_EQ(m.v().cpu_now, 50.0);
    // Processor 0 goes from a total of 750 to 900 and from 400 to 500 idle, so 50 of 150 is busy.
    // Had the backward reading not been stored, the comparison with 600 and 450 would give 250 of
    // 300, or 83 %.
    EXPECT_DOUBLE_EQ(m.v().core_loads[0], 50.0 * 100 / 150);

    // A total that did not grow: 0 overall, the processor keeps its value.
    m.tick(stat_text("300 0 300 950 0 0 0 0", {"200 0 200 500 0 0 0 0"}));
    EXPECT_EQ(m.v().cpu_now, 0.0);
    EXPECT_DOUBLE_EQ(m.v().core_loads[0], 50.0 * 100 / 150);

    // Four numbers: no value, and the stored reading stays for the next one.
    m.tick(stat_text("500 0 500 1300", {"360 0 360 1"}));
    // The overall value falls to 0 when a line cannot be used, whereas a processor keeps its last
    // load; the same difference shows in the step before.
    EXPECT_EQ(m.v().cpu_now, 0.0);
    EXPECT_DOUBLE_EQ(m.v().core_loads[0], 50.0 * 100 / 150);
    m.tick(stat_text("400 0 400 1050 0 0 0 0"));
    // Compared with the stored total of 1550 and idle time of 950, this reading adds 300 and 100,
    // so 200 of 300 is busy. If the short line had been stored, its total of 2300 would make this
    // one look like a step back.
    EXPECT_DOUBLE_EQ(m.v().cpu_now, 200.0 * 100 / 300);

    // No /proc/stat at all.
    std::filesystem::remove(m.tree.path() + "/proc/stat");
    // The root is set by hand here because tick would write the removed file again.
    ScopedRoot root(m.tree.path());
    m.sampler.sample();
    EXPECT_EQ(m.v().cpu_now, 0.0);
}

TEST(MonitorLoad, PerProcessorLines) {
    Machine m;
    std::vector<std::string> cpus(4, "0 0 0 1 0 0 0 0 0 0");
    cpus[2] = "";  // processor 2 offline: no line
    m.tick(stat_text("0 0 0 3 0 0 0 0 0 0", cpus));
    // Three lines give four slots: the vector is indexed by processor number and reaches up to the
    // highest one seen, so processor 2 keeps a slot without having a line.
    ASSERT_EQ(m.v().core_loads.size(), 4u);
    EXPECT_EQ(m.v().core_loads, std::vector<double>(4, 0.0)) << "first sample";
    cpus = {"10 0 0 91 0 0 0 0 0 0", "90 0 0 11 0 0 0 0 0 0", "", "100 0 0 1 0 0 0 0 100 0"};
    m.tick(stat_text("200 0 0 103 0 0 0 0 100 0", cpus));
    // Processor 0 adds 10 user and 90 idle, which is 10 %, and processor 1 the reverse. Processor
    // 3 adds 100 user and no idle time; its guest time is already part of user, so it is at 100 %.
    // The hole stays at 0.
    EXPECT_EQ(m.v().core_loads, (std::vector<double>{10.0, 90.0, 0.0, 100.0}));

    // The highest processor number taken is 4096.
    Machine big;
    std::string s = stat_text("0 0 0 0 0 0 0 0 0 0");
    s += "cpu4097 1 2 3 4 5 6 7 8 9 10\n";
    big.tick(s);
    EXPECT_TRUE(big.v().core_loads.empty());
    s += "cpu4096 1 2 3 4 5 6 7 8 9 10\n";
    big.tick(s);
    // Numbers 0 to 4096 need 4097 slots. The line for 4097, still in the file, must not add
    // another; the limit keeps a strange number from setting the size of the vector.
    EXPECT_EQ(big.v().core_loads.size(), 4097u);

    // Lines that are not processors, or carry too few numbers.
    Machine odd;
    // The lines fail for different reasons: cpux and cpufreq have no number after "cpu", cpu7 has
    // no values, and cpu1 has four. Accepting cpu7 would already give eight slots.
    odd.tick("cpu  1 2 3 4 5\ncpux 1 2 3 4 5\ncpu7\ncpu1 1 2 3 4\ncpufreq 1 2 3 4 5\n");
    EXPECT_TRUE(odd.v().core_loads.empty());
}

TEST(MonitorLoad, HistoryKeepsTwoMinutes) {
    Machine m;
    // Each tick after the first adds 10 user and 10 idle, hence the steady 50 %. The number of
    // ticks has to stay above HISTORY, or the test would no longer show that old entries are
    // dropped.
    for (int i = 0; i < 130; ++i) m.tick(stat_text(std::to_string(i * 10) + " 0 0 " + std::to_string(i * 10) + " 0 0 0 0"));
    EXPECT_EQ(m.v().cpu_history.size(), MonitorSampler::HISTORY);
    EXPECT_DOUBLE_EQ(m.v().cpu_history.back(), 50.0);
}

// ---- memory ---------------------------------------------------------------------------------

TEST(MonitorMemory, UsedAndTotal) {
    // Used is the total less what is available: 16000000 - 4000000 leaves 12000000 kB, or 75 %.
    // Without MemAvailable, 1000000 + 500000 + 2500000 gives the same 4000000. SwapCached is there
    // with a large value so that mistaking it for Cached would show. In the absurd rows the total
    // times 1024 is far beyond 2^64, even with 1 kB taken off.
    struct Case {
        const char* what;
        const char* meminfo;
        double percent;
        uint64_t total_bytes, used_bytes;
    } cases[] = {
        {"MemAvailable", "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
                         "Buffers:          500000 kB\nCached:          2000000 kB\n",
         75.0, 16000000ull * 1024, 12000000ull * 1024},
        // Kernels before 3.14: free + buffers + page cache stand in.
        {"no MemAvailable", "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
                            "Buffers:          500000 kB\nCached:          2500000 kB\nSwapCached:      9999999 kB\n",
         75.0, 16000000ull * 1024, 12000000ull * 1024},
        {"available above total", "MemTotal: 1000 kB\nMemAvailable: 5000 kB\n", 0.0, 1000 * 1024, 0},
        // Counts too large for bytes stay the largest byte count instead of
        // wrapping, and the share stays within 0..100 %.
        {"absurd total", "MemTotal: 777777777777777776 kB\nMemAvailable: 0 kB\n", 100.0, UINT64_MAX, UINT64_MAX},
        {"absurd available", "MemTotal: 777777777777777776 kB\nMemAvailable: 1 kB\n", 100.0, UINT64_MAX,
         UINT64_MAX},
        {"no MemTotal", "MemFree: 1000 kB\nMemAvailable: 500 kB\n", 0.0, 0, 0},
        {"empty file", "", 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.meminfo(c.meminfo);
        m.tick(stat_text("0 0 0 0 0 0 0 0"));
        EXPECT_DOUBLE_EQ(m.v().ram_now, c.percent);
        // The comparison above allows a few units in the last place, so it would accept a value
        // just over 100; this check does not.
        EXPECT_LE(m.v().ram_now, 100.0);
        EXPECT_EQ(m.v().ram_total, c.total_bytes);
        EXPECT_EQ(m.v().ram_used, c.used_bytes);
        // The tooltip is empty exactly in the rows without a total, so there is never a text that
        // speaks of 0 bytes.
        EXPECT_EQ(m.sampler.ram_tooltip().empty(), c.total_bytes == 0);
    }

    // A file that goes missing keeps the byte counts of the last reading.
    Machine m;
    m.meminfo("MemTotal: 2000 kB\nMemAvailable: 500 kB\n");
    m.tick(stat_text("0 0 0 0 0"));
    m.meminfo("");
    m.tick(stat_text("0 0 0 0 0"));
    // With the file emptied the percentage drops to 0, but the byte counts stay at 2000 kB in
    // total and 2000 - 500 = 1500 kB used.
    EXPECT_EQ(m.v().ram_now, 0.0);
    EXPECT_EQ(m.v().ram_total, 2000u * 1024);
    EXPECT_EQ(m.v().ram_used, 1500u * 1024);
}

TEST(MonitorMemory, TooltipListsInstalledModulesAfterElevation) {
    EnglishNumbers en;
    Machine m;
    m.meminfo("MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n");
    m.tick(stat_text("0 0 0 0 0"));
    EXPECT_EQ(m.sampler.ram_tooltip(), "Used: " + util::fmt_bytes(8000000ull * 1024) +
                                           "\nTotal: " + util::fmt_bytes(16000000ull * 1024));

    hw::RootData& rd = hw::RootData::instance();
    // RootData is one shared instance, so this copy is put back at the end to keep the fixture's
    // modules out of later tests. The checks in between are EXPECT and not ASSERT, because an
    // ASSERT that fails would return before the restore.
    const hw::RootData saved = rd;
    rd.memory.resize(3);
    rd.memory[0].size_bytes = 8ull << 30;
    rd.memory[1].size_bytes = 0;  // empty slot
    rd.memory[2].size_bytes = 8ull << 30;
    EXPECT_EQ(m.sampler.ram_tooltip().find("Installed"), std::string::npos) << "not collected yet";
    rd.available = true;
    // Two modules of 8 GiB are 17179869184 bytes and the empty slot adds none. The kernel counts
    // 16384000000, so 795869184 bytes are shown as reserved.
    const uint64_t installed = 16ull << 30;
    EXPECT_EQ(m.sampler.ram_tooltip(),
              "Used: " + util::fmt_bytes(8000000ull * 1024) + "\nTotal: " + util::fmt_bytes(16000000ull * 1024) +
                  "\nInstalled: " + util::fmt_bytes(installed) +
                  "\nReserved for firmware/graphics: " + util::fmt_bytes(installed - 16000000ull * 1024));
    // One module of 8589934592 bytes is below the kernel's 16384000000, and the unsigned
    // difference for the reserved line would wrap to a huge number.
    rd.memory[2].size_bytes = 0;  // less installed than the kernel counts: no lines
    EXPECT_EQ(m.sampler.ram_tooltip().find("Installed"), std::string::npos);
    // Module sizes past 2^64 bytes together stay the largest count.
    rd.memory[0].size_bytes = UINT64_MAX;
    // A plain sum would wrap around to 8 GiB - 1, which is less than the kernel's total, and the
    // line would vanish as in the step above.
    rd.memory[2].size_bytes = 8ull << 30;
    EXPECT_NE(m.sampler.ram_tooltip().find("\nInstalled: " + util::fmt_bytes(UINT64_MAX)), std::string::npos);
    rd = saved;
}

// ---- temperature ------------------------------------------------------------------------------

namespace {

// One sensor chip of a fixture. A chip without inputs gets its name file and no temperature, and
// an input with an empty label gets no label file.
struct Chip {
    std::string dir;  // hwmonN
    std::string name;
    std::vector<std::pair<std::string, std::string>> inputs;  // {tempK, label or ""}
};

// Chips the way the kernel lays them out: the class folder links to the
// device's hwmon folder.
void write_chips(TempTree& t, const std::vector<Chip>& chips) {
    for (const Chip& c : chips) {
        const std::string dev = "sys/devices/platform/" + c.dir + "-dev/hwmon/" + c.dir;
        t.write(dev + "/name", c.name + "\n");
        for (const auto& [temp, label] : c.inputs) {
            // Every input holds the same 45 °C, in thousandths of a degree, so the choice of a
            // sensor cannot come from its reading.
            t.write(dev + "/" + temp + "_input", "45000\n");
            if (!label.empty()) t.write(dev + "/" + temp + "_label", label + "\n");
        }
        // The target is relative to sys/class/hwmon, two levels below sys, so the link stays
        // inside the temporary tree wherever that lies.
        t.link("sys/class/hwmon/" + c.dir, "../../devices/platform/" + c.dir + "-dev/hwmon/" + c.dir);
    }
}

}  // namespace

TEST(MonitorTemperature, ChoosesTheProcessorSensor) {
    // The chip is chosen before the label: hwmon3 wins with Tccd1 although hwmon10 has the Tctl
    // label. The same row needs the folders in natural order, since plain text order puts hwmon10
    // before hwmon3. With no known chip the label is the chip's name, amdgpu, and not the input's
    // own "edge".
    struct Case {
        const char* what;
        std::vector<Chip> chips;
        std::string path, label;  // path relative to /sys/class/hwmon
    } cases[] = {
        {"k10temp beats an earlier coretemp",
         {{"hwmon0", "coretemp", {{"temp1", "Package id 0"}}}, {"hwmon5", "k10temp", {{"temp1", "Tctl"}}}},
         "hwmon5/temp1_input", "Tctl"},
        {"the preferred label beats the first input",
         {{"hwmon1", "coretemp", {{"temp2", "Core 0"}, {"temp1", "Package id 0"}, {"temp10", "Core 8"}}}},
         "hwmon1/temp1_input", "Package id 0"},
        {"natural order: temp2 before temp10; no preferred label gives the first",
         {{"hwmon1", "coretemp", {{"temp10", "Core 8"}, {"temp2", "Core 0"}}}}, "hwmon1/temp2_input", "Core 0"},
        {"the first input keeps its empty label", {{"hwmon1", "coretemp", {{"temp1", ""}, {"temp2", "Core 1"}}}},
         "hwmon1/temp1_input", ""},
        {"two k10temp chips: the first with any input wins",
         {{"hwmon2", "k10temp", {}}, {"hwmon3", "k10temp", {{"temp3", "Tccd1"}}}, {"hwmon10", "k10temp", {{"temp1", "Tctl"}}}},
         "hwmon3/temp3_input", "Tccd1"},
        {"Arm SoC zone before ACPI",
         {{"hwmon0", "acpitz", {{"temp1", ""}}}, {"hwmon1", "cpu_thermal", {{"temp1", ""}}}},
         "hwmon1/temp1_input", ""},
        {"no known chip: the first with a temperature, labelled by its name",
         {{"hwmon0", "nvme", {}}, {"hwmon1", "amdgpu", {{"temp1", "edge"}}}, {"hwmon2", "nct6775", {{"temp1", ""}}}},
         "hwmon1/temp1_input", "amdgpu"},
        {"nothing", {{"hwmon0", "BAT0", {}}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        write_chips(t, c.chips);
        MonitorSampler s;
        ScopedRoot root(t.path());
        s.find_temperature_source();
        // The path is kept without the temporary root in front, as the real system would name it;
        // an empty path means that no sensor was found.
        EXPECT_EQ(s.temp_path(), c.path.empty() ? "" : "/sys/class/hwmon/" + c.path);
        EXPECT_EQ(s.values().temp_label, c.label);
    }
}

TEST(MonitorTemperature, ValidReadingsOnly) {
    struct Case {
        // The file holds thousandths of a degree. Readings above 0 and up to 200 °C count, both
        // ends being tested: 0 is refused, 200000 taken and 200001 refused. A refused reading
        // shows as -1.
        const char* text;
        double expect;
    } cases[] = {
        {"45000\n", 45.0}, {"45500", 45.5}, {"0", -1}, {"-5000", -1}, {"200000", 200.0}, {"200001", -1},
        {"", -1},          {"garbage", -1},
    };
    Machine m;
    write_chips(m.tree, {{"hwmon0", "k10temp", {{"temp1", "Tctl"}}}});
    {
        // The source is looked for once, before the first tick; the ticks then read the chosen
        // file again, whatever it holds by then.
        ScopedRoot root(m.tree.path());
        m.sampler.find_temperature_source();
    }
    size_t valid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // This is the device's own file, which the sampler reaches through the class folder's
        // link.
        m.tree.write("sys/devices/platform/hwmon0-dev/hwmon/hwmon0/temp1_input", c.text);
        m.tick(stat_text("0 0 0 0 0"));
        EXPECT_DOUBLE_EQ(m.v().temp_now, c.expect);
        // The count goes to 2 with the first two rows, stays there for 0 and -5000, reaches 3 with
        // 200000 and ends there, while the processor history grows with all eight rows.
        if (c.expect >= 0) ++valid;
        EXPECT_EQ(m.v().temp_history.size(), valid) << "the history keeps valid values only";
    }
    EXPECT_EQ(m.v().cpu_history.size(), std::size(cases));
}

TEST(MonitorTemperature, LabelsMadeValidText) {
    TempTree t;
    // 0xC3 begins a two-byte character that the line end cuts short. The other chip's name holds a
    // byte that no UTF-8 text can have, and reading it must not keep the search from reaching
    // k10temp.
    write_chips(t, {{"hwmon0", "chip\xFF", {{"temp1", ""}}}, {"hwmon1", "k10temp", {{"temp1", "T\xC3"}}}});
    MonitorSampler s;
    ScopedRoot root(t.path());
    s.find_temperature_source();
    EXPECT_EQ(s.values().temp_label, util::valid_utf8("T\xC3"));
    EXPECT_TRUE(g_utf8_validate(s.values().temp_label.c_str(), -1, nullptr));
}

// ---- processor identity -------------------------------------------------------------------------

namespace {

// The files of one processor's topology folder. A null pointer leaves the file out, which is not
// the same as an empty file.
struct Cpu {
    int n;
    const char* package;  // nullptr: file missing
    const char* core_id;
    const char* core_cpus;  // core_cpus_list
    const char* siblings;   // thread_siblings_list
};

void write_cpus(TempTree& t, const std::vector<Cpu>& cpus) {
    // These two folders begin with "cpu" as the processors do but have no number, so counting them
    // would raise cpus_present in every case.
    t.mkdir("sys/devices/system/cpu/cpufreq");
    t.mkdir("sys/devices/system/cpu/cpuidle");
    for (const Cpu& c : cpus) {
        const std::string d = "sys/devices/system/cpu/cpu" + std::to_string(c.n) + "/topology/";
        // The folder is made even when no file goes into it, which the case of empty topology
        // folders depends on.
        t.mkdir(d);
        if (c.package) t.write(d + "physical_package_id", std::string(c.package) + "\n");
        if (c.core_id) t.write(d + "core_id", std::string(c.core_id) + "\n");
        if (c.core_cpus) t.write(d + "core_cpus_list", std::string(c.core_cpus) + "\n");
        if (c.siblings) t.write(d + "thread_siblings_list", std::string(c.siblings) + "\n");
    }
}

MonitorValues identity_of(const std::string& root) {
    MonitorSampler s;
    ScopedRoot r(root);
    s.find_cpu_identity();
    // The sampler ends with this function, so the values are handed back as a copy.
    return s.values();
}

}  // namespace

TEST(MonitorIdentity, PhysicalCoresAndDrawOrder) {
    // The draw order takes cores as they first appear and puts their threads together. In the
    // first case processors 0 and 4 share the list "0,4" and are drawn first, then 1 and 5. In the
    // case without thread lists processors 0 and 2 share package 1, core 0, and come before 1 and
    // 3 although those are in package 0. Where core ids repeat, package and core id alone would
    // give two cores instead of four.
    struct Case {
        const char* what;
        std::vector<Cpu> cpus;
        int sockets, cores, present;
        std::vector<size_t> order;
    } cases[] = {
        // SMT siblings numbered the Intel way: 0-3 first threads, 4-7 second.
        {"SMT siblings drawn side by side",
         {{0, "0", "0", "0,4", "0,4"}, {1, "0", "1", "1,5", "1,5"}, {2, "0", "2", "2,6", "2,6"},
          {3, "0", "3", "3,7", "3,7"}, {4, "0", "0", "0,4", "0,4"}, {5, "0", "1", "1,5", "1,5"},
          {6, "0", "2", "2,6", "2,6"}, {7, "0", "3", "3,7", "3,7"}},
         1, 4, 8, {0, 4, 1, 5, 2, 6, 3, 7}},
        // core_id restarts per cluster: the kernel's thread lists tell the
        // cores apart where package/core would merge them.
        {"core ids repeating per cluster",
         {{0, "0", "0", "0", "0"}, {1, "0", "1", "1", "1"}, {2, "0", "0", "2", "2"}, {3, "0", "1", "3", "3"}},
         1, 4, 4, {0, 1, 2, 3}},
        {"older kernels: thread_siblings_list",
         {{0, "0", "0", nullptr, "0-1"}, {1, "0", "0", nullptr, "0-1"}, {2, "1", "0", nullptr, "2-3"},
          {3, "1", "0", nullptr, "2-3"}},
         2, 2, 4, {0, 1, 2, 3}},
        {"no thread lists: package and core id",
         {{0, "1", "0", nullptr, nullptr}, {1, "0", "0", nullptr, nullptr}, {2, "1", "0", nullptr, nullptr},
          {3, "0", "0", nullptr, nullptr}},
         2, 2, 4, {0, 2, 1, 3}},
        {"empty topology folders count as processors only",
         {{0, nullptr, nullptr, nullptr, nullptr}, {1, nullptr, nullptr, nullptr, nullptr}}, 0, 0, 2, {0, 1}},
        {"a hole in the numbers", {{0, "0", "0", "0", "0"}, {2, "0", "2", "2", "2"}}, 1, 2, 2, {0, 2}},
        {"no topology at all", {}, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.mkdir("sys/devices/system/cpu");
        write_cpus(t, c.cpus);
        const MonitorValues v = identity_of(t.path());
        EXPECT_EQ(v.sockets, c.sockets);
        EXPECT_EQ(v.cores_physical, c.cores);
        EXPECT_EQ(v.cpus_present, c.present);
        EXPECT_EQ(v.draw_order, c.order);
        // Both vectors are indexed by processor number, so they have to be of the same length.
        EXPECT_EQ(v.core_of_cpu.size(), v.socket_of_cpu.size());
    }
}

TEST(MonitorIdentity, ProcessorNumbersAbove4096AreCountedNotDrawn) {
    TempTree t;
    write_cpus(t, {{0, "0", "0", "0", "0"}, {5000, "0", "1", "5000", "5000"}});
    const MonitorValues v = identity_of(t.path());
    EXPECT_EQ(v.cpus_present, 2);
    EXPECT_EQ(v.cores_physical, 2);
    // Just processor 0 has an entry. Processor 5000 is in both counts above, but giving it a place
    // would stretch the vector to 5001 entries.
    EXPECT_EQ(v.core_of_cpu.size(), 1u);
}

TEST(MonitorIdentity, ModelName) {
    // The x86 text has a "model" line before "model name", which a search by the beginning of the
    // key would take as 183. On the Arm board "Hardware" goes before "Model", and the device tree
    // is the source when cpuinfo names nothing.
    struct Case {
        const char* what;
        const char* cpuinfo;
        const char* dt_model;  // nullptr: none
        std::string name;
    } cases[] = {
        {"x86", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 183\nmodel name\t: Intel(R) Core(TM) i7\n",
         nullptr, "Intel(R) Core(TM) i7"},
        {"Arm board", "processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 4\n", nullptr,
         "BCM2835"},
        {"device tree", "processor\t: 0\n", "Pine64 RockPro64 v2.1\n", "Pine64 RockPro64 v2.1"},
        {"nothing at all", "", nullptr, ""},
        {"an invalid byte", "model name\t: Xeon\xFF 8480\n", nullptr, util::valid_utf8("Xeon\xFF 8480")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.write("proc/cpuinfo", c.cpuinfo);
        // Device-tree strings end with a zero byte that is part of the file. The expected name has
        // neither this byte nor the line end before it.
        if (c.dt_model) t.write("proc/device-tree/model", std::string(c.dt_model) + '\0');
        const MonitorValues v = identity_of(t.path());
        EXPECT_EQ(v.cpu_name, c.name);
        EXPECT_TRUE(g_utf8_validate(v.cpu_name.c_str(), -1, nullptr));
    }
}

// The processor collector and the bar group processors by the same rule.
TEST(MonitorIdentity, CoreRuleAsksOnlyForWhatItNeeds) {
    // The rule stops at the first thread list that has a value: in the first case "0,64" is taken
    // and the differing sibling list is not asked for. The prefixes "cpus" and "id" keep the two
    // kinds of key apart, and the key is empty when both ids are missing too.
    struct Case {
        std::map<std::string, std::string> files;
        std::string key;
        std::vector<std::string> asked;
    } cases[] = {
        {{{"core_cpus_list", "0,64"}, {"thread_siblings_list", "0"}}, "cpus 0,64", {"core_cpus_list"}},
        {{{"thread_siblings_list", "3"}}, "cpus 3", {"core_cpus_list", "thread_siblings_list"}},
        {{{"physical_package_id", "1"}, {"core_id", "3"}},
         "id 1/3",
         {"core_cpus_list", "thread_siblings_list", "physical_package_id", "core_id"}},
        {{{"core_id", "3"}}, "id /3", {"core_cpus_list", "thread_siblings_list", "physical_package_id", "core_id"}},
        {{}, "", {"core_cpus_list", "thread_siblings_list", "physical_package_id", "core_id"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const std::string key = hw::physical_core_key([&](const char* name) {
            asked.push_back(name);
            auto it = c.files.find(name);
            // A missing file reads as an empty string, which is what makes the rule go on to the
            // next name.
            return it == c.files.end() ? std::string() : it->second;
        });
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(asked, c.asked);
    }
}

// ---- the real machines of the shared samples ---------------------------------------------------

namespace {

struct RealTree {
    const char* tarball;
    const char* name;
    const char* title;  // the processor panel's title
};

const RealTree REAL_TREES[] = {
    // Arm: cpuinfo names no model (lscpu takes "Kunpeng-920" from its own
    // tables), and there is no device-tree model.
    {"sysfs/128arm-2pa2n8cluster4co.tar.bz2", "128arm-2pa2n8cluster4co", "CPU load   2 Sockets   128C/128T"},
    {"sysfs/16amd64-8n2c.tar.bz2", "16amd64-8n2c",
     "CPU load   8 Sockets   16C/16T   Dual Core AMD Opteron(tm) Processor 865"},
    {"sysfs/20em64t-hybrid-1p6c2t+2ca4co1t.tar.bz2", "20em64t-hybrid-1p6c2t+2ca4co1t",
     "CPU load   14C/20T   13th Gen Intel(R) Core(TM) i7-1370P"},
    // Processors 0-3 and 21-23 are offline and have no topology folder.
    {"sysfs/offline-cpu0-node0.tar.bz2", "offline-cpu0-node0",
     "CPU load   2 Sockets   17C/17T   Intel(R) Xeon(R) CPU E5-2680 v3 @ 2.50GHz"},
};

// "CPU,CORE,SOCKET" lines of lscpu's parsable output for the online processors.
std::vector<std::vector<std::string>> lscpu_rows(const std::string& root) {
    // The option -s makes lscpu read the unpacked tree instead of the running machine, and the C
    // locale keeps its output independent of the user's language.
    RunResult r = run({LSCPU, "-s", root, "-p=CPU,CORE,SOCKET"}, {"LC_ALL=C", "LANG=C", "LANGUAGE"});
    // A failed EXPECT in a helper does not stop the caller, so the test goes on with the rows that
    // were printed.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : util::split(r.out, '\n'))
        if (!line.empty() && line[0] != '#') rows.push_back(util::split(line, ','));
    return rows;
}

}  // namespace

TEST(MonitorRealTrees, TitlesAndGroupingMatchLscpu) {
    if (!std::filesystem::exists(LSCPU) || !std::filesystem::exists(TAR)) GTEST_SKIP() << "lscpu or tar missing";
    EnglishNumbers en;
    for (const RealTree& rt : REAL_TREES) {
        SCOPED_TRACE(rt.name);
        const std::string tarball = shared_data(rt.tarball);
        // The skip returns from the whole test and not just from this turn of the loop.
        if (tarball.empty()) GTEST_SKIP() << "no shared data";
        TempTree tmp;
        const std::string dir = unpack_sample(tarball, tmp);
        ASSERT_FALSE(dir.empty());

        MonitorSampler s;
        {
            ScopedRoot root(dir);
            s.find_cpu_identity();
            // Both samples read the same unchanged files, so they give loads of 0; what counts is
            // that the processor lines fill core_loads and that the history gets two entries.
            s.sample();
            s.sample();
        }
        const MonitorValues& v = s.values();
        EXPECT_EQ(monitor_draw::cpu_title(v), rt.title);

        // lscpu numbers cores and sockets of the online processors; the bar
        // must count and group them the same way.
        std::set<std::string> cores, sockets;
        std::map<std::string, std::set<size_t>> cpus_of_core;
        for (const auto& row : lscpu_rows(dir)) {
            ASSERT_EQ(row.size(), 3u);
            cores.insert(row[1]);
            sockets.insert(row[2]);
            // Processor numbers are collected under lscpu's core number, which serves as a name
            // for the group and need not equal the bar's own core index.
            cpus_of_core[row[1]].insert(util::to_u64(row[0]));
        }
        EXPECT_EQ(static_cast<size_t>(v.cores_physical), cores.size());
        EXPECT_EQ(static_cast<size_t>(v.sockets), sockets.size());
        for (const auto& [core, cpus] : cpus_of_core) {
            std::set<int> indices;
            // All threads of one lscpu core must have the same index in the bar. Two cores merged
            // into one would pass here but show in the core count above. A processor number beyond
            // the table makes at() throw instead of reading past the end.
            for (size_t n : cpus) indices.insert(v.core_of_cpu.at(n));
            EXPECT_EQ(indices.size(), 1u) << "core " << core << " split";
        }
        // Threads of one core are drawn next to each other.
        std::set<int> done;
        for (size_t j = 0; j < v.draw_order.size(); ++j) {
            const int core = v.core_of_cpu[v.draw_order[j]];
            // A processor of the same core as the one before continues its run. Any other starts a
            // new run, and the insert below fails if that core already had one: cores 0, 0, 1, 1
            // pass, while 0, 1, 0, 1 fail at the third.
            if (j > 0 && core == v.core_of_cpu[v.draw_order[j - 1]]) continue;
            EXPECT_TRUE(done.insert(core).second) << "core " << core << " drawn in two places";
        }
        // /proc/stat of the sample: one load per processor line.
        EXPECT_FALSE(v.core_loads.empty());
        EXPECT_EQ(v.cpu_history.size(), 2u);
    }
}
