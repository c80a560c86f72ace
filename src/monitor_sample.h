// What the monitor bar measures, without any widget: processor load overall
// and per processor from /proc/stat, memory from /proc/meminfo, one
// temperature input chosen once among the hwmon chips, and the processor's
// identity (model name, sockets, cores, threads and the order in which the
// per-processor bars are drawn). Every file goes through util.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The numbers the gauges draw.
struct MonitorValues {
    std::deque<double> cpu_history;   // overall load in percent, oldest first, at most 120
    std::deque<double> temp_history;  // degrees Celsius, only values >= 0, at most 120
    double cpu_now = 0.0;             // 0..100
    double ram_now = 0.0;             // percent of the total in use
    double temp_now = -1.0;           // -1: no value
    uint64_t ram_total = 0;           // bytes; 0 = not read yet
    uint64_t ram_used = 0;            // bytes
    std::vector<double> core_loads;   // percent per processor number
    std::string temp_label;           // drawn under the temperature; valid UTF-8
    std::string cpu_name;             // model name; valid UTF-8
    int sockets = 0;                  // distinct package ids
    int cpus_present = 0;             // processor folders with a topology folder
    int cores_physical = 0;           // distinct physical cores
    std::vector<int> core_of_cpu;     // per processor number: core index, -1 = none
    std::vector<int> socket_of_cpu;   // per processor number: package index, -1 = none
    std::vector<size_t> draw_order;   // processor numbers, threads of one core together
};

class MonitorSampler {
public:
    static constexpr size_t HISTORY = 120;
    // The highest processor number taken from /proc/stat or the topology.
    static constexpr uint64_t MAX_CPU = 4096;

    // Once, at build: the temperature input and the processor identity.
    void find_temperature_source();
    void find_cpu_identity();
    // Every second: one reading of every source.
    void sample();

    const MonitorValues& values() const { return m_v; }
    // Full path of the chosen temperature input; "" = none.
    const std::string& temp_path() const { return m_temp_path; }
    // The memory tooltip for the current values; "" while the total is unknown.
    std::string ram_tooltip() const;

private:
    double read_cpu_load(const std::vector<std::string>& stat);
    void read_core_loads(const std::vector<std::string>& stat);
    double read_memory_used();
    double read_temperature() const;

    MonitorValues m_v;
    std::string m_temp_path;
    uint64_t m_last_total = 0;
    uint64_t m_last_idle = 0;
    std::vector<uint64_t> m_core_last_total;
    std::vector<uint64_t> m_core_last_idle;
};
