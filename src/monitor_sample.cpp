#include "monitor_sample.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <tuple>

#include "hw/cpu_topology.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "util.h"

namespace {

const char STAT[] = "/proc/stat";
const char MEMINFO[] = "/proc/meminfo";
const char CPUINFO[] = "/proc/cpuinfo";
const char DT_MODEL[] = "/proc/device-tree/model";
const char HWMON_DIR[] = "/sys/class/hwmon";
const char CPU_DIR[] = "/sys/devices/system/cpu";

// The counters of one processor line of /proc/stat.
struct CpuTimes {
    uint64_t total = 0;
    uint64_t idle = 0;
    int count = 0;  // numbers on the line
};

// The numbers of `rest`, split at single blanks; a piece that is exactly
// "cpu" (the summary line's label) is no number. The kernel already counts
// guest time inside user and guest_nice inside nice, so the total is the sum
// of the first eight fields (user … steal), as vmstat and top add them; the
// idle time is idle + iowait.
CpuTimes parse_times(std::string_view rest) {
    CpuTimes t;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find(' ', pos);
        if (end == std::string_view::npos) end = rest.size();
        const std::string piece = util::trim(std::string(rest.substr(pos, end - pos)));
        pos = end + 1;
        if (piece.empty() || piece == "cpu") continue;
        const uint64_t v = util::to_u64(piece, 0);
        ++t.count;
        if (t.count <= 8) t.total += v;
        if (t.count == 4 || t.count == 5) t.idle += v;
    }
    return t;
}

// The load between two readings in percent, or `keep` when there is none to
// compute: no earlier reading, a total that did not grow, or an idle count
// that ran backwards (iowait may decrease, proc(5)), which would otherwise
// show a spurious 100 %.
double load_between(uint64_t last_total, uint64_t last_idle, const CpuTimes& now, double no_growth,
                    double keep) {
    if (last_total == 0 || last_total >= now.total) return no_growth;
    if (now.idle < last_idle) return keep;
    const double dt = static_cast<double>(now.total - last_total);
    const double didle = static_cast<double>(now.idle - last_idle);
    return std::clamp((dt - didle) * 100.0 / dt, 0.0, 100.0);
}

// meminfo counts in KiB; a count too large for a byte count stays the
// largest one instead of wrapping to a small number.
uint64_t kib_to_bytes(uint64_t kib) { return kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024; }

void push_bounded(std::deque<double>& history, double v) {
    history.push_back(v);
    while (history.size() > MonitorSampler::HISTORY) history.pop_front();
}

// The temperature inputs of one chip folder, natural order.
std::vector<std::string> temp_inputs(const std::string& dir) {
    std::vector<std::string> inputs;
    for (const std::string& e : util::list_dir(dir, "temp"))
        if (util::ends_with(e, "_input")) inputs.push_back(e);
    return inputs;
}

}  // namespace

void MonitorSampler::sample() {
    // One reading of /proc/stat serves the summary and the per-processor lines.
    const std::vector<std::string> stat = util::read_lines(STAT);
    m_v.cpu_now = read_cpu_load(stat);
    read_core_loads(stat);
    m_v.ram_now = read_memory_used();
    m_v.temp_now = read_temperature();
    push_bounded(m_v.cpu_history, m_v.cpu_now);
    if (m_v.temp_now >= 0) push_bounded(m_v.temp_history, m_v.temp_now);
}

double MonitorSampler::read_cpu_load(const std::vector<std::string>& stat) {
    if (stat.empty()) return 0.0;
    const CpuTimes now = parse_times(stat.front());
    if (now.count <= 4) return 0.0;
    const double load = load_between(m_last_total, m_last_idle, now, 0.0, m_v.cpu_now);
    m_last_total = now.total;
    m_last_idle = now.idle;
    return load;
}

