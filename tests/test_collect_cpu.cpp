/*
 * Runs hw::collect_cpu on directory trees that imitate /proc and /sys and checks the node it
 * builds. The trees come from a stored fixture, from files written through CpuTree, from unpacked
 * samples of real machines, and finally from the running machine. collect_at redirects the reads
 * to a tree, cpu_of picks the processor node, and lines flattens a section into "name | value |
 * note" strings, so comparing whole lists also catches extra, missing and reordered rows. Labels
 * and formatted numbers on the expected side come from the same tr keys and util formatters as the
 * program's, so the tests pin choice, order and arithmetic rather than wording. The last part uses
 * lscpu as an independent reader of the same tree.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

using Lines = std::vector<std::string>;

const std::string GEAR = "\xE2\x9A\x99";
const std::string WORLD_MAP = "\xF0\x9F\x97\xBA";
// The blanks around the sign are part of the expected value texts, and instances_in splits cache
// values at this exact string.
const std::string TIMES = " \xC3\x97 ";
const std::string EN_DASH = " \xE2\x80\x93 ";

// The collected root of the tree at `dir` ("" for this machine).
std::unique_ptr<hw::Node> collect_at(const std::string& dir) {
    // The caller owns the result and must keep it while it uses references from cpu_of or child,
    // which point into it.
    auto r = std::make_unique<hw::Node>();
    if (dir.empty()) {
        hw::collect_cpu(*r);
    } else {
        // The redirection lasts for this block, so whatever the test reads afterwards is not
        // affected by it.
        ScopedRoot root(dir);
        hw::collect_cpu(*r);
    }
    return r;
}

// Returns a reference into the given root. With a wrong number of top-level nodes it records a
// failure and returns an empty static node, so the test goes on to report its other checks instead
// of reading a child that does not exist.
const hw::Node& cpu_of(const hw::Node& root) {
    static const hw::Node none;
    if (root.children.size() != 1) {
        ADD_FAILURE() << "expected one top-level node, got " << root.children.size();
        return none;
    }
    return *root.children[0];
}

// A missing section gives one marker line, while a section without rows gives an empty list, so
// tests can tell the two apart. The marker carries the key, not the translated title: "<no section
// sec.features>".
Lines lines(const hw::Node& n, const char* title_key) {
    Lines out;
    const hw::Section* s = section_of(n, tr(title_key));
    if (!s) return {std::string("<no section ") + title_key + ">"};
    for (const auto& it : s->items) out.push_back(it.name + " | " + it.value + " | " + it.note);
    return out;
}

// Expected line for a row whose label is translated. An empty note still leaves its separator, so
// a value of 5 without a note ends in "| 5 | ".
std::string row(const char* key, const std::string& value, const std::string& note = "") {
    return std::string(tr(key)) + " | " + value + " | " + note;
}

// Like row, but for names that are not looked up by a key, such as kernel field names, cache
// labels and the fixed feature names.
std::string plain_row(const std::string& name, const std::string& value, const std::string& note = "") {
    return name + " | " + value + " | " + note;
}

std::vector<std::string> section_titles(const hw::Node& n) {
    std::vector<std::string> out;
    for (const auto& s : n.sections) out.push_back(s.title);
    return out;
}

std::vector<std::string> titles(std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* k : keys) out.emplace_back(tr(k));
    return out;
}

// A processor tree written from code.
struct CpuTree {
    TempTree t;

    // Writes the text as given, without adding a line feed, so a test can leave the last line of
    // the file unfinished.
    void cpuinfo(const std::string& text) { t.write("proc/cpuinfo", text); }
    // Adds the line feed that sysfs files end with. Empty content therefore makes a file holding a
    // lone line feed, which is a different case from a file that does not exist.
    void sys(const std::string& rel, const std::string& content) {
        t.write("sys/devices/system/cpu/" + rel, content + "\n");
    }
    // Writing any file below a processor also brings its directory into being, and the collector
    // gives entries to present processors that have one.
    void cpu(int n, const std::string& rel, const std::string& content) {
        sys("cpu" + std::to_string(n) + "/" + rel, content);
    }
    // A processor directory with nothing in it: the processor can get an entry, but has no clock,
    // topology or cache files.
    void cpudir(int n) { t.mkdir("sys/devices/system/cpu/cpu" + std::to_string(n)); }
    // The two lists play different roles: present gives the thread count and the processor
    // entries, online decides which processors count for cores, clock and cache totals.
    void lists(const std::string& online, const std::string& present) {
        sys("online", online);
        sys("present", present);
    }

    // Contents of the files of one cache directory as text. An empty string means that the file is
    // not written.
    struct Cache {
        std::string level, type, size, shared, ways, line, sets, write_policy;
    };
    void cache(int n, int index, const Cache& c) {
        const std::string d = "cache/index" + std::to_string(index) + "/";
        auto put = [&](const char* name, const std::string& v) {
            if (!v.empty()) cpu(n, d + name, v);
        };
        put("level", c.level);
        put("type", c.type);
        put("size", c.size);
        put("shared_cpu_list", c.shared);
        put("ways_of_associativity", c.ways);
        put("coherency_line_size", c.line);
        put("number_of_sets", c.sets);
        put("write_policy", c.write_policy);
        // Comes after the files so that a cache with all fields empty still has its directory.
        // ProcessorCacheRowNamesItsSharers relies on this for its third cache.
        t.mkdir("sys/devices/system/cpu/cpu" + std::to_string(n) + "/" + d);
    }
    std::unique_ptr<hw::Node> collect() { return collect_at(t.path()); }
};

// Expected form of a flag list: sorted by bytes, then wrapped at 78 columns. An underscore sorts
// before small letters, so avx512_vnni comes before avx512vnni.
std::string fmt_columns_sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return util::fmt_columns(v, 78);
}

// ---- a small two-processor virtual machine, whole -----------------------------

TEST(CollectCpu, VirtualMachineNode) {
    EnglishNumbers en;
    auto r = collect_at(fixture("cpu/vm"));
    const hw::Node& cpu = cpu_of(*r);
    EXPECT_EQ(cpu.id, "cpu");
    EXPECT_EQ(cpu.title, tr("tree.cpu"));
    EXPECT_EQ(cpu.icon, std::string(hw::CHIP_ICON));
    EXPECT_EQ(cpu.summary, "Example Xeon @ 2.00GHz");
    // Order counts here: the sections are compared as a list, in the order in which the node holds
    // them.
    EXPECT_EQ(section_titles(cpu), titles({"sec.processor", "sec.topology", "sec.clock", "sec.cache",
                                          "sec.vulnerabilities", "sec.features", "sec.all_flags"}));

    struct utsname uts;
    // The architecture row comes from the running kernel and not from the tree, so the expected
    // value is asked from uname. On an Arm machine the row differs although the fixture describes
    // a Xeon.
    ASSERT_EQ(::uname(&uts), 0);
    EXPECT_EQ(lines(cpu, "sec.processor"),
              (Lines{row("f.model", "Example Xeon @ 2.00GHz"), row("f.vendor", "GenuineIntel"),
                     row("f.family", "6"), row("f.model_id", "106"), row("f.stepping", "6"),
                     row("f.microcode", "0xd0003a5"), row("f.bogomips", "3999.99"),
                     row("f.address_sizes", "46 bits physical, 57 bits virtual"),
                     row("f.architecture", uts.machine)}));
    // Both processors are in package 0 and are their own only thread sibling, which gives one
    // socket and two cores for two threads.
    EXPECT_EQ(lines(cpu, "sec.topology"),
              (Lines{row("f.sockets", "1"), row("f.cores_physical", "2"), row("f.threads_logical", "2"),
                     row("f.cpus_online", "2"), row("f.cpu_list_online", "0-1", "online"),
                     row("f.cpu_list_present", "0-1", "present"), row("f.numa_nodes", "1")}));
    // Without cpufreq the section shows one clock value from cpuinfo, not a range, even though
    // processor 1 reports 2000.002 in its own block.
    EXPECT_EQ(lines(cpu, "sec.clock"), (Lines{row("f.freq_current", util::fmt_mhz(1999.998))}));
    // Private caches are added up over the processors: 2 × 49152 = 98304 bytes of L1d. The L3 is
    // shared by both, counts once, and so has no bracket with a number of instances.
    EXPECT_EQ(lines(cpu, "sec.cache"),
              (Lines{plain_row("L1d", util::fmt_bytes(98304) + "  (2" + TIMES + util::fmt_bytes(49152) + ")",
                               "12-way, 64 B line, Data"),
                     plain_row("L1i", util::fmt_bytes(65536) + "  (2" + TIMES + util::fmt_bytes(32768) + ")",
                               "8-way, 64 B line, Instruction"),
                     plain_row("L2", util::fmt_bytes(2621440) + "  (2" + TIMES + util::fmt_bytes(1310720) + ")",
                               "20-way, 64 B line, Unified"),
                     plain_row("L3", util::fmt_bytes(16777216), "16-way, 64 B line, Unified")}));
    EXPECT_EQ(lines(cpu, "sec.vulnerabilities"),
              (Lines{plain_row("meltdown", "Not affected"),
                     plain_row("spectre_v1", "Mitigation: usercopy/swapgs barriers and __user pointer sanitization"),
                     plain_row("spectre_v2", "Mitigation: Enhanced / Automatic IBRS")}));
    // Four of the six flags have a feature row; fpu and vme show up in the full list alone.
    EXPECT_EQ(lines(cpu, "sec.features"),
              (Lines{plain_row("64-Bit (x86-64)", tr("common.yes"), "lm"),
                     plain_row("AVX-512 (Foundation)", tr("common.yes"), "avx512f"),
                     plain_row("AVX-512 VNNI", tr("common.yes"), "avx512_vnni"),
                     plain_row("Hypervisor", tr("common.yes"), "hypervisor")}));
    EXPECT_EQ(lines(cpu, "sec.all_flags"),
              (Lines{row("f.count", "6"),
                     row("f.flags", util::fmt_columns({"avx512_vnni", "avx512f", "fpu", "hypervisor", "lm", "vme"}, 78),
                         "/proc/cpuinfo"),
                     row("f.bugs", util::fmt_columns({"spectre_v1", "spectre_v2"}, 78))}));
    // There is a single memory node, so no NUMA child appears next to the two processor entries.
    EXPECT_EQ(child_ids(cpu), (std::vector<std::string>{"cpu.core.0", "cpu.core.1"}));
}

TEST(CollectCpu, VirtualMachineProcessorEntry) {
    EnglishNumbers en;
    auto r = collect_at(fixture("cpu/vm"));
    const hw::Node& c1 = child(cpu_of(*r), "cpu.core.1");
    EXPECT_EQ(c1.title, I18n::instance().trf("tree.cpu_n", 1));
    EXPECT_EQ(c1.icon, GEAR);
    EXPECT_EQ(c1.summary, "");
    EXPECT_EQ(section_titles(c1), titles({"sec.core", "sec.cache", "sec.raw_cpuinfo"}));
    // The clock is taken from this processor's own cpuinfo block, unlike the single value in the
    // clock section of the parent.
    EXPECT_EQ(lines(c1, "sec.core"),
              (Lines{row("f.status", tr("value.online")), row("f.package_id", "0", "physical_package_id"),
                     row("f.core_id", "1", "core_id"), row("f.thread_siblings", "1", "thread_siblings_list"),
                     row("f.core_siblings", "0-1", "core_siblings_list"),
                     row("f.freq_current", util::fmt_mhz(2000.002), "/proc/cpuinfo")}));
    // Rows of one processor are not totals: they give the size of one cache and name its sharers
    // in brackets. The figures agree with each other, as ways × sets × line is the size: 12 × 64 ×
    // 64 = 49152.
    EXPECT_EQ(lines(c1, "sec.cache"),
              (Lines{plain_row("L1d", util::fmt_bytes(49152) + "  (CPU 1)", "12-way, 64 sets, 64 B, WriteBack"),
                     plain_row("L1i", util::fmt_bytes(32768) + "  (CPU 1)", "8-way, 64 sets, 64 B, WriteBack"),
                     plain_row("L2", util::fmt_bytes(1310720) + "  (CPU 1)", "20-way, 1024 sets, 64 B, WriteBack"),
                     plain_row("L3", util::fmt_bytes(16777216) + "  (CPU 0-1)",
                               "16-way, 16384 sets, 64 B, WriteBack")}));
    // File order; no flags, no bugs, and "power management" has no value.
    EXPECT_EQ(lines(c1, "sec.raw_cpuinfo"),
              (Lines{plain_row("processor", "1"), plain_row("vendor_id", "GenuineIntel"),
                     plain_row("cpu family", "6"), plain_row("model", "106"),
                     plain_row("model name", "Example Xeon @ 2.00GHz"), plain_row("stepping", "6"),
                     plain_row("microcode", "0xd0003a5"), plain_row("cpu MHz", "2000.002"),
                     plain_row("cache size", "16384 KB"), plain_row("physical id", "0"),
                     plain_row("core id", "1"), plain_row("bogomips", "3999.99"),
                     plain_row("address sizes", "46 bits physical, 57 bits virtual")}));
}

// Each file a collection needs is read once, however many sections show it.
TEST(CollectCpu, ReadsEveryFileOnce) {
    const auto count = expect_each_file_read_once([] { collect_at(fixture("cpu/vm")); });
    // These two lookups prove that reads were recorded at all, and from both /proc and the deepest
    // cache directory. Otherwise the check could pass with an empty count.
    EXPECT_TRUE(count.count("/proc/cpuinfo"));
    EXPECT_TRUE(count.count("/sys/devices/system/cpu/cpu1/cache/index3/size"));
}

// With an empty tree the first four sections still exist, while vulnerabilities, features and
// flags are left out.
TEST(CollectCpu, NothingToReadStillGivesTheFourSections) {
    EnglishNumbers en;
    TempTree empty;
    auto r = collect_at(empty.path());
    const hw::Node& cpu = cpu_of(*r);
    EXPECT_EQ(cpu.summary, tr("common.unknown"));
    EXPECT_EQ(section_titles(cpu), titles({"sec.processor", "sec.topology", "sec.clock", "sec.cache"}));
    EXPECT_EQ(value_of(cpu, tr("sec.processor"), tr("f.model")), tr("common.unknown"));
    // The two counts are shown as 0, but rows without a source, such as sockets and cores, are
    // absent rather than zero.
    EXPECT_EQ(lines(cpu, "sec.topology"), (Lines{row("f.threads_logical", "0"), row("f.cpus_online", "0")}));
    EXPECT_EQ(lines(cpu, "sec.clock"), (Lines{row("f.freq_current", tr("msg.no_cpufreq"))}));
    // The empty list means that the section exists without rows; a missing section would give the
    // marker line.
    EXPECT_EQ(lines(cpu, "sec.cache"), Lines{});
    EXPECT_TRUE(cpu.children.empty());
}

// ---- /proc/cpuinfo --------------------------------------------------------------

TEST(CollectCpu, CpuinfoBlocks) {
    EnglishNumbers en;
    CpuTree t;
    // The present list and the directories are needed to get processor entries, since the raw
    // cpuinfo rows are shown there.
    t.lists("0-2", "0-2");
    for (int n : {0, 1, 2}) t.cpudir(n);
    // Covers the shapes the parser has to survive. A line of blanks separates blocks like an empty
    // one, several separators in a row make no empty block, a line without a colon is dropped, and
    // so is a key without a value.
    t.cpuinfo(
        "processor\t: 0\n"
        "model name\t: X\n"
        "a line without a colon\n"
        "flags\t\t: fpu vme\n"
        "empty\t:\n"
        "\n\n  \n"
        "processor\t: 1\n"
        "key : value : with colons\n"
        "\n"
        "processor : 2\n"
        "model name : Z");  // no final line feed
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    EXPECT_EQ(cpu.summary, "X");
    // The two flags of the first block, fpu and vme. The flags line is counted here but left out
    // of the raw rows below.
    EXPECT_EQ(value_of(cpu, tr("sec.all_flags"), tr("f.count")), "2");
    EXPECT_EQ(lines(child(cpu, "cpu.core.0"), "sec.raw_cpuinfo"),
              (Lines{plain_row("processor", "0"), plain_row("model name", "X")}));
    // The line is split at its first colon; the second one stays in the value.
    EXPECT_EQ(lines(child(cpu, "cpu.core.1"), "sec.raw_cpuinfo"),
              (Lines{plain_row("processor", "1"), plain_row("key", "value : with colons")}));
    EXPECT_EQ(lines(child(cpu, "cpu.core.2"), "sec.raw_cpuinfo"),
              (Lines{plain_row("processor", "2"), plain_row("model name", "Z")}));
}

TEST(CollectCpu, ModelFallsBackThroughArmFieldsAndDeviceTree) {
    EnglishNumbers en;
    struct Case {
        const char* name;
        std::string cpuinfo;
        std::string device_tree;  // written with a trailing NUL, as the kernel does
        std::string model;
    };
    // The search goes key by key, not block by block: "model name" over all blocks, then "Model",
    // then "Hardware", then the device tree. In the last row block 0 offers Model B and block 1
    // model name A, and A wins. A search that finished one block before the next would give B.
    const Case cases[] = {
        {"model name first", "model name : A\nModel : B\nHardware : C\n", "D", "A"},
        {"Arm Model", "processor : 0\nModel : Raspberry Pi 4 Model B Rev 1.4\n", "D",
         "Raspberry Pi 4 Model B Rev 1.4"},
        {"Hardware", "Hardware : BCM2835\n", "D", "BCM2835"},
        {"device tree", "processor : 0\n", "Pine64 PinePhone", "Pine64 PinePhone"},
        {"nothing", "processor : 0\n", "", tr("common.unknown")},
        // Older Arm kernels write the machine after the processor blocks,
        // in a block of its own: any block may give the model, the keys
        // taking turns in the order above.
        {"Hardware after the blocks",
         "processor : 0\nBogoMIPS : 38.40\n\nprocessor : 1\nBogoMIPS : 38.40\n\nHardware : Qualcomm MSM8916\n",
         "D", "Qualcomm MSM8916"},
        {"Model after the blocks beats Hardware",
         "processor : 0\n\nHardware : BCM2835\nRevision : a02082\nModel : Raspberry Pi 3 Model B Rev 1.2\n", "D",
         "Raspberry Pi 3 Model B Rev 1.2"},
        {"model name of the blocks beats the machine",
         "processor : 0\nmodel name : ARMv7 Processor rev 4 (v7l)\n\nHardware : BCM2835\nModel : Raspberry Pi\n",
         "D", "ARMv7 Processor rev 4 (v7l)"},
        {"model name of a later block beats Model of the first",
         "processor : 0\nModel : B\n\nprocessor : 1\nmodel name : A\n", "D", "A"},
    };
    for (const Case& c : cases) {
        CpuTree t;
        t.cpuinfo(c.cpuinfo);
        // The NUL is built as a one-character string because appending the literal "\0" would add
        // nothing. The expected model has no NUL, so the collector has to strip it. An empty entry
        // in the table means no device tree file.
        if (!c.device_tree.empty()) t.t.write("proc/device-tree/model", c.device_tree + std::string(1, '\0'));
        auto r = t.collect();
        const hw::Node& cpu = cpu_of(*r);
        // The summary and the model row have to agree in each case, including the fallback to
        // "unknown".
        EXPECT_EQ(cpu.summary, c.model) << c.name;
        EXPECT_EQ(value_of(cpu, tr("sec.processor"), tr("f.model")), c.model) << c.name;
    }
}

TEST(CollectCpu, ArmIdentityRows) {
    EnglishNumbers en;
    CpuTree t;
    t.cpuinfo(
        "processor\t: 0\nBogoMIPS\t: 200.00\nFeatures\t: fp asimd aes\nCPU implementer\t: 0x48\n"
        "CPU architecture: 8\nCPU variant\t: 0x1\nCPU part\t: 0xd01\nCPU revision\t: 0\n");
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    Lines rows = lines(cpu, "sec.processor");
    // Removes the row that depends on the machine running the test, as it comes from uname. The
    // match is on the start of the line, so a label beginning with the same text would go too; the
    // row for the processor's own architecture field is expected to stay.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const std::string& l) { return l.rfind(tr("f.architecture"), 0) == 0; }),
               rows.end());
    EXPECT_EQ(rows, (Lines{row("f.model", tr("common.unknown")), row("f.bogomips", "200.00"),
                           row("f.cpu_implementer", "0x48"), row("f.cpu_architecture", "8"),
                           row("f.cpu_variant", "0x1"), row("f.cpu_part", "0xd01"),
                           row("f.cpu_revision", "0")}));
    // Arm lists its flags as "Features".
    EXPECT_EQ(lines(cpu, "sec.features"), (Lines{plain_row("AES-NI", tr("common.yes"), "aes")}));
    EXPECT_EQ(value_of(cpu, tr("sec.all_flags"), tr("f.count")), "3");
}

TEST(CollectCpu, RiscVIdentityRows) {
    EnglishNumbers en;
    CpuTree t;
    // RISC-V names its instruction set and paging mode in fields of its own; both must reach the
    // processor section under their translated labels.
    t.cpuinfo("processor\t: 0\nhart\t\t: 1\nisa\t\t: rv64imafdc\nmmu\t\t: sv39\n");
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    EXPECT_EQ(value_of(cpu, tr("sec.processor"), tr("f.isa")), "rv64imafdc");
    EXPECT_EQ(value_of(cpu, tr("sec.processor"), tr("f.mmu")), "sv39");
}

// ---- processor lists ---------------------------------------------------------------

TEST(CollectCpu, ProcessorListsAreCounted) {
    EnglishNumbers en;
    struct Case {
        std::string list;
        uint64_t count;
    };
    // The count is taken part by part. "0-3,,8-11" skips the empty part and gives 4 + 4 = 8, "3-1"
    // runs backwards and gives 0, and "0-9999" stops at 4096, which bounds the work on a broken
    // list. Repeats are not merged, so "0,0" is 2, and a part that is no number still counts as
    // one processor.
    const Case cases[] = {
        {"0-3,8", 5}, {" 5 ", 1}, {"3-1", 0}, {"0-9999", 4096}, {"", 0}, {"a", 1}, {"0-3,,8-11", 8},
        {"0,0", 2},
    };
    for (const Case& c : cases) {
        CpuTree t;
        t.sys("online", c.list);
        t.sys("present", c.list);
        auto r = t.collect();
        const hw::Node& cpu = cpu_of(*r);
        // The same text is written to both files, since the thread count is taken from the present
        // list and the online count from the online list.
        EXPECT_EQ(value_of(cpu, tr("sec.topology"), tr("f.threads_logical")), util::fmt_int(c.count)) << c.list;
        EXPECT_EQ(value_of(cpu, tr("sec.topology"), tr("f.cpus_online")), util::fmt_int(c.count)) << c.list;
    }
}

TEST(CollectCpu, ListRowsShowTheKernelText) {
    EnglishNumbers en;
    CpuTree t;
    t.sys("online", "4-20");
    t.sys("present", "0-23");
    t.sys("offline", "0-3,21-191");
    t.sys("smt/active", "1");
    t.sys("smt/control", "on");
    auto r = t.collect();
    // The counts follow from the ranges: 0-23 is 24 processors and 4-20 is 17. The offline text
    // reaches up to 191, far beyond the present processors, and is shown unchanged. Without
    // topology files there are no rows for sockets or cores.
    EXPECT_EQ(lines(cpu_of(*r), "sec.topology"),
              (Lines{row("f.threads_logical", "24"), row("f.cpus_online", "17"),
                     row("f.cpu_list_online", "4-20", "online"), row("f.cpu_list_present", "0-23", "present"),
                     row("f.cpu_list_offline", "0-3,21-191", "offline"),
                     row("f.smt", tr("common.yes"), "smt/active"), row("f.smt_control", "on", "control")}));
}

// ---- sockets and physical cores --------------------------------------------------------

TEST(CollectCpu, SocketsAndPhysicalCores) {
    EnglishNumbers en;
    // One processor's topology files. An empty package or core id is written as a blank file; an
    // empty sibling list is not written at all.
    struct Proc {
        int n;
        std::string pkg, core_id, core_cpus, thread_siblings;
    };
    struct Case {
        const char* name;
        std::string online, present;
        std::vector<Proc> procs;
        std::string cpuinfo;
        std::string sockets, cores;  // "<none>" for no row
    };
    // A core is told apart by its sibling list where there is one. In the cluster case the pairs
    // of package and core id repeat, 0/0, 0/1, 0/0, 0/1, and would give 2 cores, but four
    // different lists give 4. Without lists the pairs are used: 0/0, 0/1, 1/0, 1/1 are again 4. In
    // the last row the offline processor still adds its package, so there are 2 sockets but 1
    // core.
    const Case cases[] = {
        {"SMT siblings share a core", "0-1", "0-1", {{0, "0", "0", "", "0-1"}, {1, "0", "0", "", "0-1"}}, "", "1", "1"},
        // Core ids restart in every cluster; the sibling lists tell the cores apart.
        {"core ids repeat per cluster",
         "0-3",
         "0-3",
         {{0, "0", "0", "0", "0"}, {1, "0", "1", "1", "1"}, {2, "0", "0", "2", "2"}, {3, "0", "1", "3", "3"}},
         "",
         "1",
         "4"},
        {"package and core id without sibling lists",
         "0-3",
         "0-3",
         {{0, "0", "0", "", ""}, {1, "0", "1", "", ""}, {2, "1", "0", "", ""}, {3, "1", "1", "", ""}},
         "",
         "2",
         "4"},
        {"empty topology files count nothing", "0", "0", {{0, "", "", "", ""}}, "", "<none>", "<none>"},
        {"sockets from cpuinfo without topology",
         "0-2",
         "0-2",
         {},
         "processor : 0\nphysical id : 0\n\nprocessor : 1\nphysical id : 0\n\nprocessor : 2\nphysical id : 1\n",
         "2",
         "<none>"},
        // An offline processor is no core of the running machine.
        {"offline processor adds no core", "0", "0-1", {{0, "0", "0", "0", "0"}, {1, "1", "0", "1", "1"}}, "", "2", "1"},
    };
    for (const Case& c : cases) {
        CpuTree t;
        t.lists(c.online, c.present);
        // The file is left out when a case has no text, which keeps "no cpuinfo" apart from an
        // empty one.
        if (!c.cpuinfo.empty()) t.cpuinfo(c.cpuinfo);
        for (const Proc& p : c.procs) {
            t.cpu(p.n, "topology/physical_package_id", p.pkg);
            t.cpu(p.n, "topology/core_id", p.core_id);
            if (!p.core_cpus.empty()) t.cpu(p.n, "topology/core_cpus_list", p.core_cpus);
            if (!p.thread_siblings.empty()) t.cpu(p.n, "topology/thread_siblings_list", p.thread_siblings);
        }
        auto r = t.collect();
        const hw::Node& cpu = cpu_of(*r);
        EXPECT_EQ(value_of(cpu, tr("sec.topology"), tr("f.sockets")), c.sockets) << c.name;
        EXPECT_EQ(value_of(cpu, tr("sec.topology"), tr("f.cores_physical")), c.cores) << c.name;
    }
}

// ---- clock ---------------------------------------------------------------------------

TEST(CollectCpu, ClockFrequencies) {
    EnglishNumbers en;
    // Frequencies are in kHz, as cpufreq gives them. Empty limits mean that the file is absent.
    struct Freq {
        int n;
        std::string cur, lo, hi;  // "-" for no cpufreq directory
    };
    struct Case {
        const char* name;
        std::string online;
        std::vector<Freq> freqs;
        std::string cpu_mhz;
        Lines rows;
    };
    const std::string none = "<none>";
    // The current clock is the span from the slowest to the fastest online processor and shrinks
    // to one value when both ends are equal. The hardware limits are the lowest minimum and the
    // highest maximum, 400000 and 5000000 in the first row, although they belong to different
    // processors. A reading of 0 is dropped; otherwise the third case would show a range starting
    // at zero.
    const Case cases[] = {
        {"a range",
         "0-1",
         {{0, "800000", "400000", "3600000"}, {1, "3600000", "800000", "5000000"}},
         "",
         {row("f.freq_current", util::fmt_khz(800000) + EN_DASH + util::fmt_khz(3600000)),
          row("f.freq_hw_min", util::fmt_khz(400000)), row("f.freq_hw_max", util::fmt_khz(5000000))}},
        {"all equal", "0-1", {{0, "2000000", "", ""}, {1, "2000000", "", ""}}, "",
         {row("f.freq_current", util::fmt_khz(2000000))}},
        {"zero and missing cpufreq count nowhere",
         "0-2",
         {{0, "0", "0", "0"}, {1, "-", "", ""}, {2, "1000000", "", ""}},
         "",
         {row("f.freq_current", util::fmt_khz(1000000))}},
        {"offline processors are not sampled", "0", {{0, "1000000", "", ""}, {1, "3000000", "100000", "9000000"}},
         "", {row("f.freq_current", util::fmt_khz(1000000))}},
        {"cpu MHz without cpufreq", "0", {}, "2400.000", {row("f.freq_current", util::fmt_mhz(2400.0))}},
        {"neither", "0", {}, "", {row("f.freq_current", tr("msg.no_cpufreq"))}},
    };
    for (const Case& c : cases) {
        CpuTree t;
        t.lists(c.online, "0-2");
        if (!c.cpu_mhz.empty()) t.cpuinfo("processor : 0\ncpu MHz : " + c.cpu_mhz + "\n");
        for (const Freq& f : c.freqs) {
            // Makes the directory without cpufreq files, so the processor is online but has no
            // clock to contribute.
            if (f.cur == "-") {
                t.cpudir(f.n);
                continue;
            }
            t.cpu(f.n, "cpufreq/scaling_cur_freq", f.cur);
            if (!f.lo.empty()) t.cpu(f.n, "cpufreq/cpuinfo_min_freq", f.lo);
            if (!f.hi.empty()) t.cpu(f.n, "cpufreq/cpuinfo_max_freq", f.hi);
        }
        auto r = t.collect();
        EXPECT_EQ(lines(cpu_of(*r), "sec.clock"), c.rows) << c.name;
    }
}

TEST(CollectCpu, ClockScalingRows) {
    EnglishNumbers en;
    CpuTree t;
    t.lists("0-2", "0-2");
    // Two processors share a governor and two share a driver, in different pairs, so the rows have
    // to merge repeats and sort the names: "performance, powersave" although powersave comes first
    // in the tree.
    const char* governors[] = {"powersave", "performance", "powersave"};
    const char* drivers[] = {"intel_pstate", "intel_pstate", "acpi-cpufreq"};
    for (int n = 0; n < 3; ++n) {
        t.cpu(n, "cpufreq/scaling_cur_freq", "1000000");
        t.cpu(n, "cpufreq/scaling_governor", governors[n]);
        t.cpu(n, "cpufreq/scaling_driver", drivers[n]);
    }
    t.sys("intel_pstate/no_turbo", "1");
    t.sys("intel_pstate/status", "active");
    t.sys("intel_pstate/min_perf_pct", "9");
    t.sys("intel_pstate/max_perf_pct", "100");
    t.sys("cpufreq/boost", "0");
    auto r = t.collect();
    // The two switches have opposite senses: no_turbo = 1 means turbo is off, and boost = 0 means
    // boost is off. Both must therefore read "no".
    EXPECT_EQ(lines(cpu_of(*r), "sec.clock"),
              (Lines{row("f.freq_current", util::fmt_khz(1000000)), row("f.governor", "performance, powersave"),
                     row("f.freq_driver", "acpi-cpufreq, intel_pstate"),
                     row("f.turbo", tr("common.no"), "intel_pstate/no_turbo"),
                     row("f.pstate_status", "active", "status"), row("f.pstate_min_perf", "9", "min_perf_pct"),
                     row("f.pstate_max_perf", "100", "max_perf_pct"),
                     row("f.boost", tr("common.no"), "cpufreq/boost")}));
}

TEST(CollectCpu, TurboFollowsNoTurbo) {
    EnglishNumbers en;
    // The file says "no turbo", so its value is inverted for display. The null entry stands for a
    // missing file, which must give no row rather than a guess.
    const std::pair<const char*, std::string> cases[] = {
        {"0", tr("common.yes")}, {"1", tr("common.no")}, {nullptr, "<none>"}};
    for (const auto& [file, shown] : cases) {
        CpuTree t;
        if (file) t.sys("intel_pstate/no_turbo", file);
        auto r = t.collect();
        EXPECT_EQ(value_of(cpu_of(*r), tr("sec.clock"), tr("f.turbo")), shown) << (file ? file : "absent");
    }
}

// ---- caches ----------------------------------------------------------------------------

TEST(CollectCpu, CacheTotals) {
    EnglishNumbers en;
    using Cache = CpuTree::Cache;
    struct Case {
        const char* name;
        std::string online;
        std::vector<std::pair<int, Cache>> caches;  // processor, cache (index in order)
        Lines rows;
    };
    // Builds eight processors, each with its own 32K L1d and all naming the same L3 through the
    // shared list 0-7.
    std::vector<std::pair<int, Cache>> eight;
    for (int n = 0; n < 8; ++n) {
        eight.push_back({n, {"1", "Data", "32K", std::to_string(n), "8", "64", "", ""}});
        eight.push_back({n, {"3", "Unified", "16384K", "0-7", "16", "64", "", ""}});
    }
    // Instances are told apart by level, type and shared list. Eight L1d lists give 8 × 32768 =
    // 262144 bytes; the one L3 list gives 16777216 once, not eight times. Unequal instances are
    // written as a sum, 1048576 + 2097152 = 3145728. Two caches without a shared list cannot be
    // told apart and count as one. Labels are ordered as text, so L10 comes before L2.
    const Case cases[] = {
        {"private and shared caches", "0-7", eight,
         {plain_row("L1d", util::fmt_bytes(262144) + "  (8" + TIMES + util::fmt_bytes(32768) + ")",
                    "8-way, 64 B line, Data"),
          plain_row("L3", util::fmt_bytes(16777216), "16-way, 64 B line, Unified")}},
        {"unequal sizes", "0-1",
         {{0, {"2", "Unified", "1024K", "0", "", "", "", ""}}, {1, {"2", "Unified", "2048K", "1", "", "", "", ""}}},
         {plain_row("L2",
                    util::fmt_bytes(3145728) + "  (" + util::fmt_bytes(1048576) + " + " + util::fmt_bytes(2097152) +
                        ")",
                    "Unified")}},
        {"SMT siblings share everything", "0-1",
         {{0, {"1", "Instruction", "32K", "0-1", "8", "", "", ""}},
          {1, {"1", "Instruction", "32K", "0-1", "8", "", "", ""}}},
         {plain_row("L1i", util::fmt_bytes(32768), "8-way, Instruction")}},
        {"empty shared lists count once", "0-1",
         {{0, {"2", "Unified", "512K", "", "", "", "", ""}}, {1, {"2", "Unified", "512K", "", "", "", "", ""}}},
         {plain_row("L2", util::fmt_bytes(524288), "Unified")}},
        {"labels sort as text", "0",
         {{0, {"2", "", "1K", "", "", "64", "", ""}}, {0, {"10", "", "1K", "", "", "", "", ""}}},
         {plain_row("L10", util::fmt_bytes(1024)), plain_row("L2", util::fmt_bytes(1024), "64 B line")}},
        {"offline processors are not counted", "0",
         {{0, {"1", "Data", "32K", "0", "", "", "", ""}}, {1, {"1", "Data", "32K", "1", "", "", "", ""}}},
         {plain_row("L1d", util::fmt_bytes(32768), "Data")}},
    };
    for (const Case& c : cases) {
        CpuTree t;
        t.lists(c.online, "0-7");
        // Hands out cache indexes per processor, starting at 0 because a new map entry is zero.
        // The two caches of processor 0 in the sorting case thus land in index0 and index1 instead
        // of overwriting each other.
        std::map<int, int> next_index;
        for (const auto& [n, cache] : c.caches) t.cache(n, next_index[n]++, cache);
        auto r = t.collect();
        EXPECT_EQ(lines(cpu_of(*r), "sec.cache"), c.rows) << c.name;
    }
}

TEST(CollectCpu, CacheSizeUnits) {
    EnglishNumbers en;
    // Suffixes are powers of 1024 in either case, so 48K is 48 × 1024 = 49152. A bare number is
    // bytes, and a missing size file gives 0.
    const std::pair<std::string, uint64_t> cases[] = {
        {"48K", 49152}, {"8M", 8388608}, {"512", 512}, {"32k", 32768}, {"1G", 1073741824}, {"2m", 2097152}, {"", 0},
    };
    CpuTree t;
    t.lists("0", "0");
    int index = 0;
    for (const auto& c : cases) t.cache(0, index++, {"2", "Unified", c.first, "", "", "", "", ""});
    auto r = t.collect();
    Lines expected;
    for (const auto& c : cases) expected.push_back(plain_row("L2", util::fmt_bytes(c.second)));
    // Read from the processor's own entry, which has one row per cache directory in index order.
    // The parent's section would merge these caches, as they share level and type and have no
    // sharers.
    EXPECT_EQ(lines(child(cpu_of(*r), "cpu.core.0"), "sec.cache"), expected);
}

TEST(CollectCpu, ProcessorCacheRowNamesItsSharers) {
    EnglishNumbers en;
    CpuTree t;
    t.lists("0", "0");
    t.cache(0, 0, {"2", "Unified", "1280K", "0,8", "12", "64", "64", "WriteBack"});
    t.cache(0, 1, {"1", "Data", "48K", "", "", "", "", "WriteThrough"});
    t.cache(0, 2, {"", "", "", "", "", "", "", ""});
    auto r = t.collect();
    // Each part of a row depends on its own file. Without a shared list the bracket is dropped,
    // and the note holds just the facts that exist. An empty cache directory is not skipped: it
    // becomes "L0" with a size of zero and an empty note.
    EXPECT_EQ(lines(child(cpu_of(*r), "cpu.core.0"), "sec.cache"),
              (Lines{plain_row("L2", util::fmt_bytes(1310720) + "  (CPU 0,8)", "12-way, 64 sets, 64 B, WriteBack"),
                     plain_row("L1d", util::fmt_bytes(49152), "WriteThrough"),
                     plain_row("L0", util::fmt_bytes(0))}));
}

TEST(CollectCpu, CacheRowsFromCpuinfoWithoutCacheDirectories) {
    EnglishNumbers en;
    CpuTree t;
    t.lists("0", "0");
    t.cpudir(0);
    t.cpuinfo("processor : 0\ncache size : 512 KB\ncache_alignment : 64\n");
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    // Without cache directories the section falls back to the two cpuinfo fields, shown as the
    // kernel wrote them, "512 KB" and not a reformatted size.
    EXPECT_EQ(lines(cpu, "sec.cache"), (Lines{row("f.cache_size", "512 KB"), row("f.cache_alignment", "64")}));
    // The processor's entry has no such fallback: with no cache directory it gets no cache section
    // at all.
    EXPECT_EQ(section_of(child(cpu, "cpu.core.0"), tr("sec.cache")), nullptr);
}

// ---- vulnerabilities and flags ---------------------------------------------------------

TEST(CollectCpu, VulnerabilitiesSectionOnlyWithEntries) {
    EnglishNumbers en;
    // Both an absent and an empty directory must leave the section out, so the node does not show
    // an empty heading.
    for (bool make_dir : {false, true}) {
        CpuTree t;
        if (make_dir) t.t.mkdir("sys/devices/system/cpu/vulnerabilities");
        auto r = t.collect();
        EXPECT_EQ(section_of(cpu_of(*r), tr("sec.vulnerabilities")), nullptr) << make_dir;
    }
    CpuTree t;
    t.sys("vulnerabilities/spectre_v10", "Vulnerable");
    t.sys("vulnerabilities/spectre_v2", "Mitigation: Retpolines");
    t.sys("vulnerabilities/l1tf", "Not affected");
    auto r = t.collect();
    // Digits in the names are compared as numbers, which puts spectre_v2 before spectre_v10. Plain
    // text order would turn them round.
    EXPECT_EQ(lines(cpu_of(*r), "sec.vulnerabilities"),
              (Lines{plain_row("l1tf", "Not affected"), plain_row("spectre_v2", "Mitigation: Retpolines"),
                     plain_row("spectre_v10", "Vulnerable")}));
}

TEST(CollectCpu, FeaturesAndFlags) {
    EnglishNumbers en;
    struct Case {
        const char* name;
        std::string cpuinfo;
        // Just the sections that may follow the fixed four. The loop puts the four in front before
        // it compares the whole list.
        std::vector<std::string> sections;  // section keys after the cache section
        Lines features;
        Lines all_flags;
    };
    const std::string yes = tr("common.yes");
    // Flags and bugs act independently. A repeated flag is counted and listed twice, hence 4 for
    // "fpu lm aes lm", but has one feature row. With flags of no interest the feature section
    // exists and is empty; with bugs alone it is missing while the list section is still there.
    // The spelling avx512vnni is listed but gives no feature row.
    const Case cases[] = {
        {"repeated flag",
         "flags : fpu lm aes lm\n",
         {"sec.features", "sec.all_flags"},
         {plain_row("64-Bit (x86-64)", yes, "lm"), plain_row("AES-NI", yes, "aes")},
         {row("f.count", "4"), row("f.flags", util::fmt_columns({"aes", "fpu", "lm", "lm"}, 78), "/proc/cpuinfo")}},
        // The kernel spells the flag with an underscore.
        {"VNNI", "flags : avx512vnni avx512_vnni\n", {"sec.features", "sec.all_flags"},
         {plain_row("AVX-512 VNNI", yes, "avx512_vnni")},
         {row("f.count", "2"), row("f.flags", fmt_columns_sorted({"avx512vnni", "avx512_vnni"}), "/proc/cpuinfo")}},
        {"no notable flag", "flags : fpu\n", {"sec.features", "sec.all_flags"}, {},
         {row("f.count", "1"), row("f.flags", "fpu", "/proc/cpuinfo")}},
        {"bugs without flags", "bugs : spectre_v2 spectre_v1 spectre_v1\n", {"sec.all_flags"}, {"<no section sec.features>"},
         {row("f.bugs", util::fmt_columns({"spectre_v1", "spectre_v1", "spectre_v2"}, 78))}},
        {"no flags, no bugs", "processor : 0\n", {}, {"<no section sec.features>"}, {"<no section sec.all_flags>"}},
    };
    for (const Case& c : cases) {
        CpuTree t;
        t.cpuinfo(c.cpuinfo);
        auto r = t.collect();
        const hw::Node& cpu = cpu_of(*r);
        std::vector<std::string> want = titles({"sec.processor", "sec.topology", "sec.clock", "sec.cache"});
        for (const auto& k : c.sections) want.emplace_back(tr(k.c_str()));
        EXPECT_EQ(section_titles(cpu), want) << c.name;
        EXPECT_EQ(lines(cpu, "sec.features"), c.features) << c.name;
        EXPECT_EQ(lines(cpu, "sec.all_flags"), c.all_flags) << c.name;
    }
}

TEST(CollectCpu, FeatureTableNamesKernelFlags) {
    // Every flag of the table as the kernel writes it: each gives its row.
    const char* flags =
        "lm vmx svm ept npt aes sha_ni rdrand rdseed avx avx2 avx512f avx512bw avx512_vnni amx_tile sse4_2 fma "
        "bmi2 smep smap tme sme sev tsc constant_tsc hypervisor ht pae nx pdpe1gb hwp cppc";
    CpuTree t;
    t.cpuinfo(std::string("flags : ") + flags + "\n");
    auto r = t.collect();
    const hw::Section* s = section_of(cpu_of(*r), tr("sec.features"));
    ASSERT_NE(s, nullptr);
    std::vector<std::string> notes;
    for (const auto& it : s->items) notes.push_back(it.note);
    // The notes hold the flag names, so the joined text checks that no row is missing and that the
    // order is the one written above. A flag added to the collector's table needs a place in this
    // string to be covered.
    EXPECT_EQ(util::join(notes, " "), flags);
}

// ---- NUMA ------------------------------------------------------------------------------

TEST(CollectCpu, NumaChild) {
    EnglishNumbers en;
    {
        // One memory node is counted in the topology section but gets no child of its own.
        CpuTree t;
        t.t.write("sys/devices/system/node/node0/cpulist", "0-3\n");
        auto r = t.collect();
        EXPECT_TRUE(cpu_of(*r).children.empty());
        EXPECT_EQ(value_of(cpu_of(*r), tr("sec.topology"), tr("f.numa_nodes")), "1");
    }
    CpuTree t;
    // has_cpu lies beside the node directories to make sure it is not taken for one. Nodes 2 and
    // 10 leave a gap in the numbers, so they have to be found by listing and not by counting up.
    t.t.write_all({
        {"sys/devices/system/node/node10/cpulist", "40-43\n"},
        {"sys/devices/system/node/node2/cpulist", "8-11\n"},
        {"sys/devices/system/node/node2/distance", "10 20\n"},
        {"sys/devices/system/node/node2/meminfo",
         "Node 2 MemTotal:       1024 kB\n"
         "Node 2 MemFree:        1024 kB\n"
         "a line without colon\n"
         "Node 2 HugePages_Total:     4\n"
         "Node 2 HugePages_Free:  notanumber\n"},
        {"sys/devices/system/node/has_cpu", "2,10\n"},
    });
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    EXPECT_EQ(value_of(cpu, tr("sec.topology"), tr("f.numa_nodes")), "2");
    ASSERT_EQ(child_ids(cpu), (std::vector<std::string>{"cpu.numa"}));
    const hw::Node& numa = child(cpu, "cpu.numa");
    EXPECT_EQ(numa.title, tr("tree.numa"));
    EXPECT_EQ(numa.icon, WORLD_MAP);
    // Ordered by number: node2 before node10, which plain text order would reverse.
    EXPECT_EQ(section_titles(numa), (std::vector<std::string>{"node2", "node10"}));
    const hw::Section& node2 = numa.sections[0];
    Lines rows;
    for (const auto& it : node2.items) rows.push_back(plain_row(it.name, it.value, it.note));
    // The "Node 2" prefix is cut from the names. Values in kB become bytes, 1024 × 1024 = 1048576,
    // while a value without a unit stays a plain count. Text that is no number becomes 0, and the
    // line without a colon gives no row.
    EXPECT_EQ(rows, (Lines{row("f.cpu_list", "8-11", "cpulist"), plain_row("MemTotal", util::fmt_bytes(1048576)),
                           plain_row("MemFree", util::fmt_bytes(1048576)), plain_row("HugePages_Total", "4"),
                           plain_row("HugePages_Free", "0"), row("f.distance", "10 20", "distance")}));
}

// ---- per-processor entries --------------------------------------------------------------

TEST(CollectCpu, SixtyFourProcessorsGetOneEntryEach) {
    CpuTree t;
    t.lists("0-63", "0-63");
    for (int n = 0; n < 64; ++n) t.cpudir(n);
    auto r = t.collect();
    std::vector<std::string> ids = child_ids(cpu_of(*r));
    ASSERT_EQ(ids.size(), 64u);
    EXPECT_EQ(ids.front(), "cpu.core.0");
    EXPECT_EQ(ids.back(), "cpu.core.63");
}

TEST(CollectCpu, MoreThanSixtyFourShareOneList) {
    EnglishNumbers en;
    CpuTree t;
    // The list 0-64 names 65 processors, one more than get an entry each. Directories exist for
    // just three of them.
    t.lists("0-64", "0-64");
    t.cpu(0, "cpufreq/scaling_cur_freq", "2400000");
    t.cpu(0, "cpufreq/scaling_governor", "schedutil");
    t.cpu(0, "topology/physical_package_id", "1");
    t.cpu(1, "cpufreq/scaling_governor", "performance");
    t.cpu(2, "cpufreq/scaling_cur_freq", "0");
    t.cpu(2, "topology/physical_package_id", "0");
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    ASSERT_EQ(child_ids(cpu), (std::vector<std::string>{"cpu.cores"}));
    const hw::Node& cores = child(cpu, "cpu.cores");
    EXPECT_EQ(cores.title, tr("tree.cores"));
    EXPECT_EQ(cores.icon, GEAR);
    // Counts the processors of the list, 65, and not the three that have a directory.
    EXPECT_EQ(cores.summary, I18n::instance().trf("summary.n_threads", 65));
    auto cpu_n = [](int n) { return I18n::instance().trf("tree.cpu_n", n); };
    const std::string pkg = tr("f.package_id");
    // A processor gets a row if it has something to tell. Its parts are joined by three blanks and
    // a missing part leaves no gap, so processor 1 shows its governor alone. The zero clock of
    // processor 2 is dropped like a missing one.
    EXPECT_EQ(lines(cores, "sec.core"),
              (Lines{row("f.note", tr("msg.many_cpus")),
                     plain_row(cpu_n(0), util::fmt_khz(2400000) + "   schedutil   " + pkg + " 1"),
                     plain_row(cpu_n(1), "performance"), plain_row(cpu_n(2), pkg + " 0")}));
}

TEST(CollectCpu, ProcessorEntriesFollowThePresentList) {
    EnglishNumbers en;
    CpuTree t;
    // Processor 1 is online and has a cpuinfo block but no directory, processor 0 has a directory
    // but is offline, and processor 3 is offline with a governor. The three cases separate what
    // makes an entry from what fills it.
    t.lists("1-2", "0-3");
    // cpu0 is offline and has no cpuinfo block; cpu1 has no directory.
    t.cpudir(0);
    t.cpudir(2);
    t.cpu(3, "cpufreq/scaling_governor", "powersave");
    t.cpuinfo(
        "processor : 1\ncpu MHz : 1000.000\nflags : fpu\n\n"
        "processor : 2\ncpu MHz : 2000.000\nbugs : x\n\n"
        "processor : 3\ncpu MHz : 3000.000\n");
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    // An entry needs a place in the present list and a directory. Being online is not required,
    // and a cpuinfo block alone is not enough, so processor 1 is left out.
    EXPECT_EQ(child_ids(cpu), (std::vector<std::string>{"cpu.core.0", "cpu.core.2", "cpu.core.3"}));

    const hw::Node& c0 = child(cpu, "cpu.core.0");
    // No cpuinfo block belongs to processor 0, so the section with the raw lines is left out
    // instead of being empty.
    EXPECT_EQ(section_titles(c0), titles({"sec.core"}));
    EXPECT_EQ(lines(c0, "sec.core"), (Lines{row("f.status", tr("value.offline"))}));

    // The block whose "processor" is 2, not the second block.
    const hw::Node& c2 = child(cpu, "cpu.core.2");
    EXPECT_EQ(lines(c2, "sec.core"), (Lines{row("f.status", tr("value.online")),
                                           row("f.freq_current", util::fmt_mhz(2000.0), "/proc/cpuinfo")}));
    // The bugs line of this block is left out of the raw rows, like the flags of processor 1 would
    // be.
    EXPECT_EQ(lines(c2, "sec.raw_cpuinfo"), (Lines{plain_row("processor", "2"), plain_row("cpu MHz", "2000.000")}));

    // With a cpufreq directory the cpuinfo clock is not shown, even when no
    // current frequency can be read.
    const hw::Node& c3 = child(cpu, "cpu.core.3");
    EXPECT_EQ(lines(c3, "sec.core"), (Lines{row("f.status", tr("value.offline")),
                                           row("f.governor", "powersave", "scaling_governor")}));
}

TEST(CollectCpu, ProcessorDirectoryDetails) {
    EnglishNumbers en;
    CpuTree t;
    t.lists("0", "0");
    // Zero has two meanings here. A base_frequency of 0 is no frequency and must give no row,
    // while a transition latency, package or die number of 0 is a valid value and must be shown.
    const std::pair<const char*, const char*> files[] = {
        {"cpufreq/scaling_cur_freq", "1170889"},
        {"cpufreq/scaling_min_freq", "400000"},
        {"cpufreq/scaling_max_freq", "5000000"},
        {"cpufreq/cpuinfo_min_freq", "400000"},
        {"cpufreq/cpuinfo_max_freq", "5000000"},
        {"cpufreq/base_frequency", "0"},
        {"cpufreq/scaling_governor", "powersave"},
        {"cpufreq/scaling_available_governors", "performance powersave"},
        {"cpufreq/scaling_driver", "intel_pstate"},
        {"cpufreq/energy_performance_preference", "balance_performance"},
        {"cpufreq/energy_performance_available_preferences", "default performance"},
        {"cpufreq/cpuinfo_transition_latency", "0"},
        {"topology/physical_package_id", "0"},
        {"topology/die_id", "0"},
        {"topology/cluster_id", "8"},
        {"topology/core_id", "4"},
        {"topology/thread_siblings_list", "8-9"},
        {"topology/core_siblings_list", "0-19"},
        {"topology/cluster_cpus_list", "8-11"},
        {"cpu_capacity", "1024"},
        {"acpi_cppc/highest_perf", "64"},
        {"acpi_cppc/nominal_perf", "24"},
        {"acpi_cppc/lowest_perf", "1"},
        {"acpi_cppc/nominal_freq", "1900"},
    };
    for (const auto& [rel, v] : files) t.cpu(0, rel, v);
    // A second, different clock. The expected rows contain the cpufreq value alone, so this one
    // must lose when both exist.
    t.cpuinfo("processor : 0\ncpu MHz : 1203.514\n");
    auto r = t.collect();
    EXPECT_EQ(lines(child(cpu_of(*r), "cpu.core.0"), "sec.core"),
              (Lines{row("f.status", tr("value.online")),
                     row("f.freq_current", util::fmt_khz(1170889), "scaling_cur_freq"),
                     row("f.freq_min", util::fmt_khz(400000), "scaling_min_freq"),
                     row("f.freq_max", util::fmt_khz(5000000), "scaling_max_freq"),
                     row("f.freq_hw_min", util::fmt_khz(400000), "cpuinfo_min_freq"),
                     row("f.freq_hw_max", util::fmt_khz(5000000), "cpuinfo_max_freq"),
                     row("f.governor", "powersave", "scaling_governor"),
                     row("f.governors", "performance powersave", "scaling_available_governors"),
                     row("f.freq_driver", "intel_pstate", "scaling_driver"),
                     row("f.energy_pref", "balance_performance", "energy_performance_preference"),
                     row("f.energy_prefs", "default performance", "energy_performance_available_preferences"),
                     row("f.transition_latency", "0", "cpuinfo_transition_latency"),
                     row("f.package_id", "0", "physical_package_id"), row("f.die_id", "0", "die_id"),
                     row("f.cluster_id", "8", "cluster_id"), row("f.core_id", "4", "core_id"),
                     row("f.thread_siblings", "8-9", "thread_siblings_list"),
                     row("f.core_siblings", "0-19", "core_siblings_list"),
                     row("f.cluster_cpus", "8-11", "cluster_cpus_list"), row("f.capacity", "1024", "cpu_capacity"),
                     row("f.cppc_highest", "64", "highest_perf"), row("f.cppc_nominal", "24", "nominal_perf"),
                     row("f.cppc_lowest", "1", "lowest_perf"), row("f.cppc_nominal_f", "1900", "nominal_freq")}));
}

TEST(CollectCpu, ControlCharactersBecomeBlanks) {
    CpuTree t;
    // Just the control bytes are replaced. The escape byte becomes a blank and the printable rest
    // of the sequence, "[31m", stays in the text; the blank left by the final bell is trimmed
    // away.
    t.cpuinfo("model name : Odd\x1b[31m CPU\x07\n");
    t.sys("vulnerabilities/mds", "Not\taffected\x7f");
    auto r = t.collect();
    const hw::Node& cpu = cpu_of(*r);
    EXPECT_EQ(cpu.summary, "Odd [31m CPU");
    EXPECT_EQ(value_of(cpu, tr("sec.vulnerabilities"), "mds"), "Not affected");
}

// ---- real machines, checked against lscpu ------------------------------------------------

const char LSCPU[] = "/usr/bin/lscpu";
const char TAR[] = "/usr/bin/tar";

// "Field: value" lines of lscpu's summary.
std::map<std::string, std::string> lscpu_fields(const std::string& out) {
    // Keys and values are trimmed because lscpu indents fields that belong to a group. The split
    // is at the first colon, so values may contain more of them. A field that occurs twice keeps
    // its last value.
    std::map<std::string, std::string> f;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        f[util::trim(line.substr(0, colon))] = util::trim(line.substr(colon + 1));
    }
    return f;
}

std::string field(const std::map<std::string, std::string>& f, const std::string& name) {
    auto it = f.find(name);
    return it == f.end() ? "<none>" : it->second;
}

// The members stand in the order of the columns requested from lscpu in expect_matches_lscpu; the
// two must change together.
struct LscpuCache {
    std::string name, all_size, ways, type, line;
};

std::vector<LscpuCache> lscpu_caches(const std::string& out) {
    std::vector<LscpuCache> caches;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        LscpuCache c;
        // A line with fewer than five columns is dropped, which shows later as a difference in the
        // number of cache rows.
        if (cols >> c.name >> c.all_size >> c.ways >> c.type >> c.line) caches.push_back(c);
    }
    return caches;
}

// How many caches a cache row of the node says it adds up.
size_t instances_in(const std::string& value) {
    // Reads the collector's three forms. No bracket means 1, "(8 × size)" gives the leading 8, and
    // "(size + size)" is counted by its plus signs, one more than their number. The offset 3 skips
    // the two blanks and the bracket.
    size_t open = value.find("  (");
    if (open == std::string::npos) return 1;
    std::string inner = value.substr(open + 3);
    size_t times = inner.find(TIMES);
    if (times != std::string::npos) return util::to_u64(inner.substr(0, times), 0);
    size_t parts = 1;
    for (size_t p = inner.find(" + "); p != std::string::npos; p = inner.find(" + ", p + 3)) ++parts;
    return parts;
}

// The processor numbers of a list text such as "0-3,8" (lscpu writes
// pairs as "2,3" where the kernel writes "2-3").
std::set<int> expand(const std::string& list) {
    // A set, so order and repeats do not matter: "0-3,8" becomes 0, 1, 2, 3, 8. Used where two
    // programs may write the same processors differently; a backward range adds nothing.
    std::set<int> out;
    for (const auto& part : util::split(list, ',')) {
        if (util::trim(part).empty()) continue;
        size_t dash = part.find('-');
        // Without a dash the position is npos and substr returns the whole part, so a single
        // number serves as both ends of its range.
        int a = static_cast<int>(util::to_i64(part.substr(0, dash), 0));
        int b = dash == std::string::npos ? a : static_cast<int>(util::to_i64(part.substr(dash + 1), 0));
        for (int n = a; n <= b; ++n) out.insert(n);
    }
    return out;
}

std::string file_text(const std::string& root, const std::string& path) {
    ScopedRoot r(root);
    return util::read_file(path);
}

// The first cpuinfo value of `key` in the tree at `root`.
std::string cpuinfo_value(const std::string& root, const std::string& key) {
    // Gives the first match in file order, whichever block it is in. An absent key and a key
    // without a value both give an empty string, which the caller uses to tell x86 from Arm.
    ScopedRoot r(root);
    for (const std::string& line : util::read_lines("/proc/cpuinfo")) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && util::trim(line.substr(0, colon)) == key)
            return util::trim(line.substr(colon + 1));
    }
    return "";
}

RunResult lscpu(std::vector<std::string> args) {
    args.insert(args.begin(), LSCPU);
    // The C locale keeps field names in English and decimal points as points, on which the parsing
    // depends.
    return run(args, {"LC_ALL=C", "LANG=C", "LANGUAGE"});
}

// Compares the node collected from the tree at `root` ("" for this machine)
// with what lscpu reads from the same tree.
void expect_matches_lscpu(const hw::Node& cpu, const std::string& root) {
    std::vector<std::string> at;
    // The -s option makes lscpu read the given tree as its system root, so both sides see the same
    // files. For the running machine no option is passed.
    if (!root.empty()) at = {"-s", root};
    RunResult summary = lscpu(at);
    // An ASSERT leaves just this function, which has to return void for that; the calling test
    // goes on. Nothing below makes sense without the summary.
    ASSERT_EQ(summary.status, 0) << summary.err;
    const auto f = lscpu_fields(summary.out);
    const std::string P = tr("sec.processor"), T = tr("sec.topology"), C = tr("sec.clock");
    auto ours = [&](const std::string& sec, const char* key) { return value_of(cpu, sec, tr(key)); };

    // Identity. lscpu names Arm parts from its own tables; the node shows
    // the kernel's fields, which lscpu prints as model and stepping.
    if (!cpuinfo_value(root, "model name").empty()) {
        EXPECT_EQ(ours(P, "f.model"), field(f, "Model name"));
        EXPECT_EQ(ours(P, "f.vendor"), field(f, "Vendor ID"));
        EXPECT_EQ(ours(P, "f.family"), field(f, "CPU family"));
        EXPECT_EQ(ours(P, "f.model_id"), field(f, "Model"));
        EXPECT_EQ(ours(P, "f.stepping"), field(f, "Stepping"));
    } else if (!cpuinfo_value(root, "CPU implementer").empty()) {
        // Both sides show the kernel's raw codes here, so cpuinfo itself is the reference and
        // lscpu's translated names are not used.
        EXPECT_EQ(ours(P, "f.cpu_implementer"), cpuinfo_value(root, "CPU implementer"));
        EXPECT_EQ(ours(P, "f.cpu_part"), cpuinfo_value(root, "CPU part"));
        EXPECT_EQ(ours(P, "f.cpu_revision"), field(f, "Model"));
        EXPECT_EQ(ours(P, "f.cpu_variant"), field(f, "Stepping"));
    }
    EXPECT_EQ(ours(P, "f.bogomips"), field(f, "BogoMIPS"));
    EXPECT_EQ(ours(P, "f.address_sizes"), field(f, "Address sizes"));
    EXPECT_EQ(ours(P, "f.architecture"), field(f, "Architecture"));
    if (f.count("Flags"))
        EXPECT_EQ(value_of(cpu, tr("sec.all_flags"), tr("f.count")),
                  util::fmt_int(util::split(field(f, "Flags"), ' ').size()));

    // Topology. lscpu's per-socket core count is a quotient; its per-CPU
    // list numbers every core of the online processors.
    // Some Arm machines give lscpu no socket count ("-").
    if (field(f, "Socket(s)") != "-") EXPECT_EQ(ours(T, "f.sockets"), field(f, "Socket(s)"));
    // Prints one line per online processor with its core number. The arguments are built in a
    // copy, so the list used for the cache call later is left alone.
    RunResult parsable = lscpu([&] {
        auto a = at;
        a.push_back("-p=CORE");
        return a;
    }());
    // Threads of one core print the same number, so the size of the set is the number of cores.
    // Lines starting with # are lscpu's header.
    std::set<std::string> cores;
    std::istringstream pin(parsable.out);
    for (std::string line; std::getline(pin, line);)
        if (!line.empty() && line[0] != '#') cores.insert(line);
    EXPECT_EQ(ours(T, "f.cores_physical"), util::fmt_int(cores.size()));
    const uint64_t per_socket = util::to_u64(field(f, "Core(s) per socket"), 0);
    const uint64_t sockets = util::to_u64(field(f, "Socket(s)"), 0);
    const uint64_t online = util::to_u64(ours(T, "f.cpus_online"), 0);
    // The quotient is compared only where it divides evenly. With 6 cores of two threads and 8 of
    // one there are 20 threads, but 1 × 14 × 2 = 28, so the check is skipped. An unknown socket
    // count parses as 0 and skips it too.
    if (per_socket * sockets * util::to_u64(field(f, "Thread(s) per core"), 0) == online)
        EXPECT_EQ(ours(T, "f.cores_physical"), util::fmt_int(per_socket * sockets));
    EXPECT_EQ(ours(T, "f.threads_logical"), field(f, "CPU(s)"));
    EXPECT_EQ(ours(T, "f.cpu_list_online"), field(f, "On-line CPU(s) list"));
    // lscpu clips the offline list to the possible processors; the node
    // shows the kernel's text.
    const std::string offline = file_text(root, "/sys/devices/system/cpu/offline");
    // The kernel's file is blank when no processor is offline. That case and a missing file both
    // mean that no row is expected.
    EXPECT_EQ(ours(T, "f.cpu_list_offline"), offline.empty() ? "<none>" : offline);
    EXPECT_EQ(ours(T, "f.numa_nodes"), field(f, "NUMA node(s)"));
    const hw::Node* numa = nullptr;
    for (const auto& c : cpu.children)
        if (c->id == "cpu.numa") numa = c.get();
    // The child exists exactly when there are two or more nodes. A field lscpu does not print is
    // read as 0 and expects none.
    EXPECT_EQ(numa != nullptr, util::to_u64(field(f, "NUMA node(s)"), 0) >= 2);
    if (numa) {
        // The section titles are kernel names such as node0, which complete lscpu's field name
        // "NUMA node0 CPU(s)".
        for (const auto& s : numa->sections)
            EXPECT_EQ(expand(value_of(*numa, s.title, tr("f.cpu_list"))), expand(field(f, "NUMA " + s.title + " CPU(s)")))
                << s.title;
    }

    // Hardware limits, in the node's units.
    auto mhz = [&](const std::string& name) {
        // Formats lscpu's number the way the node does, as the two print different digits. A
        // missing field passes through unchanged, so it still matches a missing row.
        std::string v = field(f, name);
        return v == "<none>" ? v : util::fmt_mhz(util::to_double(v, 0));
    };
    EXPECT_EQ(ours(C, "f.freq_hw_max"), mhz("CPU max MHz"));
    EXPECT_EQ(ours(C, "f.freq_hw_min"), mhz("CPU min MHz"));

    // Vulnerabilities: lscpu rewords the kernel's texts; the node shows them
    // as written.
    const std::string vdir = "/sys/devices/system/cpu/vulnerabilities";
    std::vector<std::string> vulns;
    {
        // The block ends the redirection before the loop below, where file_text sets up one of its
        // own for each file.
        ScopedRoot r(root);
        vulns = util::list_dir(vdir, "");
    }
    for (const auto& v : vulns) EXPECT_EQ(value_of(cpu, tr("sec.vulnerabilities"), v), file_text(root, vdir + "/" + v));
    // Adds one for each field whose name has the prefix. The texts differ between the programs, so
    // just the number of entries is compared with lscpu.
    size_t lscpu_vulns = 0;
    for (const auto& [k, v] : f) lscpu_vulns += util::starts_with(k, "Vulnerability ");
    EXPECT_EQ(vulns.size(), lscpu_vulns);

    // Caches.
    auto cache_args = at;
    // The -B option asks for sizes in plain bytes, which to_u64 can read; the column list fixes
    // the order that lscpu_caches expects.
    for (const char* a : {"-C=NAME,ALL-SIZE,WAYS,TYPE,COHERENCY-SIZE", "-B"}) cache_args.push_back(a);
    RunResult cache_out = lscpu(cache_args);
    ASSERT_EQ(cache_out.status, 0) << cache_out.err;
    const auto caches = lscpu_caches(cache_out.out);
    const hw::Section* cs = section_of(cpu, tr("sec.cache"));
    // Has to stop here on failure, since the pointer is used directly below.
    ASSERT_NE(cs, nullptr);
    // Without cache directories lscpu lists none, and the section holds at
    // most the two cpuinfo rows.
    size_t cache_rows = 0;
    // Counts names made of L and a digit, such as L1d, so the cpuinfo fallback rows are not
    // counted. The cast is needed because a translated label can contain bytes above 127, which
    // isdigit must not receive as negative numbers.
    for (const auto& it : cs->items)
        cache_rows += it.name.size() > 1 && it.name[0] == 'L' && std::isdigit(static_cast<unsigned char>(it.name[1]));
    ASSERT_EQ(cache_rows, caches.size()) << cache_out.out;
    for (const LscpuCache& c : caches) {
        const std::string value = value_of(cpu, tr("sec.cache"), c.name);
        // Compares the total in front of the bracket. The number of instances behind it is checked
        // separately below.
        EXPECT_TRUE(util::starts_with(value, util::fmt_bytes(util::to_u64(c.all_size, 0))))
            << c.name << ": " << value << " vs " << c.all_size;
        // "L1d cache: 8 MiB (128 instances)"
        const std::string summary_line = field(f, c.name + " cache");
        // The last bracket holds the number of instances; for "8 MiB (128 instances)" the text
        // after it starts with 128, and the number ends at the blank.
        size_t open = summary_line.rfind('(');
        ASSERT_NE(open, std::string::npos) << summary_line;
        EXPECT_EQ(instances_in(value), util::to_u64(summary_line.substr(open + 1), 0)) << c.name << ": " << value;
        std::string note;
        for (const auto& it : cs->items)
            if (it.name == c.name) note = it.note;
        // Rebuilds the whole note from lscpu's columns, for example "12-way, 64 B line, Data", so
        // a wrong order of its parts fails as well.
        EXPECT_EQ(note, c.ways + "-way, " + c.line + " B line, " + c.type) << c.name;
    }
}

struct RealTree {
    const char* tarball;
    const char* name;
};

const RealTree REAL_TREES[] = {
    {"sysfs/128arm-2pa2n8cluster4co.tar.bz2", "128arm-2pa2n8cluster4co"},
    {"sysfs/16amd64-8n2c.tar.bz2", "16amd64-8n2c"},
    {"sysfs/20em64t-hybrid-1p6c2t+2ca4co1t.tar.bz2", "20em64t-hybrid-1p6c2t+2ca4co1t"},
    {"sysfs/offline-cpu0-node0.tar.bz2", "offline-cpu0-node0"},
};

TEST(CollectCpuRealTrees, MatchLscpu) {
    if (!std::filesystem::exists(LSCPU) || !std::filesystem::exists(TAR)) GTEST_SKIP() << "lscpu or tar missing";
    EnglishNumbers en;
    for (const RealTree& rt : REAL_TREES) {
        SCOPED_TRACE(rt.name);
        const std::string tarball = shared_data(rt.tarball);
        // A skip leaves the whole test and not just this round, so one missing archive also drops
        // the samples after it.
        if (tarball.empty()) GTEST_SKIP() << "no shared data";
        // Holds the unpacked sample for this round. It has to stay until lscpu has read the tree
        // in the comparison below.
        TempTree tmp;
        const std::string dir = unpack_sample(tarball, tmp);
        ASSERT_FALSE(dir.empty());

        std::unique_ptr<hw::Node> r;
        // Collecting comes before the offline caches are removed from the tree. The node must
        // leave them out by itself; collecting afterwards would hide a collector that counts them.
        expect_each_file_read_once([&] { r = collect_at(dir); });

        // lscpu counts the caches of every present processor; the kernel
        // drops the cache directory of a processor that goes offline, which
        // one sample kept. Without them lscpu counts what the node counts.
        const std::string cpu_dir = dir + "/sys/devices/system/cpu";
        const std::set<int> online_cpus = expand(file_text(dir, "/sys/devices/system/cpu/online"));
        for (const auto& entry : std::filesystem::directory_iterator(cpu_dir)) {
            const std::string name = entry.path().filename().string();
            // Keeps names such as cpu0 and cpu12 and passes over neighbours such as cpufreq, on
            // which stoi would throw.
            if (name.size() < 4 || name.rfind("cpu", 0) != 0 || !std::isdigit(static_cast<unsigned char>(name[3])))
                continue;
            int n = std::stoi(name.substr(3));
            // Removing a directory that does not exist is no error, so samples that lost it
            // already need no check of their own. The deletion is inside the processor's directory
            // and does not disturb the listing being walked.
            if (!online_cpus.count(n)) std::filesystem::remove_all(entry.path() / "cache");
        }

        expect_matches_lscpu(cpu_of(*r), dir);
    }
}

// The tree can change between the collection and the lscpu runs. The comparison covers identity,
// topology, limits and caches, and leaves out the current clock, which would differ from one read
// to the next.
TEST(CollectCpuThisMachine, MatchesLscpu) {
    if (!std::filesystem::exists(LSCPU)) GTEST_SKIP() << "lscpu missing";
    EnglishNumbers en;
    auto r = collect_at("");
    expect_matches_lscpu(cpu_of(*r), "");
}

}  // namespace
