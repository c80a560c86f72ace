// Arbitrary bytes as the files the live views sample: /proc/stat,
// /proc/meminfo and /proc/cpuinfo for the monitor bar, an hwmon chip for the
// sensor graphs, an interface's counters for the network graphs, a disk's
// stat line for the disk cards, and one process's stat, status, statm and
// command line for the process list. Two passes, one second apart, each
// through the views' own sampling code over a fixture root.
//
// The input is cut at the byte 0x1E (record separator) into the files, in
// the order of FILES; missing pieces are empty files. Every number that
// comes out must be finite and in its range, every text valid UTF-8 free of
// direction overrides; the process list's texts (names, command lines,
// users) also free of control characters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diskrates_seam.h"
#include "fuzz_common.h"
#include "monitor_sample.h"
#include "netview_sample.h"
#include "procview.h"
#include "sensorview_sample.h"
#include "util.h"
#include "util_seam.h"

namespace {

// Files written before the first pass; a "2" names the content that
// replaces the file before the second.
const char* const FILES[] = {
    "/proc/stat",
    "/proc/stat 2",
    "/proc/meminfo",
    "/proc/cpuinfo",
    "/sys/class/hwmon/hwmon0/name",
    "/sys/class/hwmon/hwmon0/temp1_input",
    "/sys/class/hwmon/hwmon0/temp1_input 2",
    "/sys/class/hwmon/hwmon0/temp1_crit",
    "/sys/class/hwmon/hwmon0/temp1_label",
    "/sys/class/hwmon/hwmon0/fan1_input",
    "/sys/class/net/eth0/statistics/rx_bytes",
    "/sys/class/net/eth0/statistics/rx_bytes 2",
    "/sys/class/net/eth0/statistics/tx_bytes",
    "/sys/class/net/eth0/speed",
    "/sys/block/sda/stat",
    "/sys/block/sda/stat 2",
    "/proc/1/stat",
    "/proc/1/stat 2",
    "/proc/1/status",
    "/proc/1/statm",
    "/proc/1/cmdline",
};

std::string g_root;

void put(const std::string& path, const std::string& text) {
    const std::string full = g_root + path;
    const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::require(fd >= 0 && util::write_all(fd, text));
    close(fd);
}

void make_dirs(const std::string& path) {
    for (size_t slash = 1; (slash = path.find('/', slash)) != std::string::npos; ++slash)
        mkdir((g_root + path.substr(0, slash)).c_str(), 0700);
    mkdir((g_root + path).c_str(), 0700);
}

bool fit_text(const std::string& s) {
    if (util::valid_utf8(s) != s) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // C1 controls, U+0080 to U+009F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
    }
    return true;
}

bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool rate(double v) { return std::isfinite(v) && v >= 0; }

void check_monitor(const MonitorSampler& m) {
    const MonitorValues& v = m.values();
    fuzz::require(in_range(v.cpu_now, 0, 100) && in_range(v.ram_now, 0, 100));
    fuzz::require(v.temp_now == -1.0 || in_range(v.temp_now, 0, 200));
    for (double x : v.cpu_history) fuzz::require(in_range(x, 0, 100));
    for (double x : v.temp_history) fuzz::require(in_range(x, 0, 200));
    for (double x : v.core_loads) fuzz::require(in_range(x, 0, 100));
    fuzz::require(util::valid_utf8(v.cpu_name) == v.cpu_name && util::valid_utf8(v.temp_label) == v.temp_label);
}

void check_sensors(const std::vector<SensorChannel>& channels) {
    for (const SensorChannel& c : channels) {
        fuzz::require(std::isfinite(c.value) && std::isfinite(c.crit));
        for (double x : c.history) fuzz::require(std::isfinite(x));
        fuzz::require(util::valid_utf8(c.label) == c.label && util::valid_utf8(c.chip) == c.chip);
    }
}

void check_net(const std::vector<NetIface>& ifaces) {
    for (const NetIface& f : ifaces) {
        fuzz::require(rate(f.rx_rate) && rate(f.tx_rate));
        for (double x : f.rx_history) fuzz::require(rate(x));
        for (double x : f.tx_history) fuzz::require(rate(x));
        fuzz::require(util::valid_utf8(f.shown) == f.shown);
    }
}

void check_processes(const ProcessSampler& s) {
    for (const auto& [pid, p] : s.procs()) {
        fuzz::require(rate(p.cpu));
        fuzz::require(fit_text(p.name) && fit_text(p.cmd) && fit_text(p.user));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = fuzz::work_folder("samplers");
    g_root = dir;
    for (const char* d : {"/proc/1", "/sys/class/hwmon/hwmon0", "/sys/class/net/eth0/statistics", "/sys/block/sda",
                          "/sys/devices/system/cpu/cpu0/topology"})
        make_dirs(d);
    put("/sys/class/net/eth0/operstate", "up\n");
    put("/sys/devices/system/cpu/cpu0/topology/core_id", "0\n");
    put("/sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n");
    util::seam::set_root_prefix(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces = util::split(input, '\x1E');
    pieces.resize(sizeof FILES / sizeof FILES[0]);
    std::vector<std::pair<std::string, std::string>> second;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string name = FILES[i];
        if (util::ends_with(name, " 2")) second.emplace_back(name.substr(0, name.size() - 2), pieces[i]);
        else put(name, pieces[i]);
    }

    MonitorSampler monitor;
    monitor.find_temperature_source();
    monitor.find_cpu_identity();
    monitor.sample();
    std::vector<SensorChannel> channels = sensorview::scan_channels();
    sensorview::sample(channels);
    // As the network graphs keep it: the time of the scan.
    int64_t net_last = 1'000'000;
    std::vector<NetIface> ifaces = netview::scan_interfaces(net_last);
    DiskRates disks;
    disks.set_devices({"sda"});
    DiskRatesSeam::sample(disks, 1'000'000);
    ProcessSampler procs;
    procs.sample(1'000'000);

    for (const auto& [name, text] : second) put(name, text);
    monitor.sample();
    check_monitor(monitor);
    sensorview::sample(channels);
    check_sensors(channels);
    netview::sample(ifaces, net_last, 2'000'000);
    check_net(ifaces);
    DiskRatesSeam::sample(disks, 2'000'000);
    const DiskIoRate r = disks.rate("sda");
    fuzz::require(!r.valid || (rate(r.read_bps) && rate(r.write_bps)));
    procs.sample(2'000'000);
    check_processes(procs);
    return 0;
}
