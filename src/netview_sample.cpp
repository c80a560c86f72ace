#include "netview_sample.h"

#include <cctype>

#include "util.h"

namespace netview {

namespace {

const std::string NET_DIR = "/sys/class/net/";

struct Counter {
    bool ok = false;
    uint64_t value = 0;
};

// A counter file that cannot be read (the interface went away, a driver
// that refuses the read) is no reading at all: counting it as 0 would make
// the next good value look like the whole total arrived in one second.
Counter read_counter(const std::string& name, const char* which) {
    const std::string text = util::read_file(NET_DIR + name + "/statistics/" + which);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return {};
    return {true, util::to_u64(text, 0)};
}

void take(const Counter& c, int64_t now_us, uint64_t& last, uint64_t& total, int64_t& at_us, double& rate,
          std::deque<double>& history) {
    if (!c.ok) return;
    if (at_us != 0 && now_us > at_us) {
        // Divided by the time that passed, not the nominal second: a main
        // loop blocked by a refresh or a stopped process fires the timer late
        // and once, and the bytes of the whole gap arrive with it.
        const double dt = static_cast<double>(now_us - at_us) / 1e6;
        // A counter that went back (interface reset, 32-bit wrap) gives no
        // rate for this reading; the next one measures from the new value.
        rate = c.value >= last ? static_cast<double>(c.value - last) / dt : 0.0;
        history.push_back(rate);
        while (history.size() > HISTORY) history.pop_front();
    }
    last = total = c.value;
    at_us = now_us;
}

}  // namespace

std::vector<NetIface> scan_interfaces(int64_t now_us) {
    std::vector<NetIface> out;
    for (const std::string& name : util::list_dir(NET_DIR, "")) {
        if (name == "lo") continue;
        const std::string dir = NET_DIR + name;
        if (util::read_file(dir + "/operstate") != "up") continue;
        NetIface f;
        f.name = name;
        f.shown = util::valid_utf8(name);
        const std::string speed = util::read_file(dir + "/speed");
        if (!speed.empty() && util::to_i64(speed, 0) > 0) f.speed = util::fmt_int(util::to_u64(speed, 0)) + " Mbit/s";
        double unused = 0;
        std::deque<double> none;
        take(read_counter(name, "rx_bytes"), now_us, f.last_rx, f.rx_total, f.rx_at_us, unused, none);
        take(read_counter(name, "tx_bytes"), now_us, f.last_tx, f.tx_total, f.tx_at_us, unused, none);
        out.push_back(std::move(f));
    }
    return out;
}

bool sample(std::vector<NetIface>& ifaces, int64_t& last_us, int64_t now_us) {
    if (last_us != 0 && now_us - last_us < MIN_INTERVAL_US) return false;
    last_us = now_us;
    for (NetIface& f : ifaces) {
        take(read_counter(f.name, "rx_bytes"), now_us, f.last_rx, f.rx_total, f.rx_at_us, f.rx_rate, f.rx_history);
        take(read_counter(f.name, "tx_bytes"), now_us, f.last_tx, f.tx_total, f.tx_at_us, f.tx_rate, f.tx_history);
    }
    return true;
}

}  // namespace netview
