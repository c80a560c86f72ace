// Power supplies: batteries, mains adapters, USB ports and chargers.
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

// Adds one child to the "power" branch for each entry of /sys/class/power_supply. collect_power
// fills the device section common to all supplies, then hands over to add_battery or
// add_other_supply, depending on the "type" attribute. Both write measurements through add_micro,
// which scales the kernel's micro-units for display but returns the raw text, so that health can
// calculate with unrounded numbers. The status and online texts are read once in collect_power and
// passed down, because they appear in a row and also in the node's summary.
const char BATTERY_ICON[] = "\xF0\x9F\x94\x8B";  // U+1F50B
const char PLUG_ICON[] = "\xF0\x9F\x94\x8C";     // U+1F50C
const char SUPPLY_DIR[] = "/sys/class/power_supply";

// A kernel value in micro-units shown in whole units.
std::string micro(const std::string& raw, const std::string& unit, int decimals) {
    // An empty text stays empty instead of becoming "0.00 Wh", so a missing attribute is not
    // mistaken for a measured zero. As an example, "48500000" with "Wh" and two decimals gives
    // "48.50 Wh".
    if (raw.empty()) return "";
    return util::fmt_double(util::to_double(raw, 0) / 1000000.0, decimals) + " " + unit;
}

// Full over design capacity, both taken from the same family: energy when
// the battery reports both energy values, else charge. Mixing an energy
// value with a charge value would divide watt-hours by ampere-hours. The
// texts are those the rows above were made of.
std::string health(const std::string& energy_full, const std::string& energy_design,
                   const std::string& charge_full, const std::string& charge_design) {
    // Gives an empty text unless both numbers are above zero, which also rules out a division by
    // zero when the design value is missing. 45000000 over 50000000 gives 90.0 percent. The result
    // is not capped, so a battery holding more than its design value shows over 100.
    auto ratio = [](const std::string& full_text, const std::string& design_text) -> std::string {
        const double full = util::to_double(full_text, 0), design = util::to_double(design_text, 0);
        return full > 0 && design > 0 ? util::fmt_percent(full * 100.0 / design, 1) : "";
    };
    const std::string by_energy = ratio(energy_full, energy_design);
    // One missing or zero energy value is enough to fall back to the charge pair; if that is
    // incomplete too, the result is empty.
    return by_energy.empty() ? ratio(charge_full, charge_design) : by_energy;
}

// Adds the row and hands back the attribute's text.
std::string add_micro(Section& s, const char* label, const std::string& d, const char* attr, const char* unit,
                      int decimals) {
    std::string raw = util::read_file(d + "/" + attr);
    s.add(tr(label), micro(raw, unit, decimals), attr);
    // The unscaled text goes back because health needs it; callers that only want the row ignore
    // it.
    return raw;
}

void add_duration(Section& s, const char* label, const std::string& d, const char* attr) {
    std::string t = util::read_file(d + "/" + attr);
    // The signed conversion comes first so that a negative value is caught before to_u64 sees it.
    // Zero gets no row either.
    if (t.empty() || util::to_i64(t, 0) <= 0) return;
    s.add(tr(label), util::fmt_duration(util::to_u64(t, 0)), attr);
}

