// Sensors: hardware-monitoring chips, thermal zones and power-capping zones.
#include <algorithm>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

// Builds the "sensors" branch from three sysfs classes: hwmon chips, thermal zones and powercap
// zones. collect_sensors lists all three first, and if nothing is found it leaves a status row
// explaining why. Otherwise add_chip makes a node per chip, with its channels grouped by file-name
// prefix and formatted by the converter belonging to that prefix, while thermal and powercap zones
// become sections under one shared node each. The highest plausible chip temperature is carried
// from chip to chip through a reference and becomes the branch's summary at the end.
const char THERMOMETER_ICON[] = "\xF0\x9F\x8C\xA1\xEF\xB8\x8F";  // U+1F321 U+FE0F
const char FIRE_ICON[] = "\xF0\x9F\x94\xA5";                     // U+1F525
const char HIGH_VOLTAGE_ICON[] = "\xE2\x9A\xA1";                 // U+26A1

const char HWMON_DIR[] = "/sys/class/hwmon";
const char THERMAL_DIR[] = "/sys/class/thermal";
const char POWERCAP_DIR[] = "/sys/class/powercap";

// Readings below this many degrees count for the hottest-chip summary; a
// chip reporting more is taken to be misreading, not burning.
const double IMPLAUSIBLE_CELSIUS = 200.0;

using Converter = std::string (*)(const std::string&);

// The unit brings its own leading space. Empty input gives empty output, which collect_channels
// uses to leave out a channel that cannot be read. For example "45500" divided by 1000 with one
// decimal gives 45.5.
std::string scaled(const std::string& raw, double divisor, int decimals, const char* unit) {
    if (raw.empty()) return "";
    return util::fmt_double(util::to_double(raw, 0) / divisor, decimals) + unit;
}

// hwmon reports temperatures, voltages and currents in thousandths, but power in millionths, hence
// the different divisor below. The literal is split before the C, which would otherwise be taken
// as another hexadecimal digit of the escape.
std::string temp_value(const std::string& raw) { return scaled(raw, 1000.0, 1, " \xC2\xB0" "C"); }
std::string volt_value(const std::string& raw) { return scaled(raw, 1000.0, 3, " V"); }
std::string curr_value(const std::string& raw) { return scaled(raw, 1000.0, 3, " A"); }
std::string power_value(const std::string& raw) { return scaled(raw, 1000000.0, 2, " W"); }

// Fan inputs are already whole revolutions per minute, so nothing is divided.
std::string rpm_value(const std::string& raw) {
    if (raw.empty()) return "";
    return util::fmt_int(util::to_u64(raw, 0)) + " rpm";
}

// Ties the file-name prefix of a channel family to the section it is shown in and the function
// that formats its raw values.
struct Group {
    const char* prefix;
    const char* section_key;
    Converter conv;
};

// The suffix is appended to a channel's base name to find the file; the word stands before the
// value in the note.
struct Kind {
    const char* suffix;
    const char* word;
};

// The order here is the order within the note, with the alarm last.
const Kind kinds[] = {
    {"_min", "min"},
    {"_max", "max"},
    {"_crit", "crit"},
    {"_alarm", "alarm"},
};

// The note of one channel: its limits in the channel's unit, and "ALARM"
// while the chip flags one.
std::string limits(const std::string& dir, const std::string& base, Converter conv) {
    std::vector<std::string> parts;
    // For temp1 with temp1_max "80000" and temp1_crit "100000" the note is "max 80.0 °C, crit
    // 100.0 °C". Files that are missing or empty are skipped, so a channel without limits gets an
    // empty note.
    for (const Kind& k : kinds) {
        std::string v = util::read_file(dir + "/" + base + k.suffix);
        if (v.empty()) continue;
        // Wrapped in std::string because == on two char pointers would compare addresses, not
        // text. The alarm file is a flag, so it does not go through the converter.
        if (std::string(k.suffix) == "_alarm") {
            if (v != "0") parts.push_back("ALARM");
        } else {
            parts.push_back(std::string(k.word) + " " + conv(v));
        }
    }
    return util::join(parts, ", ");
}

