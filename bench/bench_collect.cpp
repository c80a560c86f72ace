// What one collection costs, per collector and for the whole tree, on this
// machine and on large fixture trees, beside its floor: the same file-system
// accesses replayed with bare system calls (open/read/close, opendir/readdir,
// readlink, stat). The ratio collection / floor is what the program adds.
//
//   build-bench/bench/bench_collect [--benchmark_filter=...]
//
// The first collection of a process also loads the identifier lists; it is
// timed once, apart from the repeated later collections.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "settings.h"
#include "util.h"
#include "util_seam.h"
#include "bench_support.h"

namespace {

// Pairs a collector with the short name that identifies it. add_case joins that name to the tree's
// name to form the benchmark names, and main builds the same string again to look up the times, so
// two entries with one name under one tree would share their results.
struct Collector {
    const char* name;
    void (*fn)(hw::Node&);
};

const Collector COLLECTORS[] = {
    {"system", hw::collect_system}, {"cpu", hw::collect_cpu},         {"memory", hw::collect_memory},
    {"graphics", hw::collect_graphics}, {"storage", hw::collect_storage}, {"pci", hw::collect_pci},
    {"usb", hw::collect_usb},       {"network", hw::collect_network}, {"sensors", hw::collect_sensors},
    {"power", hw::collect_power},   {"input", hw::collect_input},     {"os", hw::collect_os},
};

// Gives collect_all, which returns a node, the signature that Collector needs, so the whole
// collection is recorded and timed by the same code as a single collector.
void collect_all_nodes(hw::Node& root) { root.children.push_back(hw::collect_all()); }

// ---- fixture trees ----------------------------------------------------------

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

void link(const std::string& path, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::error_code ec;
    // The error_code overload keeps a failure, such as a link that already exists, from throwing.
    // Creating the parent folders above can still throw.
    std::filesystem::create_symlink(target, path, ec);
}

// 16 SATA disks with 4 partitions each, every partition mounted.
void make_storage_tree(const std::string& root) {
    // Gathers one line per partition, 16 × 4 = 64 in all, and is written once after the loop,
    // because write() replaces a file's content instead of appending.
    std::string mounts;
    for (int d = 0; d < 16; ++d) {
        std::string name = std::string("sd") + static_cast<char>('a' + d);
        // For d = 2 this gives pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0. The ata
        // number counts from 1, the others from 0.
        std::string dev = "pci0000:00/0000:00:17.0/ata" + std::to_string(d + 1) + "/host" + std::to_string(d) +
                          "/target" + std::to_string(d) + ":0:0/" + std::to_string(d) + ":0:0:0";
        std::string dir = root + "/sys/devices/" + dev + "/block/" + name;
        write(root + "/sys/devices/" + dev + "/model", "Bench Disk " + std::to_string(d) + "\n");
        write(root + "/sys/devices/" + dev + "/vendor", "ATA\n");
        write(dir + "/size", "1953525168\n");
        write(dir + "/removable", "0\n");
        write(dir + "/ro", "0\n");
        // The sd driver reserves 16 minor numbers per disk, so sda is 8:0, sdb 8:16 and the last
        // disk, sdp, 8:240, which still fits under major 8.
        write(dir + "/dev", "8:" + std::to_string(d * 16) + "\n");
        write(dir + "/stat", "100 0 800 0 50 0 400 0 0 10 10 0 0 0 0 0 0\n");
        for (const char* q : {"rotational", "logical_block_size", "physical_block_size", "scheduler", "nr_requests",
                              "max_sectors_kb", "read_ahead_kb", "discard_granularity", "write_cache"})
            write(dir + "/queue/" + q, "1\n");
        // The target is resolved from the disk's own folder: three steps up lead past block/ and
        // the SCSI device to target<d>:0:0, then down again into <d>:0:0:0, where model and vendor
        // were written.
        link(dir + "/device", "../../../" + std::to_string(d) + ":0:0:0");
        // A relative target keeps the link inside the fixture. An absolute /sys/devices path would
        // lead to the running machine's devices.
        link(root + "/sys/block/" + name, "../devices/" + dev + "/block/" + name);
        for (int p = 1; p <= 4; ++p) {
            std::string part = name + std::to_string(p);
            write(dir + "/" + part + "/partition", std::to_string(p) + "\n");
            write(dir + "/" + part + "/size", "400000000\n");
            write(dir + "/" + part + "/start", "2048\n");
            write(dir + "/" + part + "/ro", "0\n");
            write(dir + "/" + part + "/dev", "8:1\n");
            std::filesystem::create_directories(dir + "/" + part + "/holders");
            std::string target = "/mnt/" + part;
            std::filesystem::create_directories(root + target);
            mounts += "/dev/" + part + " " + target + " ext4 rw,relatime 0 0\n";
        }
    }
    write(root + "/proc/self/mounts", mounts);
}

// Writes one device and its single interface in the flat layout of /sys/bus/usb/devices. Parent
// and child are told apart by name alone: 1-2.3 is port 3 of hub 1-2.
void usb_device(const std::string& root, const std::string& name, int bus, int devnum, const char* cls,
                const char* iface_cls, const std::string& product) {
    std::string d = root + "/sys/bus/usb/devices/" + name;
    write(d + "/idVendor", "046d\n");
    write(d + "/idProduct", "c52b\n");
    write(d + "/manufacturer", "Bench\n");
    write(d + "/product", product + "\n");
    write(d + "/bDeviceClass", std::string(cls) + "\n");
    write(d + "/speed", "480\n");
    write(d + "/bMaxPower", "100mA\n");
    write(d + "/busnum", std::to_string(bus) + "\n");
    write(d + "/devnum", std::to_string(devnum) + "\n");
    write(d + "/version", " 2.00\n");
    write(d + "/bNumInterfaces", " 1\n");
    write(d + "/removable", "removable\n");
    // The rfind call with position 0 tests for a prefix. A root hub's interface is named after its
    // bus, so usb1 gets 1-0:1.0, while another device appends to its own name, as in 1-2.3:1.0.
    // The interface folder lies beside the device's folder, not in it.
    std::string iface = name.rfind("usb", 0) == 0 ? std::to_string(bus) + "-0:1.0" : name + ":1.0";
    write(root + "/sys/bus/usb/devices/" + iface + "/bInterfaceClass", std::string(iface_cls) + "\n");
}

// One xHCI controller with a root hub and `hubs` hubs with nine devices
// behind each (eight behind the last): 10 × hubs devices in all, the root
// hub included. The 40-device tree and its 2,000-device sibling have the
// same shape, so their times per device show whether a collection grows
// linearly with the number of devices.
void make_usb_tree(const std::string& root, int hubs) {
    usb_device(root, "usb1", 1, 1, "09", "09", "xHCI Host Controller");
    // On Linux a root hub's serial is the PCI address of its controller.
    write(root + "/sys/bus/usb/devices/usb1/serial", "0000:00:14.0\n");
    int devnum = 2;
    for (int h = 1; h <= hubs; ++h) {
        std::string hub = "1-" + std::to_string(h);
        usb_device(root, hub, 1, devnum++, "09", "09", "Bench Hub");
        // The last hub gets one device fewer to make room for the root hub in the total. With 4
        // hubs: 1 + 4 + 3 × 9 + 8 = 40; with 200 hubs: 1 + 200 + 199 × 9 + 8 = 2,000. The
        // per-device figures in main divide by these totals, so change both together.
        for (int p = 1; p <= (h == hubs ? 8 : 9); ++p)
            usb_device(root, hub + "." + std::to_string(p), 1, devnum++, "00", "03", "Bench Device");
    }
}

// Returns the root of the unpacked tree, or an empty string if the archive is absent or cannot be
// unpacked; main then leaves out the Arm cases.
std::string extract_arm_tree(const std::string& tmp) {
    const std::string tarball = std::string(KESTROVA_SOURCE_DIR) + bench_support::ARM_TARBALL;
    if (!std::filesystem::exists(tarball) || !bench_support::untar(tarball, tmp)) return "";
    return tmp + "/" + bench_support::ARM_NAME;
}

// ---- floor ------------------------------------------------------------------

void replay(const std::vector<util::seam::Access>& log) {
    // Shared by all calls and overwritten by each read, since the content is never used. This
    // makes replay unsuitable for several threads at once.
    static char buf[65536];
    for (const auto& a : log) {
        // Paths are mapped under the root prefix in force now, so the caller must set the same
        // prefix that was active while recording. The mapping runs inside the timed loop and
        // counts towards the floor.
        const std::string p = util::sys_path(a.path);
        struct stat st;
        // A kind without a case here is skipped silently and would make the floor too low, so a
        // new access kind in the log needs its own case.
        switch (a.kind) {
            case 'F': {
                // A path that cannot be opened still costs the attempt, as it did in the
                // collection, so failures are replayed rather than filtered out.
                int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    // Reads until end of file or an error, including the last call that returns 0.
                    while (::read(fd, buf, sizeof buf) > 0) {
                    }
                    ::close(fd);
                }
                break;
            }
            case 'D': {
                if (DIR* d = ::opendir(p.c_str())) {
                    while (::readdir(d)) {
                    }
                    ::closedir(d);
                }
                break;
            }
            case 'L': {
                ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
                benchmark::DoNotOptimize(n);
                break;
            }
            case 'R': {
                char out[PATH_MAX];
                // Passing a buffer spares realpath an allocation for its result.
                benchmark::DoNotOptimize(::realpath(p.c_str(), out));
                break;
            }
            // lstat examines a link itself, whereas the stat of the next case follows it to its
            // target.
            case 'E': benchmark::DoNotOptimize(::lstat(p.c_str(), &st)); break;
            case 'I': benchmark::DoNotOptimize(::stat(p.c_str(), &st)); break;
            // Opens and closes without reading, unlike kind F.
            case 'O': {
                int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
                break;
            }
        }
    }
}

