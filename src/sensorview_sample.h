// What the sensor graphs measure, without any widget: every temperature,
// fan, power and voltage input of the hwmon chips, read once a second.
// Every file goes through util.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

enum class SensorKind { Temperature = 0, Fan = 1, Voltage = 2, Power = 3 };

struct SensorChannel {
    std::string path;   // /sys/class/hwmon/<chip>/<file>_input
    std::string label;  // the _label file, else the file stem (temp1); valid UTF-8
    std::string chip;   // the chip's name file; may be empty; valid UTF-8
    SensorKind kind = SensorKind::Temperature;
    double value = 0.0;  // the last reading in °C, rpm, V or W
    double crit = 0.0;   // the _crit file / 1000, 0 when there is none
    std::deque<double> history;  // oldest first, at most 120
    int failed = 0;              // reads in a row that gave nothing
};

namespace sensorview {

constexpr size_t HISTORY = 120;
// An input that gave nothing this many times in a row is shown as not live.
constexpr int DEAD_AFTER = 3;

// The inputs of every chip in natural order; within a chip temperatures,
// fans, power meters, voltages. An input unreadable now is left out.
std::vector<SensorChannel> scan_channels();
// One reading of every input.
void sample(std::vector<SensorChannel>& channels);

inline bool live(const SensorChannel& c) { return c.failed < DEAD_AFTER; }

}  // namespace sensorview