// Adds the rows of one channel family and hands back the raw input texts it
// read, so that nothing reads an input a second time.
std::vector<std::string> collect_channels(Section& sec, const std::string& dir, const std::string& prefix,
                                          Converter conv) {
    static const std::string INPUT = "_input";
    std::vector<std::string> inputs;
    for (const std::string& entry : util::list_dir(dir, prefix)) {
        // The prefix alone is too broad: "intrusion0_alarm" also begins with "in" but is no
        // voltage. The test also guarantees that the subtraction below cannot wrap around.
        // "temp1_input" leaves the base "temp1", from which the label and limit names are built.
        if (!util::ends_with(entry, INPUT)) continue;
        std::string base = entry.substr(0, entry.size() - INPUT.size());
        // Stored before the emptiness check, so the returned list can hold empty texts. In
        // add_chip these convert to 0 and cannot raise the maximum.
        inputs.push_back(util::read_file(dir + "/" + entry));
        std::string value = conv(inputs.back());
        if (value.empty()) continue;
        std::string label = util::read_file(dir + "/" + base + "_label");
        if (label.empty()) label = base;
        sec.add(label, value, limits(dir, base, conv));
    }
    return inputs;
}

// hottest is both input and output: it holds the maximum of the chips handled so far, in degrees,
// and is only ever raised here.
void add_chip(Node& sensors, const std::string& d, double& hottest) {
    static const Group groups[] = {
        {"temp", "sec.temperatures", temp_value},
        {"fan", "sec.fans", rpm_value},
        {"in", "sec.voltages", volt_value},
        {"curr", "sec.currents", curr_value},
        {"power", "sec.power_draw", power_value},
    };

    const std::string dir = std::string(HWMON_DIR) + "/" + d;
    const std::string name = util::read_file(dir + "/name");
    Node& chip = sensors.add_child("hwmon." + d, name.empty() ? d : d + "  " + name, THERMOMETER_ICON);
    chip.summary = name;

    Section& info = chip.section(tr("sec.chip"));
    info.add(tr("f.name"), name, "name");
    std::string link = util::read_link_full(dir + "/device");
    if (!link.empty()) {
        // Keeps the last part of the link target, so a path ending in "/0000:00:18.3" shows as
        // "0000:00:18.3". A target without a slash is shown whole.
        size_t slash = link.rfind('/');
        info.add(tr("f.device"), slash == std::string::npos ? link : link.substr(slash + 1), "");
    }
    info.add(tr("f.driver"), util::read_link_base(dir + "/device/driver"), "");
    add_sysfs(info, tr("f.update_interval"), dir, "update_interval");

    for (const Group& g : groups) {
        const std::vector<std::string> inputs =
            collect_channels(chip.section(tr(g.section_key)), dir, g.prefix, g.conv);
        // Only temperatures feed the maximum; fan or voltage numbers would be meaningless in it.
        if (std::string(g.prefix) != "temp") continue;
        for (const std::string& raw : inputs) {
            double v = util::to_double(raw, 0) / 1000.0;
            // Both bounds are strict: a raw "45500" counts as 45.5, while "255000" would be 255
            // degrees and is ignored. The channel's own row still shows such a reading.
            if (v > hottest && v < IMPLAUSIBLE_CELSIUS) hottest = v;
        }
    }
}

// The caller passes a non-empty list, so the shared node always gets at least one section. Zone
// temperatures do not take part in the hottest-chip summary.
void add_thermal_zones(Node& sensors, const std::vector<std::string>& zones) {
    static const std::string TEMP = "_temp";
    Node& node = sensors.add_child("thermal.zones", tr("tree.thermal_zones"), FIRE_ICON);
    for (const std::string& z : zones) {
        const std::string dir = std::string(THERMAL_DIR) + "/" + z;
        const std::string type = util::read_file(dir + "/type");
        Section& sec = node.section(z + "  " + type);
        sec.add(tr("f.type"), type, "type");
        // Thermal zones report thousandths of a degree like hwmon, so the same converter fits here
        // and for the trip points.
        sec.add(tr("f.temperature"), temp_value(util::read_file(dir + "/temp")), "temp");
        add_sysfs(sec, tr("f.policy"), dir, "policy");
        add_sysfs(sec, tr("f.policies"), dir, "available_policies");
        for (const std::string& entry : util::list_dir(dir, "trip_point_")) {
            // Picks one file per trip point and skips companions such as "trip_point_0_hyst".
            // "trip_point_0_temp" leaves "trip_point_0", which serves as the label and leads to
            // the "_type" file used as the note.
            if (!util::ends_with(entry, TEMP)) continue;
            std::string base = entry.substr(0, entry.size() - TEMP.size());
            sec.add(base, temp_value(util::read_file(dir + "/" + entry)),
                    util::read_file(dir + "/" + base + "_type"));
        }
    }
}

