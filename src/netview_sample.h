// What the network graphs measure, without any widget: the interfaces that
// are up and their byte counters from /sys/class/net, turned into rates per
// second over the time that really passed. Every file goes through util.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct NetIface {
    std::string name;   // the folder name under /sys/class/net, as the kernel has it
    std::string shown;  // the same name as valid UTF-8, for drawing and the accessible text
    std::string speed;  // "1,000 Mbit/s", or "" when the link reports none
    uint64_t last_rx = 0;
    uint64_t last_tx = 0;
    double rx_rate = 0.0;  // bytes per second between the last two readings
    double tx_rate = 0.0;
    uint64_t rx_total = 0;  // the counters of the last reading
    uint64_t tx_total = 0;
    std::deque<double> rx_history;  // bytes per second, oldest first, at most 120
    std::deque<double> tx_history;
    // Monotonic time (µs) of the readings behind last_rx / last_tx; 0 = none yet.
    int64_t rx_at_us = 0;
    int64_t tx_at_us = 0;
};

namespace netview {

constexpr size_t HISTORY = 120;
// A reading this soon after the last one is skipped: the counters move in
// whole packets, so a tiny interval would show a jump.
constexpr int64_t MIN_INTERVAL_US = 200'000;

// Every interface under /sys/class/net whose operstate is "up", except "lo",
// in natural order, with its counters read at `now_us` as the time base.
std::vector<NetIface> scan_interfaces(int64_t now_us);

// One reading of every interface at `now_us`. `last_us` is the time of the
// previous scan or reading; a reading less than MIN_INTERVAL_US after it is
// skipped (returns false and changes nothing).
bool sample(std::vector<NetIface>& ifaces, int64_t& last_us, int64_t now_us);

}  // namespace netview