struct Case {
    std::string tree;  // "machine" or a fixture name
    std::string root;  // prefix for the readers; "" for the real system
    Collector collector;
    std::vector<util::seam::Access> accesses;
    std::map<std::string, int> repeated;  // files read more than once
};

// Owns the cases for the whole run. The benchmark lambdas keep plain pointers to them, which stay
// valid when the vector grows because only the unique_ptrs move.
std::vector<std::unique_ptr<Case>> g_cases;
// The unit is microseconds because add_case registers its benchmarks with kMicrosecond, and the
// adjusted time follows that unit. The table in main relies on it.
std::map<std::string, double> g_times;  // benchmark name -> microseconds per iteration

class Recorder : public benchmark::ConsoleReporter {
public:
    // Stores the time of each plain run, leaves out aggregates such as mean or median, then lets
    // the base class print as usual. With repetitions, the last one overwrites the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) g_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the collector once, untimed, with both logs attached: the accesses become the floor's
// script, the reads show which files were read more than once.
void record(Case& c) {
    util::seam::set_root_prefix(c.root);
    std::vector<std::string> reads;
    util::seam::set_access_log(&c.accesses);
    util::seam::set_read_log(&reads);
    hw::Node root;
    c.collector.fn(root);
    // Both logs must be detached before returning. The read log points at a local vector, and an
    // access log left attached would go on growing during the timed runs.
    util::seam::set_read_log(nullptr);
    util::seam::set_access_log(nullptr);
    util::seam::set_root_prefix("");
    std::map<std::string, int> count;
    for (const auto& f : reads) ++count[f];
    for (const auto& [f, n] : count)
        if (n > 1) c.repeated[f] = n;
}

// Records the case first and then registers a collect/ and a floor/ benchmark for it. Nothing is
// timed until main runs them.
void add_case(const std::string& tree, const std::string& root, Collector col) {
    auto c = std::make_unique<Case>(Case{tree, root, col, {}, {}});
    record(*c);
    Case* cp = c.get();
    g_cases.push_back(std::move(c));
    const std::string base = tree + "/" + col.name;
    benchmark::RegisterBenchmark(("collect/" + base).c_str(), [cp](benchmark::State& st) {
        // The prefix is global state, so each benchmark sets it before its loop, outside the
        // timing, and clears it afterwards so that the next one starts from the real system.
        util::seam::set_root_prefix(cp->root);
        for (auto _ : st) {
            // A fresh node per iteration keeps results from piling up. Its destruction falls
            // inside the loop and is timed too.
            hw::Node root;
            cp->collector.fn(root);
            benchmark::DoNotOptimize(root.children.data());
        }
        util::seam::set_root_prefix("");
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("floor/" + base).c_str(), [cp](benchmark::State& st) {
        util::seam::set_root_prefix(cp->root);
        for (auto _ : st) replay(cp->accesses);
        util::seam::set_root_prefix("");
    })->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    util::set_number_format(".", ",");

    // The first collection of the process: identifier lists included.
    auto t0 = std::chrono::steady_clock::now();
    // Must stay ahead of every add_case call, since those run collectors while recording and would
    // load the identifier lists before this measurement.
    auto first = hw::collect_all();
    auto t1 = std::chrono::steady_clock::now();
    std::printf("first collection (identifier lists loaded): %.2f ms\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count());

    char tmpl[] = "/tmp/kestrova-bench-XXXXXX";
    std::string tmp = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    std::string arm = extract_arm_tree(tmp);
    make_storage_tree(tmp + "/storage16");
    make_usb_tree(tmp + "/usb40", 4);
    make_usb_tree(tmp + "/usb2000", 200);

    add_case("machine", "", Collector{"all", collect_all_nodes});
    for (const auto& c : COLLECTORS) add_case("machine", "", c);
    if (!arm.empty()) {
        add_case("arm128", arm, Collector{"cpu", hw::collect_cpu});
        add_case("arm128", arm, Collector{"memory", hw::collect_memory});
    }
    add_case("storage16", tmp + "/storage16", Collector{"storage", hw::collect_storage});
    add_case("usb40", tmp + "/usb40", Collector{"usb", hw::collect_usb});
    add_case("usb2000", tmp + "/usb2000", Collector{"usb", hw::collect_usb});

    Recorder rec;
    // Fills g_times through the recorder, so the tables below can only come after it.
    benchmark::RunSpecifiedBenchmarks(&rec);

    std::printf("\n%-24s %12s %12s %8s %8s\n", "later collection", "time (ms)", "floor (ms)", "ratio", "files");
    for (const auto& c : g_cases) {
        const std::string base = c->tree + "/" + c->collector.name;
        auto a = g_times.find("collect/" + base), f = g_times.find("floor/" + base);
        // A case is listed only if both its benchmarks ran; a --benchmark_filter may have left one
        // out.
        if (a == g_times.end() || f == g_times.end()) continue;
        size_t files = 0;
        // Counts accesses, not distinct files, so a file read twice counts twice.
        for (const auto& x : c->accesses) files += x.kind == 'F';
        std::printf("%-24s %12.1f %12.1f %8.2f %8zu\n", base.c_str(), a->second / 1000.0, f->second / 1000.0,
                    f->second > 0 ? a->second / f->second : 0.0, files);
    }
    // Time per device of the 2,000-device tree over that of the 40-device
    // tree: 1.00 is linear. The floor's own ratio shows what the file
    // system adds for the bigger folder.
    auto per_device = [](const char* name, double devices) {
        auto it = g_times.find(name);
        return it == g_times.end() ? 0.0 : it->second / devices;
    };
    const double a = per_device("collect/usb40/usb", 40), b = per_device("collect/usb2000/usb", 2000);
    const double fa = per_device("floor/usb40/usb", 40), fb = per_device("floor/usb2000/usb", 2000);
    // Both values are divisors below, and per_device gives 0 for a benchmark that did not run. As
    // an example, 400 us for 40 devices is 10 each and 24,000 us for 2,000 is 12 each, a growth of
    // 1.20.
    if (a > 0 && fa > 0)
        std::printf("\nUSB per device (us): 40 devices %.1f (floor %.1f), 2,000 devices %.1f (floor %.1f); "
                    "growth %.2f (floor %.2f), 1.00 is linear\n",
                    a, fa, b, fb, b / a, fb / fa);
    bool repeated = false;
    // These counts come from the recording in add_case, so cases excluded by a filter are reported
    // as well.
    for (const auto& c : g_cases)
        for (const auto& [file, n] : c->repeated) {
            if (!repeated) std::printf("\nfiles read more than once in one collection:\n");
            repeated = true;
            std::printf("  %s/%s: %s (%d times)\n", c->tree.c_str(), c->collector.name, file.c_str(), n);
        }
    if (!repeated) std::printf("\nno file is read twice in one collection\n");
    std::filesystem::remove_all(tmp);
    benchmark::Shutdown();
    return 0;
}