void MonitorSampler::read_core_loads(const std::vector<std::string>& stat) {
    for (const std::string& line : stat) {
        if (line.size() <= 3 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const uint64_t n = util::to_u64(line.substr(3, space - 3), 0);
        if (n > MAX_CPU) continue;
        const CpuTimes now = parse_times(std::string_view(line).substr(space + 1));
        if (now.count <= 4) continue;
        if (n >= m_v.core_loads.size()) {
            m_v.core_loads.resize(n + 1, 0.0);
            m_core_last_total.resize(n + 1, 0);
            m_core_last_idle.resize(n + 1, 0);
        }
        double& load = m_v.core_loads[n];
        load = load_between(m_core_last_total[n], m_core_last_idle[n], now, load, load);
        m_core_last_total[n] = now.total;
        m_core_last_idle[n] = now.idle;
    }
}

double MonitorSampler::read_memory_used() {
    // Kernels before 3.14 have no MemAvailable; free + buffers + page cache
    // stands in for it there, as free(1) estimates it.
    uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
    bool have_available = false;
    for (const std::string& line : util::read_lines(MEMINFO)) {
        auto take = [&line](const char* key, uint64_t& out) {
            const size_t len = std::char_traits<char>::length(key);
            if (line.compare(0, len, key) != 0) return false;
            out = util::to_u64(line.substr(len), 0);
            return true;
        };
        if (take("MemTotal:", total) || take("MemFree:", free) || take("Buffers:", buffers) ||
            take("Cached:", cached))
            continue;
        if (take("MemAvailable:", available)) have_available = true;
        if (total != 0 && have_available) break;
    }
    if (total == 0) return 0.0;
    if (!have_available) available = free + buffers + cached;
    const uint64_t used = total - std::min(total, available);
    m_v.ram_total = kib_to_bytes(total);
    m_v.ram_used = kib_to_bytes(used);
    // A used count equal to a huge total still comes out a hair above 100 in
    // floating point.
    return std::clamp(static_cast<double>(used) * 100.0 / static_cast<double>(total), 0.0, 100.0);
}

double MonitorSampler::read_temperature() const {
    if (m_temp_path.empty()) return -1.0;
    const std::string text = util::read_file(m_temp_path);
    if (text.empty()) return -1.0;
    const double c = util::to_double(text, 0.0) / 1000.0;  // millidegrees
    if (!(c > 0.0) || c > 200.0) return -1.0;
    return c;
}

void MonitorSampler::find_temperature_source() {
    // The processor's own sensor first: AMD's control temperature, Intel's
    // package sensor, the out-of-tree zenpower driver, the SoC thermal zone
    // of Arm boards, then the ACPI zone.
    struct Preferred {
        const char* chip;
        const char* label;  // nullptr: the chip's first input
    };
    static const Preferred preferred[] = {
        {"k10temp", "Tctl"}, {"coretemp", "Package id 0"}, {"zenpower", "Tdie"},
        {"cpu_thermal", nullptr}, {"acpitz", nullptr},
    };
    const std::string base = std::string(HWMON_DIR) + "/";
    const std::vector<std::string> chips = util::list_dir(HWMON_DIR, "hwmon");
    for (const Preferred& row : preferred) {
        for (const std::string& chip : chips) {
            const std::string dir = base + chip;
            if (util::read_file(dir + "/name") != row.chip) continue;
            std::string candidate;
            for (const std::string& input : temp_inputs(dir)) {
                const std::string stem = input.substr(0, input.size() - 6);  // without "_input"
                const std::string label = util::read_file(dir + "/" + stem + "_label");
                if (candidate.empty()) {
                    candidate = dir + "/" + input;
                    m_v.temp_label = util::valid_utf8(label);
                }
                if (row.label && label == row.label) {
                    m_temp_path = dir + "/" + input;
                    m_v.temp_label = util::valid_utf8(label);
                    return;
                }
            }
            if (!candidate.empty()) {
                m_temp_path = candidate;
                return;
            }
        }
    }
    for (const std::string& chip : chips) {
        const std::string dir = base + chip;
        const std::vector<std::string> inputs = temp_inputs(dir);
        if (inputs.empty()) continue;
        m_temp_path = dir + "/" + inputs.front();
        m_v.temp_label = util::valid_utf8(util::read_file(dir + "/name"));
        return;
    }
}

void MonitorSampler::find_cpu_identity() {
    for (const std::string& line : util::read_lines(CPUINFO)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = util::trim(line.substr(0, colon));
        if (key == "model name" || key == "Model" || key == "Hardware") {
            m_v.cpu_name = util::trim(line.substr(colon + 1));
            break;
        }
    }
    if (m_v.cpu_name.empty()) m_v.cpu_name = util::read_file(DT_MODEL);
    // The name is drawn and read out; an invalid byte would blank the frame.
    m_v.cpu_name = util::valid_utf8(m_v.cpu_name);

    std::set<std::string> packages, cores;
    std::map<std::string, int> socket_index, core_index;
    int present = 0;
    for (const std::string& entry : util::list_dir(CPU_DIR, "cpu")) {
        const std::string topo = std::string(CPU_DIR) + "/" + entry + "/topology";
        if (!util::is_dir(topo)) continue;  // cpufreq, cpuidle and the like
        ++present;
        const std::string pkg = util::read_file(topo + "/physical_package_id");
        const std::string core =
            hw::physical_core_key([&topo](const char* name) { return util::read_file(topo + "/" + name); });
        if (!pkg.empty()) packages.insert(pkg);
        if (!core.empty()) cores.insert(core);

        const uint64_t n = util::to_u64(entry.substr(3), 0);
        if (n > MAX_CPU) continue;
        const int socket = socket_index.emplace(pkg, static_cast<int>(socket_index.size())).first->second;
        const int core_i = core_index.emplace(core, static_cast<int>(core_index.size())).first->second;
        if (n >= m_v.core_of_cpu.size()) {
            m_v.core_of_cpu.resize(n + 1, -1);
            m_v.socket_of_cpu.resize(n + 1, -1);
        }
        m_v.core_of_cpu[n] = core_i;
        m_v.socket_of_cpu[n] = socket;
    }
    m_v.sockets = static_cast<int>(packages.size());
    m_v.cpus_present = present;
    m_v.cores_physical = static_cast<int>(cores.size());

    m_v.draw_order.clear();
    for (size_t n = 0; n < m_v.core_of_cpu.size(); ++n)
        if (m_v.core_of_cpu[n] >= 0) m_v.draw_order.push_back(n);
    std::sort(m_v.draw_order.begin(), m_v.draw_order.end(), [this](size_t a, size_t b) {
        return std::tie(m_v.socket_of_cpu[a], m_v.core_of_cpu[a], a) <
               std::tie(m_v.socket_of_cpu[b], m_v.core_of_cpu[b], b);
    });
}

std::string MonitorSampler::ram_tooltip() const {
    if (m_v.ram_total == 0) return "";
    std::string text = std::string(tr("f.used")) + ": " + util::fmt_bytes(m_v.ram_used) + "\n" + tr("f.total") +
                       ": " + util::fmt_bytes(m_v.ram_total);
    const hw::RootData& root = hw::RootData::instance();
    if (root.available && !root.memory.empty()) {
        const uint64_t installed =
            std::accumulate(root.memory.begin(), root.memory.end(), uint64_t{0},
                            [](uint64_t sum, const hw::MemoryModule& m) {
                                return m.size_bytes > UINT64_MAX - sum ? UINT64_MAX : sum + m.size_bytes;
                            });
        if (m_v.ram_total < installed)
            text += std::string("\n") + tr("f.installed") + ": " + util::fmt_bytes(installed) + "\n" +
                    tr("f.reserved_firmware") + ": " + util::fmt_bytes(installed - m_v.ram_total);
    }
    return text;
}
