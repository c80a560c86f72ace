/*
 * Finds the hwmon inputs and reads them. scan_channels builds the list once, with each input's
 * path, label and limit; sample then goes through that list again and again, adding to each
 * history or counting a failure. The failure count is what live() judges by, so a channel can fade
 * and come back without a new scan.
 */
#include "sensorview_sample.h"

#include <cmath>

#include "util.h"

namespace sensorview {

namespace {

const std::string HWMON_DIR = "/sys/class/hwmon/";

struct Group {
    const char* prefix;
    SensorKind kind;
};
const Group groups[] = {{"temp", SensorKind::Temperature},
                        {"fan", SensorKind::Fan},
                        {"power", SensorKind::Power},
                        {"in", SensorKind::Voltage}};

// The kernel's units: millidegrees, rpm, microwatts, millivolts.
double scaled(SensorKind kind, double v) {
    // 62500 becomes 62.5 °C, 1200 becomes 1.2 V and 12500000 becomes 12.5 W; fan speeds stay as
    // read.
    switch (kind) {
        case SensorKind::Temperature:
        case SensorKind::Voltage: return v / 1000.0;
        case SensorKind::Power: return v / 1e6;
        case SensorKind::Fan: break;
    }
    return v;
}

}  // namespace

std::vector<SensorChannel> scan_channels() {
    std::vector<SensorChannel> out;
    for (const std::string& entry : util::list_dir(HWMON_DIR, "hwmon")) {
        const std::string dir = HWMON_DIR + entry;
        const std::string chip = util::valid_utf8(util::read_file(dir + "/name"));
        for (const Group& g : groups) {
            for (const std::string& file : util::list_dir(dir, g.prefix)) {
                if (!util::ends_with(file, "_input")) continue;
                // Cuts the 6 characters of "_input": temp1_input gives temp1, the stem of
                // temp1_label and temp1_crit.
                const std::string stem = file.substr(0, file.size() - 6);
                SensorChannel c;
                c.path = dir + "/" + file;
                if (util::read_file(c.path).empty()) continue;
                c.chip = chip;
                c.kind = g.kind;
                const std::string label = util::read_file(dir + "/" + stem + "_label");
                c.label = util::valid_utf8(label.empty() ? stem : label);
                const std::string crit = util::read_file(dir + "/" + stem + "_crit");
                // 100000 gives 100 °C; a text that is no number gives 0, which counts as no limit.
                if (!crit.empty()) c.crit = util::to_double(crit, 0) / 1000.0;
                out.push_back(std::move(c));
            }
        }
    }
    return out;
}

void sample(std::vector<SensorChannel>& channels) {
    for (SensorChannel& c : channels) {
        const std::string text = util::read_file(c.path);
        // NaN marks a failed read because 0 is a valid reading, such as that of a stopped fan.
        const double v = util::to_double(text, std::nan(""));
        if (std::isnan(v)) {
            // A chip that stopped answering (a sensor behind a suspended
            // device, an unplugged fan header) reads as nothing; so does
            // one that answers with no number ("nan", "inf", garbage).
            if (c.failed < DEAD_AFTER) ++c.failed;
            // Value and history stay untouched, so the input still shows its last value until the
            // third failure in a row.
            continue;
        }
        c.failed = 0;
        c.value = scaled(c.kind, v);
        c.history.push_back(c.value);
        while (c.history.size() > HISTORY) c.history.pop_front();
    }
}

}  // namespace sensorview
