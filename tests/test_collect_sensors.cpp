/*
 * Checks how hw::collect_sensors turns the hwmon, thermal and powercap classes of sysfs into one
 * sensors node, comparing row text, limits, alarms and the summary temperature. The first tests
 * read a desktop fixture, the middle ones write small trees for single edge cases, and both use
 * collect_at to redirect the root and lines() to flatten a section. The last tests parse the
 * output of sensors, powercap-info and acpi for the same fixture and match it with the collected
 * rows. Two of these need root, because their tools can only read /sys itself, and they are
 * skipped where that is not possible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "hw/hardware.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// Two literals, because C is a hex digit and would otherwise be read as part of the escape before
// it.
const std::string DEG = " \xC2\xB0" "C";
const std::string THERMOMETER = "\xF0\x9F\x8C\xA1\xEF\xB8\x8F";

// English separators for the duration of a test.
std::unique_ptr<hw::Node> collect_at(const std::string& dir) {
    // The override ends when this function returns, so a test that calls hw::collect_all itself
    // has to hold its own ScopedRoot.
    ScopedRoot root(dir);
    auto r = std::make_unique<hw::Node>();
    hw::collect_sensors(*r);
    return r;
}

// A section as "name | value | note" lines, for compact expectations.
std::vector<std::string> lines(const hw::Node& n, const std::string& title) {
    std::vector<std::string> out;
    const hw::Section* s = section_of(n, title);
    // The marker line separates a missing section from one without rows. Many checks below compare
    // with Lines{} and rely on that to prove that the empty section exists.
    if (!s) return {"<no section " + title + ">"};
    for (const auto& it : s->items) out.push_back(it.name + " | " + it.value + " | " + it.note);
    return out;
}

// Lists titles in the order the collector made them and includes sections without rows, so it
// checks both order and presence.
std::vector<std::string> section_titles(const hw::Node& n) {
    std::vector<std::string> out;
    for (const auto& s : n.sections) out.push_back(s.title);
    return out;
}

using Lines = std::vector<std::string>;

// ---- the desktop fixture: four chips, two zones, a powercap tree ------------

TEST(CollectSensors, DesktopTreeShapeAndSummary) {
    EnglishNumbers en;
    auto r = collect_at(fixture("sensors/desktop"));
    ASSERT_EQ(r->children.size(), 1u);
    const hw::Node& s = *r->children[0];
    EXPECT_EQ(s.id, "sensors");
    EXPECT_EQ(s.title, tr("tree.sensors"));
    EXPECT_EQ(s.icon, THERMOMETER);
    // 200 and 250 degrees are misreadings and never become the summary.
    EXPECT_EQ(s.summary, "54.0" + DEG + " " + tr("value.max"));
    // The node has a section of its own only to report that nothing was found. With chips present
    // there must be none.
    EXPECT_TRUE(s.sections.empty());

    // The order is part of the expectation: chips by number, then the zones, then powercap. All
    // thermal zones share one child, as do all powercap entries, with a section for each of them.
    EXPECT_EQ(child_ids(s), (Lines{"hwmon.hwmon0", "hwmon.hwmon1", "hwmon.hwmon2", "hwmon.hwmon3",
                                   "thermal.zones", "powercap"}));
    std::vector<std::string> titles, icons;
    for (const auto& c : s.children) {
        titles.push_back(c->title);
        icons.push_back(c->icon);
    }
    EXPECT_EQ(titles, (Lines{"hwmon0  nct6798", "hwmon1  acpitz", "hwmon2", "hwmon3  amdgpu",
                             tr("tree.thermal_zones"), tr("tree.powercap")}));
    EXPECT_EQ(icons, (Lines{THERMOMETER, THERMOMETER, THERMOMETER, THERMOMETER, "\xF0\x9F\x94\xA5",
                            "\xE2\x9A\xA1"}));

    // Every chip carries the chip section and the five family sections in order.
    const Lines families{tr("sec.chip"),     tr("sec.temperatures"), tr("sec.fans"),
                         tr("sec.voltages"), tr("sec.currents"),     tr("sec.power_draw")};
    for (const char* id : {"hwmon.hwmon0", "hwmon.hwmon1", "hwmon.hwmon2", "hwmon.hwmon3"})
        EXPECT_EQ(section_titles(child(s, id)), families) << id;
}

TEST(CollectSensors, DesktopChipRowsLimitsAndAlarms) {
    EnglishNumbers en;
    auto r = collect_at(fixture("sensors/desktop"));
    const hw::Node& s = *r->children[0];

    const hw::Node& sio = child(s, "hwmon.hwmon0");
    EXPECT_EQ(sio.summary, "nct6798");
    // The note names the attribute file a row was read from. The device and driver rows have an
    // empty note.
    EXPECT_EQ(lines(sio, tr("sec.chip")),
              (Lines{tr("f.name") + std::string(" | nct6798 | name"), tr("f.device") + std::string(" | nct6775.656 | "),
                     tr("f.driver") + std::string(" | nct6775 | ")}));
    // Labels where the chip gives them, the channel name otherwise; hysteresis
    // and type files are no limits.
    EXPECT_EQ(lines(sio, tr("sec.temperatures")),
              (Lines{"SYSTIN | 45.0" + DEG + " | min 30.0" + DEG + ", max 80.0" + DEG + ", crit 100.0" + DEG + ", ALARM",
                     "temp2 | 54.0" + DEG + " | max 95.0" + DEG}));
    // A fan that reports 0 still gets its row, since zero is a reading and not a missing value.
    // The same 1200 format also shows the thousands separator.
    EXPECT_EQ(lines(sio, tr("sec.fans")), (Lines{"CPU Fan | 1,200 rpm | min 600 rpm", "fan2 | 0 rpm | "}));
    // intrusion0_alarm shares the prefix "in" but is no voltage.
    EXPECT_EQ(lines(sio, tr("sec.voltages")),
              (Lines{"Vcore | 1.200 V | min 1.000 V, max 1.400 V, ALARM", "+3.3V | 3.312 V | "}));
    // The chip has no such channels, yet the section is present and merely empty.
    EXPECT_EQ(lines(sio, tr("sec.currents")), Lines{});
    EXPECT_EQ(lines(sio, tr("sec.power_draw")), Lines{});

    const hw::Node& virt = child(s, "hwmon.hwmon1");
    EXPECT_EQ(lines(virt, tr("sec.chip")), (Lines{tr("f.name") + std::string(" | acpitz | name")}));
    EXPECT_EQ(lines(virt, tr("sec.temperatures")), (Lines{"temp1 | 27.8" + DEG + " | crit 105.0" + DEG}));

    // No name: directory as title, no summary, no chip rows, readings still shown.
    const hw::Node& anon = child(s, "hwmon.hwmon2");
    EXPECT_EQ(anon.summary, "");
    EXPECT_EQ(lines(anon, tr("sec.chip")), Lines{});
    // The row shows 200.0 as it was read. The plausibility limit applies to the summary alone, and
    // the 250.0 of the graphics chip below is treated the same way.
    EXPECT_EQ(lines(anon, tr("sec.temperatures")), (Lines{"temp1 | 200.0" + DEG + " | "}));

    const hw::Node& gpu = child(s, "hwmon.hwmon3");
    // The update interval is shown as the raw number from its file, without a unit.
    EXPECT_EQ(lines(gpu, tr("sec.chip")),
              (Lines{tr("f.name") + std::string(" | amdgpu | name"), tr("f.device") + std::string(" | 0000:03:00.0 | "),
                     tr("f.driver") + std::string(" | amdgpu | "),
                     tr("f.update_interval") + std::string(" | 1000 | update_interval")}));
    EXPECT_EQ(lines(gpu, tr("sec.temperatures")), (Lines{"edge | 250.0" + DEG + " | "}));
    EXPECT_EQ(lines(gpu, tr("sec.voltages")), (Lines{"vddgfx | 0.793 V | "}));
    EXPECT_EQ(lines(gpu, tr("sec.currents")), (Lines{"curr1 | 1.500 A | max 20.000 A"}));
    // power1_cap is not one of the limit kinds.
    EXPECT_EQ(lines(gpu, tr("sec.power_draw")), (Lines{"PPT | 45.25 W | "}));
}

TEST(CollectSensors, DesktopThermalZonesAndPowercap) {
    EnglishNumbers en;
    auto r = collect_at(fixture("sensors/desktop"));
    const hw::Node& s = *r->children[0];

    // cooling_device0 sits in the same folder and is passed over.
    const hw::Node& tz = child(s, "thermal.zones");
    // A zone's section title is the directory name, two spaces and its type. The lookups with
    // lines() below need exactly this text.
    EXPECT_EQ(section_titles(tz), (Lines{"thermal_zone0  acpitz", "thermal_zone1  x86_pkg_temp"}));
    // A trip point row carries its temperature as the value and its kind as the note. The acpi
    // comparison at the end reads both from there.
    EXPECT_EQ(lines(tz, "thermal_zone0  acpitz"),
              (Lines{tr("f.type") + std::string(" | acpitz | type"), tr("f.temperature") + (" | 27.8" + DEG + " | temp"),
                     tr("f.policy") + std::string(" | step_wise | policy"),
                     tr("f.policies") +
                         std::string(" | fair_share bang_bang step_wise user_space power_allocator | available_policies"),
                     "trip_point_0 | 95.0" + DEG + " | passive", "trip_point_1 | 105.0" + DEG + " | critical"}));
    // A trip point at 0.0 is kept, unlike an empty reading. This zone has no row for available
    // policies.
    EXPECT_EQ(lines(tz, "thermal_zone1  x86_pkg_temp"),
              (Lines{tr("f.type") + std::string(" | x86_pkg_temp | type"),
                     tr("f.temperature") + (" | 54.0" + DEG + " | temp"),
                     tr("f.policy") + std::string(" | step_wise | policy"), "trip_point_0 | 0.0" + DEG + " | passive"}));

    // The control type has no name and gets no section; the core zone's
    // energy counter is unreadable (root-only on current kernels).
    const hw::Node& pc = child(s, "powercap");
    EXPECT_EQ(section_titles(pc), (Lines{"intel-rapl:0  package-0", "intel-rapl:0:0  core"}));
    // The counter is in microjoules and is divided by a million, while the maximum range stays the
    // raw text of its file. For limits, the value is the power in watts and the note is the time
    // window in microseconds; peak_power has no window and so an empty note.
    EXPECT_EQ(lines(pc, "intel-rapl:0  package-0"),
              (Lines{tr("f.name") + std::string(" | package-0 | name"),
                     tr("f.energy_counter") + std::string(" | 123,456.8 J | energy_uj"),
                     tr("f.max_energy") + std::string(" | 262143328850 | max_energy_range_uj"),
                     tr("f.enabled") + (std::string(" | ") + tr("common.yes") + " | enabled"),
                     "long_term | 15.0 W | 27983872 \xC2\xB5s", "short_term | 25.0 W | 2440 \xC2\xB5s",
                     "peak_power | 100.0 W | "}));
    // A limit of 0 watts is still a row. Enabled is shown as a translated yes or no instead of the
    // digit.
    EXPECT_EQ(lines(pc, "intel-rapl:0:0  core"),
              (Lines{tr("f.name") + std::string(" | core | name"),
                     tr("f.max_energy") + std::string(" | 262143328850 | max_energy_range_uj"),
                     tr("f.enabled") + (std::string(" | ") + tr("common.no") + " | enabled"),
                     "long_term | 0.0 W | 976 \xC2\xB5s"}));
}

// ---- small trees written per case --------------------------------------------

struct ChannelCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below hwmon0
    const char* section;
    // The complete content of the section, in order, so an unexpected extra row fails the case as
    // well.
    Lines rows;
};

TEST(CollectSensors, ChannelConversionsAndNotes) {
    EnglishNumbers en;
    // Temperatures, voltages and currents are stored in thousandths, power in millionths and fan
    // speeds unscaled: -12500 becomes -12.5, 250 becomes 0.250 A and 8500000 becomes 8.50 W. The
    // fans are listed as 10, 2, 1 and must come out as 1, 2, 10, whereas plain text order would
    // put fan10 before fan2. A minimum of 0 is still shown as a limit. Only a channel with a
    // non-empty input file makes a row, so a label or a pulses file alone does not.
    const ChannelCase cases[] = {
        {"unparsable reading shows zero", {{"temp1_input", "N/A"}}, "sec.temperatures", {"temp1 | 0.0" + DEG + " | "}},
        {"below zero", {{"temp1_input", "-12500"}}, "sec.temperatures", {"temp1 | -12.5" + DEG + " | "}},
        {"empty reading gives no row", {{"temp1_input", ""}, {"temp2_input", "1000"}}, "sec.temperatures",
         {"temp2 | 1.0" + DEG + " | "}},
        {"alarm 0 adds nothing, any other text raises it",
         {{"in0_input", "1000"}, {"in0_alarm", "0"}, {"in1_input", "1000"}, {"in1_alarm", "yes"}},
         "sec.voltages", {"in0 | 1.000 V | ", "in1 | 1.000 V | ALARM"}},
        {"limits keep the order min, max, crit", {{"curr1_input", "250"}, {"curr1_crit", "9000"}, {"curr1_min", "0"}},
         "sec.currents", {"curr1 | 0.250 A | min 0.000 A, crit 9.000 A"}},
        {"channels in natural order",
         {{"fan10_input", "10"}, {"fan2_input", "2"}, {"fan1_input", "1"}, {"fan1_pulses", "2"}},
         "sec.fans", {"fan1 | 1 rpm | ", "fan2 | 2 rpm | ", "fan10 | 10 rpm | "}},
        {"power in microwatts", {{"power1_input", "8500000"}, {"power1_max", "15000000"}},
         "sec.power_draw", {"power1 | 8.50 W | max 15.00 W"}},
        {"an empty label falls back to the channel", {{"in3_input", "12000"}, {"in3_label", ""}}, "sec.voltages",
         {"in3 | 12.000 V | "}},
        {"a label file without a reading gives no row", {{"temp4_label", "Ghost"}}, "sec.temperatures", {}},
    };
    for (const ChannelCase& c : cases) {
        // A new tree for every case, so no channel file of an earlier case can add a row to a
        // later one.
        TempTree t;
        t.write("sys/class/hwmon/hwmon0/name", "chip\n");
        for (const auto& f : c.files) t.write("sys/class/hwmon/hwmon0/" + f.first, f.second + "\n");
        auto r = collect_at(t.path());
        EXPECT_EQ(lines(child(*r->children[0], "hwmon.hwmon0"), tr(c.section)), c.rows) << c.what;
    }
}

TEST(CollectSensors, NumbersFollowTheLanguageSeparators) {
    // The first argument is the decimal mark and the second the thousands separator, here swapped
    // against the English ones.
    EnglishNumbers de(",", ".");
    TempTree t;
    // Fan and voltage share the raw value 1200 on purpose of contrast: the fan shows "1.200 rpm"
    // with a thousands separator, and the voltage "1,200 V" with a decimal mark. A mix-up of the
    // two separators would show in both rows.
    t.write_all({{"sys/class/hwmon/hwmon0/fan1_input", "1200"},
                 {"sys/class/hwmon/hwmon0/in0_input", "1200"},
                 {"sys/class/hwmon/hwmon0/temp1_input", "54000"}});
    auto r = collect_at(t.path());
    const hw::Node& s = *r->children[0];
    const hw::Node& chip = child(s, "hwmon.hwmon0");
    EXPECT_EQ(lines(chip, tr("sec.fans")), (Lines{"fan1 | 1.200 rpm | "}));
    EXPECT_EQ(lines(chip, tr("sec.voltages")), (Lines{"in0 | 1,200 V | "}));
    EXPECT_EQ(s.summary, "54,0" + DEG + " " + tr("value.max"));
}

TEST(CollectSensors, HottestReading) {
    EnglishNumbers en;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string summary;
    };
    // In the first case 250.0 is skipped and 61.5 from the second chip wins over 45.0. The limit
    // is exclusive: 199.9 counts and 200.0 does not. "N/A" is shown as 0.0 in its row, but neither
    // that nor -5.0 may become the hottest value. The voltage of 90000 would read as 90.0 if it
    // were taken for a temperature.
    const Case cases[] = {
        {"highest plausible reading over all chips",
         {{"hwmon0/temp1_input", "45000"}, {"hwmon0/temp2_input", "250000"}, {"hwmon1/temp1_input", "61500"}},
         "61.5" + DEG + " " + tr("value.max")},
        {"199.9 still counts", {{"hwmon0/temp1_input", "199900"}}, "199.9" + DEG + " " + tr("value.max")},
        {"200 is ignored, not capped", {{"hwmon0/temp1_input", "200000"}}, ""},
        {"unparsable and below-zero readings never make a summary",
         {{"hwmon0/temp1_input", "N/A"}, {"hwmon0/temp2_input", "-5000"}}, ""},
        {"only temperatures count", {{"hwmon0/fan1_input", "3000"}, {"hwmon0/in0_input", "90000"}}, ""},
    };
    for (const Case& c : cases) {
        TempTree t;
        // The files are written without a closing newline here, so the collector has to accept
        // values with and without one.
        for (const auto& f : c.files) t.write("sys/class/hwmon/" + f.first, f.second);
        auto r = collect_at(t.path());
        EXPECT_EQ(r->children[0]->summary, c.summary) << c.what;
    }
}

// The summary's hottest reading is one of the readings shown: each input is
// read once per collection.
TEST(CollectSensors, ReadsEachFileOnce) {
    const auto count = expect_each_file_read_once([] { collect_at(fixture("sensors/desktop")); });
    // Proves that the sensor files were among the recorded reads; a collection that read nothing
    // would otherwise also have no repeated read.
    EXPECT_TRUE(count.count("/sys/class/hwmon/hwmon0/temp1_input"));
}

TEST(CollectSensors, NoSensorsRowAndSnapHint) {
    EnglishNumbers en;
    TempTree t;
    // Both class folders exist but hold nothing to show. The blocks below share this tree, so what
    // one of them adds is visible to those after it.
    t.mkdir("sys/class/hwmon");
    t.mkdir("sys/class/thermal/cooling_device0");  // no zone among them

    {
        // Keeps the result independent of the environment the tests are started from, since
        // SNAP_NAME decides between the two messages.
        ScopedEnv snap("SNAP_NAME", nullptr);
        auto r = collect_at(t.path());
        // Without any sensor there is still one node, which carries a status row. The power
        // collector, in contrast, adds no node when it finds nothing.
        ASSERT_EQ(r->children.size(), 1u);
        const hw::Node& s = *r->children[0];
        EXPECT_EQ(s.id, "sensors");
        EXPECT_EQ(s.summary, "");
        EXPECT_TRUE(s.children.empty());
        EXPECT_EQ(lines(s, tr("sec.status")), (Lines{tr("f.status") + (std::string(" | ") + tr("msg.no_sensors") + " | ")}));
    }
    {
        ScopedEnv snap("SNAP_NAME", "kestrova");
        auto r = collect_at(t.path());
        const hw::Node& s = *r->children[0];
        std::string hint = hw::snap_permission_hint("hardware-observe");
        // Stops with a clear cause if there is no hint, before the row is compared with it.
        ASSERT_FALSE(hint.empty());
        EXPECT_EQ(lines(s, tr("sec.status")), (Lines{tr("f.status") + (" | " + hint + " | ")}));
    }
    {
        // A Snap with "hardware-observe" connected sees /sys/block: an empty
        // hwmon folder then means no sensors, not a missing permission.
        ScopedEnv snap("SNAP_NAME", "kestrova");
        // Has to come after the block that expects the hint: once this folder is in the shared
        // tree, the collector reports missing sensors instead.
        t.mkdir("sys/block/vda");
        auto r = collect_at(t.path());
        const hw::Node& s = *r->children[0];
        EXPECT_EQ(lines(s, tr("sec.status")), (Lines{tr("f.status") + (std::string(" | ") + tr("msg.no_sensors") + " | ")}));
    }
}

TEST(CollectSensors, OnlyThermalZonesOrOnlyPowercapEntries) {
    EnglishNumbers en;
    {
        TempTree t;
        t.write_all({{"sys/class/thermal/thermal_zone0/type", "acpitz"}, {"sys/class/thermal/thermal_zone0/temp", "41000"}});
        auto r = collect_at(t.path());
        const hw::Node& s = *r->children[0];
        EXPECT_EQ(child_ids(s), (Lines{"thermal.zones"}));
        EXPECT_EQ(s.summary, "");  // zones never make the summary
        // One thermal zone is enough to count as a sensor, so the "no sensors" status section must
        // not appear.
        EXPECT_TRUE(s.sections.empty());
    }
    {
        // A control type alone still makes the node, with no section in it.
        TempTree t;
        // The entry has no name file, and entries without a name get no section. The powercap
        // child is made all the same.
        t.write("sys/class/powercap/intel-rapl/enabled", "1");
        auto r = collect_at(t.path());
        const hw::Node& s = *r->children[0];
        EXPECT_EQ(child_ids(s), (Lines{"powercap"}));
        EXPECT_TRUE(child(s, "powercap").sections.empty());
        EXPECT_TRUE(s.sections.empty());
    }
    {
        // A constraint with an empty limit or no name.
        TempTree t;
        // Constraint 0 has a name but an empty limit, so it gives no row. Constraint 1 has a limit
        // but no name and falls back to "constraint_1"; 2500000 microwatts become 2.5 W, and
        // without a time window the note is empty.
        t.write_all({{"sys/class/powercap/dtpm:0/name", "soc"},
                     {"sys/class/powercap/dtpm:0/constraint_0_power_limit_uw", ""},
                     {"sys/class/powercap/dtpm:0/constraint_0_name", "long_term"},
                     {"sys/class/powercap/dtpm:0/constraint_1_power_limit_uw", "2500000"}});
        auto r = collect_at(t.path());
        EXPECT_EQ(lines(child(*r->children[0], "powercap"), "dtpm:0  soc"),
                  (Lines{tr("f.name") + std::string(" | soc | name"), "constraint_1 | 2.5 W | "}));
    }
}

TEST(CollectSensors, NodeIdsStayTheSameAcrossCollections) {
    // Two separate collections of the same files. The ids may depend on the tree alone, not on a
    // running counter or an address.
    auto a = collect_at(fixture("sensors/desktop"));
    auto b = collect_at(fixture("sensors/desktop"));
    EXPECT_EQ(child_ids(*a->children[0]), child_ids(*b->children[0]));
}

TEST(CollectSensors, CollectionDriverRunsIt) {
    EnglishNumbers en;
    TempTree t;
    // There is no hwmon, thermal or powercap folder at all in this tree. The result must be the
    // same status row as for empty folders.
    t.mkdir("sys/class");
    ScopedEnv snap("SNAP_NAME", nullptr);
    ScopedRoot root(t.path());
    auto tree = hw::collect_all();
    const hw::Node* s = tree->find("sensors");
    // Stops the test before the pointer is dereferenced below.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(value_of(*s, tr("sec.status"), tr("f.status")), tr("msg.no_sensors"));
}

// ---- the same tree through the kernel's own readers -------------------------

bool can_overlay(const char* tool) {
    // Bind mounts need root, and the mounts are made in a namespace that unshare creates. All
    // three conditions must hold, or the calling test is skipped.
    return ::geteuid() == 0 && ::access(tool, X_OK) == 0 && ::access("/usr/bin/unshare", X_OK) == 0;
}

// Runs `tool args` with the fixture's sys/class and sys/devices laid over the
// real ones in a private mount namespace.
RunResult run_overlaid(const std::string& fixture_dir, const std::vector<std::string>& tool) {
    // The arguments after the script are "sh" as $0 and the fixture directory as $1. The shift
    // drops the directory, which leaves the tool and its own arguments in "$@". Since the steps
    // are chained with &&, a failed mount ends the script and the tool never runs against the real
    // /sys. With exec the tool replaces the shell, so the exit status is that of the tool.
    std::vector<std::string> argv{"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                                  "mount --bind \"$1/sys/class\" /sys/class && "
                                  "mount --bind \"$1/sys/devices\" /sys/devices && shift && exec \"$@\"",
                                  "sh", fixture_dir};
    // Must follow the fixture directory, because the script finds its arguments by position.
    argv.insert(argv.end(), tool.begin(), tool.end());
    return run(argv, {}, "", 60);
}

// The number at the start of a shown value ("45.0 °C", "min 30.0 °C").
double number_in(const std::string& text) {
    // For "min 30.0" parsing starts at the 3. Text without a number gives NAN, which lies within
    // no tolerance, so a comparison with EXPECT_NEAR fails instead of passing on a made-up zero.
    size_t i = text.find_first_of("-0123456789");
    return i == std::string::npos ? NAN : util::to_double(text.substr(i), NAN);
}

// sensors -u: chip name line, "Adapter: ...", "label:" and "  sub_name: value".
struct PeerChip {
    std::string name;                                          // chip name before bus and address
    std::map<std::string, std::map<std::string, double>> by_label;  // label -> subfeature -> value
    std::map<std::string, std::string> label_of;               // channel base -> label
};

// Sorts lines by indentation and ending. An unindented line that ends in a colon sets the current
// label, any other unindented line starts a new chip, and indented lines are values stored under
// the current label of the last chip.
std::vector<PeerChip> parse_sensors_raw(const std::string& out) {
    std::vector<PeerChip> chips;
    std::string label;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            // Without this skip the adapter line, which has text after its colon, would be taken
            // for the name of a new chip.
            if (util::starts_with(line, "Adapter:")) continue;
            if (line.back() == ':') {
                label = line.substr(0, line.size() - 1);
                continue;
            }
            std::vector<std::string> parts = util::split(line, '-');
            // Drops the bus and the address: "nct6798-isa-0290" becomes "nct6798". Joining the
            // remaining parts again keeps a chip name that contains dashes itself.
            if (parts.size() >= 3) parts.resize(parts.size() - 2);
            chips.push_back(PeerChip{util::join(parts, "-"), {}, {}});
            continue;
        }
        // chips.back() needs at least one chip, so value lines before the first chip name are
        // ignored.
        if (chips.empty()) continue;
        std::string t = util::trim(line);
        size_t colon = t.find(": ");
        if (colon == std::string::npos) continue;
        std::string sub = t.substr(0, colon);
        chips.back().by_label[label][sub] = util::to_double(t.substr(colon + 2), NAN);
        // The part before the underscore is the channel, "temp1" in "temp1_input". Every value
        // line of a channel writes the same label again, so the order of the lines does not
        // matter.
        size_t us = sub.find('_');
        chips.back().label_of[sub.substr(0, us)] = label;
    }
    return chips;
}

TEST(CollectSensorsPeer, ValuesLabelsLimitsAndAlarmsMatchSensors) {
    if (!can_overlay("/usr/bin/sensors")) GTEST_SKIP() << "needs root, unshare and sensors (lm-sensors)";
    const std::string dir = fixture("sensors/desktop");
    // An empty configuration file keeps the machine's own sensors settings from renaming, scaling
    // or hiding channels.
    RunResult peer = run_overlaid(dir, {"/usr/bin/sensors", "-u", "-c", "/dev/null"});
    // Skips only if the tool failed and printed nothing. Output that comes with a failing status
    // is still compared.
    if (peer.status != 0 && peer.out.empty()) GTEST_SKIP() << "could not overlay /sys: " << peer.err;
    std::vector<PeerChip> chips = parse_sensors_raw(peer.out);
    ASSERT_FALSE(chips.empty()) << peer.out << peer.err;

    EnglishNumbers en(".", "");
    auto r = collect_at(dir);
    const hw::Node& s = *r->children[0];

    // Maps the letters in front of a channel number to the section where the collector puts that
    // channel.
    const std::map<std::string, std::string> family_section{{"temp", tr("sec.temperatures")},
                                                            {"fan", tr("sec.fans")},
                                                            {"in", tr("sec.voltages")},
                                                            {"curr", tr("sec.currents")},
                                                            {"power", tr("sec.power_draw")}};
    size_t named = 0;
    // A chip's summary is its name, so an empty summary marks a chip without one. Those are left
    // out of the count, because sensors does not list them.
    for (const auto& c : s.children)
        if (util::starts_with(c->id, "hwmon.") && !c->summary.empty()) ++named;
    // sensors shows only the chips that name themselves.
    EXPECT_EQ(chips.size(), named);

    size_t compared = 0;
    for (const PeerChip& pc : chips) {
        // Chips are paired by name, since sensors prints no hwmon number. This relies on the named
        // chips of the fixture all having different names.
        const hw::Node* mine = nullptr;
        for (const auto& c : s.children)
            if (util::starts_with(c->id, "hwmon.") && c->summary == pc.name) mine = c.get();
        ASSERT_NE(mine, nullptr) << pc.name;
        for (const auto& [base, label] : pc.label_of) {
            const auto& subs = pc.by_label.at(label);
            auto in = subs.find(base + "_input");
            if (in == subs.end()) continue;  // intrusion and the like
            std::string family = base.substr(0, base.find_first_of("0123456789"));
            // ASSERT keeps the at() call below from throwing when a channel kind has no section in
            // the map.
            ASSERT_TRUE(family_section.count(family)) << base;
            const hw::Section* sec = section_of(*mine, family_section.at(family));
            ASSERT_NE(sec, nullptr);
            const hw::Item* row = nullptr;
            for (const auto& it : sec->items)
                if (it.name == label) row = &it;
            ASSERT_NE(row, nullptr) << pc.name << " " << label;
            // Temperatures are shown with one decimal, so rounding can move a value by up to 0.05.
            // The remaining 0.001 absorbs floating-point error.
            EXPECT_NEAR(number_in(row->value), in->second, 0.051) << pc.name << " " << label;

            // Splits a note such as "min 600 rpm, max 900 rpm, ALARM" into parts keyed by their
            // first word. This needs numbers that contain no comma themselves.
            std::map<std::string, std::string> note_parts;
            for (const std::string& p : util::split(row->note, ',')) {
                std::string part = util::trim(p);
                if (part.empty()) continue;
                note_parts[part.substr(0, part.find(' '))] = part;
            }
            for (const char* kind : {"min", "max", "crit"}) {
                auto lim = subs.find(base + "_" + kind);
                // Checked in both directions: a limit that sensors does not report must be missing
                // from the note as well.
                if (lim == subs.end()) {
                    EXPECT_EQ(note_parts.count(kind), 0u) << label << " " << kind;
                } else {
                    ASSERT_EQ(note_parts.count(kind), 1u) << label << " " << kind << " in '" << row->note << "'";
                    EXPECT_NEAR(number_in(note_parts[kind]), lim->second, 0.051) << label << " " << kind;
                }
            }
            auto alarm = subs.find(base + "_alarm");
            // A channel without an alarm file counts as not raised, the same as one whose alarm is
            // 0.
            bool raised = alarm != subs.end() && alarm->second != 0;
            EXPECT_EQ(note_parts.count("ALARM"), raised ? 1u : 0u) << label;
            ++compared;
        }
    }
    // Channels without an input value are skipped above, so this makes sure that enough rows were
    // really compared for the test to mean something.
    EXPECT_GE(compared, 10u);
}

// powercap-info -v NAME: "Zone 0", "Zone 0:0", "Constraint 0" and "key: value".
TEST(CollectSensorsPeer, ZonesEnergyLimitsAndWindowsMatchPowercapInfo) {
    if (!can_overlay("/usr/bin/powercap-info")) GTEST_SKIP() << "needs root, unshare and powercap-info";
    const std::string dir = fixture("sensors/desktop");
    RunResult peer = run_overlaid(dir, {"/usr/bin/powercap-info", "intel-rapl"});
    if (peer.out.empty()) GTEST_SKIP() << "could not overlay /sys: " << peer.err;

    struct Zone {
        std::map<std::string, std::string> keys;
        std::vector<std::map<std::string, std::string>> constraints;
    };
    std::map<std::string, Zone> zones;  // by the kernel's entry name
    Zone* zone = nullptr;
    // Points to the map that receives the next "key: value" lines. A growing constraints vector
    // may move its elements, so the pointer is set anew after every emplace_back. The zone pointer
    // needs no such care, because std::map never moves its entries.
    std::map<std::string, std::string>* target = nullptr;
    std::istringstream in(peer.out);
    for (std::string line; std::getline(in, line);) {
        std::string t = util::trim(line);
        if (util::starts_with(t, "Zone ")) {
            // "Zone 0:0" becomes "intel-rapl:0:0", which is the directory name the collector
            // starts its section title with.
            zone = &zones["intel-rapl:" + t.substr(5)];
            target = &zone->keys;
        } else if (util::starts_with(t, "Constraint ") && zone) {
            zone->constraints.emplace_back();
            target = &zone->constraints.back();
        } else if (target && t.find(": ") != std::string::npos) {
            (*target)[t.substr(0, t.find(": "))] = t.substr(t.find(": ") + 2);
        }
    }
    ASSERT_EQ(zones.size(), 2u) << peer.out;

    EnglishNumbers en(".", "");
    auto r = collect_at(dir);
    const hw::Node& pc = child(*r->children[0], "powercap");
    for (const auto& [entry, z] : zones) {
        // Rebuilds the collector's title, for example "intel-rapl:0  package-0", with two spaces
        // between the parts.
        const hw::Section* sec = section_of(pc, entry + "  " + z.keys.at("name"));
        ASSERT_NE(sec, nullptr) << entry;
        // Indexed by the shown label, so fields are found through tr and constraints through their
        // own name.
        std::map<std::string, const hw::Item*> rows;
        for (const auto& it : sec->items) rows[it.name] = &it;

        auto energy = z.keys.find("energy_uj");
        // If the tool could not read the counter, the collected section must have no row for it
        // either, not a row with zero.
        if (energy == z.keys.end()) {
            EXPECT_EQ(rows.count(tr("f.energy_counter")), 0u) << entry;
        } else {
            ASSERT_EQ(rows.count(tr("f.energy_counter")), 1u) << entry;
            // Microjoules are divided by a million to get joules. The row has one decimal, hence
            // the same tolerance as for temperatures.
            EXPECT_NEAR(number_in(rows[tr("f.energy_counter")]->value), util::to_double(energy->second) / 1e6, 0.051);
        }
        ASSERT_EQ(rows.count(tr("f.max_energy")), 1u);
        EXPECT_EQ(rows[tr("f.max_energy")]->value, z.keys.at("max_energy_range_uj"));
        ASSERT_EQ(rows.count(tr("f.enabled")), 1u);
        EXPECT_EQ(rows[tr("f.enabled")]->value, z.keys.at("enabled") == "0" ? tr("common.no") : tr("common.yes"));

        for (const auto& c : z.constraints) {
            ASSERT_EQ(rows.count(c.at("name")), 1u) << entry << " " << c.at("name");
            const hw::Item* row = rows[c.at("name")];
            EXPECT_NEAR(number_in(row->value), util::to_double(c.at("power_limit_uw")) / 1e6, 0.051);
            auto win = c.find("time_window_us");
            // A constraint without a time window must have an empty note. Otherwise the note is
            // the tool's number, unchanged, with the unit after it.
            EXPECT_EQ(row->note, win == c.end() ? std::string() : win->second + " \xC2\xB5s") << c.at("name");
        }
    }
}

// acpi -t -i reads the thermal class straight from a folder.
TEST(CollectSensorsPeer, ThermalZonesAndTripPointsMatchAcpi) {
    if (::access("/usr/bin/acpi", X_OK) != 0) GTEST_SKIP() << "needs acpi";
    const std::string dir = fixture("sensors/desktop");
    // acpi accepts another class folder through -d, so this comparison needs neither root nor a
    // mount.
    RunResult peer = run({"/usr/bin/acpi", "-t", "-i", "-d", dir + "/sys/class"});

    // "Thermal 0: ok, 27.8 degrees C" and
    // "Thermal 0: trip point 1 switches to mode critical at temperature 105.0 degrees C"
    std::map<std::string, double> temps;
    // A list per zone rather than a map, since one zone can have several trip points of the same
    // kind and their order is compared too.
    std::map<std::string, std::vector<std::pair<std::string, double>>> trips;
    std::istringstream in(peer.out);
    for (std::string line; std::getline(in, line);) {
        if (!util::starts_with(line, "Thermal ")) continue;
        std::string zone = line.substr(8, line.find(':') - 8);
        size_t mode = line.find("switches to mode ");
        if (mode == std::string::npos) {
            // Cuts after the comma first. Otherwise number_in would return the zone number at the
            // start of the line.
            temps[zone] = number_in(line.substr(line.find(", ") + 2));
        } else {
            // 17 is the length of "switches to mode ", so the rest begins with the kind, such as
            // "critical", which ends at the next space.
            std::string rest = line.substr(mode + 17);
            trips[zone].emplace_back(rest.substr(0, rest.find(' ')), number_in(rest.substr(rest.find("temperature"))));
        }
    }
    ASSERT_FALSE(temps.empty()) << peer.out << peer.err;

    EnglishNumbers en(".", "");
    auto r = collect_at(dir);
    const hw::Node& tz = child(*r->children[0], "thermal.zones");
    for (const auto& [zone, temp] : temps) {
        const hw::Section* sec = nullptr;
        // The two spaces belong to the prefix: without them zone 1 would also match a title that
        // starts with "thermal_zone10".
        for (const auto& s : tz.sections)
            if (util::starts_with(s.title, "thermal_zone" + zone + "  ")) sec = &s;
        ASSERT_NE(sec, nullptr) << zone;
        std::vector<std::pair<std::string, double>> mine;
        for (const auto& it : sec->items) {
            if (it.name == tr("f.temperature")) EXPECT_NEAR(number_in(it.value), temp, 0.051);
            if (util::starts_with(it.name, "trip_point_")) mine.emplace_back(it.note, number_in(it.value));
        }
        // Compared exactly, order included, because both sides are parsed from text with one
        // decimal. A zone for which acpi lists no trip point gets an empty list here and must have
        // no such row.
        EXPECT_EQ(mine, trips[zone]) << zone;
    }
}

}  // namespace