void add_powercap(Node& sensors, const std::vector<std::string>& entries) {
    static const std::string LIMIT = "_power_limit_uw";
    Node& node = sensors.add_child("powercap", tr("tree.powercap"), HIGH_VOLTAGE_ICON);
    for (const std::string& p : entries) {
        const std::string dir = std::string(POWERCAP_DIR) + "/" + p;
        const std::string name = util::read_file(dir + "/name");
        if (name.empty()) continue;  // a control type, not a zone
        Section& sec = node.section(p + "  " + name);
        sec.add(tr("f.name"), name, "name");
        // A running counter in microjoules, shown in joules. It starts again after reaching the
        // range in max_energy_range_uj, so it is not a lifetime total.
        std::string energy = util::read_file(dir + "/energy_uj");
        if (!energy.empty())
            sec.add(tr("f.energy_counter"), util::fmt_double(util::to_double(energy, 0) / 1000000.0, 1) + " J",
                    "energy_uj");
        add_sysfs(sec, tr("f.max_energy"), dir, "max_energy_range_uj");
        add_sysfs_bool(sec, tr("f.enabled"), dir, "enabled");
        for (const std::string& entry : util::list_dir(dir, "constraint_")) {
            if (!util::ends_with(entry, LIMIT)) continue;
            // "constraint_0_power_limit_uw" leaves "constraint_0", the stem of the matching name
            // and time window files. A limit of "15000000" is shown as 15.0 W.
            std::string base = entry.substr(0, entry.size() - LIMIT.size());
            std::string limit = util::read_file(dir + "/" + entry);
            if (limit.empty()) continue;
            std::string cname = util::read_file(dir + "/" + base + "_name");
            std::string window = util::read_file(dir + "/" + base + "_time_window_us");
            // The window stays in microseconds as read. Unlike the C after a degree sign, the s
            // may follow the escape directly because it is not a hexadecimal digit.
            sec.add(cname.empty() ? base : cname,
                    util::fmt_double(util::to_double(limit, 0) / 1000000.0, 1) + " W",
                    window.empty() ? "" : window + " \xC2\xB5s");
        }
    }
}

}  // namespace

void collect_sensors(Node& root) {
    const std::vector<std::string> chips = util::list_dir(HWMON_DIR, "hwmon");
    const std::vector<std::string> zones = util::list_dir(THERMAL_DIR, "thermal_zone");
    const std::vector<std::string> caps = util::list_dir(POWERCAP_DIR, "");

    // Created before the emptiness check, so the branch exists even without sensors and has a
    // place for the status row.
    Node& sensors = root.add_child("sensors", tr("tree.sensors"), THERMOMETER_ICON);
    if (chips.empty() && zones.empty() && caps.empty()) {
        // Inside a Snap the hwmon, thermal and powercap folders are hidden
        // until "hardware-observe" is connected; with it connected an empty
        // listing means the machine has no sensors.
        const std::vector<std::string> missing = missing_snap_permissions();
        // Stays empty unless the missing permission is found; the row below then says that there
        // are no sensors.
        std::string hint;
        if (std::find(missing.begin(), missing.end(), "hardware-observe") != missing.end())
            hint = snap_permission_hint("hardware-observe");
        sensors.section(tr("sec.status"))
            .add_always(tr("f.status"), hint.empty() ? std::string(tr("msg.no_sensors")) : hint, "");
        return;
    }

    // Zero also stands for "no reading yet": if no chip reports a plausible temperature above it,
    // the summary is left unset.
    double hottest = 0;
    // The whole loop must finish before the summary is written, since any chip can raise the
    // maximum.
    for (const std::string& d : chips) add_chip(sensors, d, hottest);
    if (!zones.empty()) add_thermal_zones(sensors, zones);
    if (!caps.empty()) add_powercap(sensors, caps);

    if (hottest > 0) sensors.summary = util::fmt_double(hottest, 1) + " \xC2\xB0" "C " + tr("value.max");
}

}  // namespace hw