// The status comes from the caller, which has already shown it as a row, so the summary cannot
// differ from that row.
void add_battery(Node& n, const std::string& d, const std::string& status) {
    Section& s = n.section(tr("sec.battery"));
    const std::string capacity = util::read_file(d + "/capacity");
    if (!capacity.empty()) s.add(tr("f.charge_level"), capacity + " %", "capacity");
    add_sysfs(s, tr("f.capacity_level"), d, "capacity_level");
    add_micro(s, "f.energy_now", d, "energy_now", "Wh", 2);
    // The full and design texts are kept for the health row below. A battery may report in
    // watt-hours, in ampere-hours or in both, so some of these texts can be empty.
    const std::string energy_full = add_micro(s, "f.energy_full", d, "energy_full", "Wh", 2);
    const std::string energy_design = add_micro(s, "f.energy_design", d, "energy_full_design", "Wh", 2);
    add_micro(s, "f.charge_now", d, "charge_now", "Ah", 3);
    const std::string charge_full = add_micro(s, "f.charge_full", d, "charge_full", "Ah", 3);
    const std::string charge_design = add_micro(s, "f.charge_design", d, "charge_full_design", "Ah", 3);
    s.add(tr("f.health"), health(energy_full, energy_design, charge_full, charge_design), "full / design");
    add_micro(s, "f.voltage_now", d, "voltage_now", "V", 3);
    add_micro(s, "f.voltage_design", d, "voltage_min_design", "V", 3);
    add_micro(s, "f.power_now", d, "power_now", "W", 2);
    add_micro(s, "f.current_now", d, "current_now", "A", 3);
    add_sysfs(s, tr("f.cycle_count"), d, "cycle_count");
    // The kernel gives tenths of a degree, so "312" is 31.2. The unit's literal is split before
    // the C because C is a hexadecimal digit and would otherwise be read as part of the \xB0
    // escape.
    const std::string temp = util::read_file(d + "/temp");
    if (!temp.empty())
        s.add(tr("f.temperature"), util::fmt_double(util::to_double(temp, 0) / 10.0, 1) + " \xC2\xB0" "C", "temp");
    add_sysfs(s, tr("f.charge_start_threshold"), d, "charge_control_start_threshold");
    add_sysfs(s, tr("f.charge_end_threshold"), d, "charge_control_end_threshold");
    add_duration(s, "f.time_to_empty", d, "time_to_empty_now");
    add_duration(s, "f.time_to_full", d, "time_to_full_now");

    // Without a capacity the summary is left unset, even when a status is known.
    if (!capacity.empty()) n.summary = capacity + " %  " + status;
}

// An empty online text counts as offline in the summary, although collect_power adds no online row
// for it.
void add_other_supply(Node& n, const std::string& d, const std::string& online) {
    Section& s = n.section(tr("sec.supply"));
    add_micro(s, "f.voltage_now", d, "voltage_now", "V", 3);
    add_micro(s, "f.current_now", d, "current_now", "A", 3);
    add_micro(s, "f.power_now", d, "power_now", "W", 2);
    add_sysfs(s, tr("f.usb_type"), d, "usb_type");

    // The same rule as the online row: "2" (online, programmable) is online too.
    n.summary = !online.empty() && online != "0" ? tr("value.online") : tr("value.offline");
}

}  // namespace

void collect_power(Node& root) {
    const std::vector<std::string> supplies = util::list_dir(SUPPLY_DIR, "");
    // Returns before add_child, so a machine without supplies gets no empty "power" branch.
    if (supplies.empty()) return;

    Node& power = root.add_child("power", tr("tree.power"), BATTERY_ICON);
    for (const std::string& ps : supplies) {
        const std::string d = std::string(SUPPLY_DIR) + "/" + ps;
        const std::string type = util::read_file(d + "/type");
        // An exact comparison, like the "0" tests on online: they need read_file to hand back the
        // text without the kernel's trailing newline. A supply with an unreadable type is handled
        // as a non-battery.
        const bool battery = type == "Battery";
        // The folder name is unique within the directory, which keeps the child's key unique. The
        // title reads like "BAT0  Battery", or just the folder name when the type is empty.
        Node& n = power.add_child("power." + ps, type.empty() ? ps : ps + "  " + type,
                                  battery ? BATTERY_ICON : PLUG_ICON);

        Section& dev = n.section(tr("sec.device"));
        dev.add(tr("f.name"), ps, "");
        dev.add(tr("f.type"), type, "type");
        add_sysfs(dev, tr("f.manufacturer"), d, "manufacturer");
        add_sysfs(dev, tr("f.model"), d, "model_name");
        add_sysfs(dev, tr("f.serial"), d, "serial_number");
        add_sysfs(dev, tr("f.technology"), d, "technology");
        add_sysfs_bool(dev, tr("f.present"), d, "present");
        // Read once for the row and the summary, so the two always agree.
        const std::string online = util::read_file(d + "/online");
        if (!online.empty()) dev.add(tr("f.online"), yesno(online != "0"), "online");
        const std::string status = util::read_file(d + "/status");
        dev.add(tr("f.status"), status, "status");

        if (battery) add_battery(n, d, status);
        else add_other_supply(n, d, online);
    }
}

}  // namespace hw
