/*
 * Checks how hw::collect_power turns the attribute files under sys/class/power_supply into a power
 * node, down to the exact text of titles, summaries and rows. A test takes the laptop fixture or
 * writes a temporary tree from name and content pairs, collect_at points the collector at it, and
 * the resulting nodes are searched by child id, section title and row label. Expected labels go
 * through tr, and tests that compare numbers hold an EnglishNumbers object while they collect and
 * compare. The closing tests check the node's place in a full collection and compare its rows with
 * what acpi prints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The literal is split because a hex escape swallows every hex digit after it: written in one
// piece, the C would become part of the \xB0 escape. The leading space belongs to the shown value.
const std::string DEG = " \xC2\xB0" "C";
// Icons are compared byte for byte. In the cases below only the exact type "Battery" gets this
// one; mains, USB, an empty type and "battery" in lower case all get the plug.
const std::string BATTERY = "\xF0\x9F\x94\x8B";
const std::string PLUG = "\xF0\x9F\x94\x8C";
using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// The root override lasts until this function returns, so it covers the collection and nothing
// after it. The caller owns a fresh root node, and its children are exactly what collect_power
// added.
std::unique_ptr<hw::Node> collect_at(const std::string& dir) {
    ScopedRoot root(dir);
    auto r = std::make_unique<hw::Node>();
    hw::collect_power(*r);
    return r;
}

// One supply directory "X" written from `files`; the collected root.
std::unique_ptr<hw::Node> collect_supply(const Files& files, const std::string& name = "X") {
    // The tree has to exist while collect_at reads it, so it lives to the end of this function.
    // Callers receive only the node tree and must not expect the files to be there.
    TempTree t;
    t.mkdir("sys/class/power_supply/" + name);
    // Each value gets a closing newline, as kernel attributes have. An empty value therefore
    // writes a file that holds just a newline, which is a different case from leaving the file
    // out.
    for (const auto& f : files) t.write("sys/class/power_supply/" + name + "/" + f.first, f.second + "\n");
    return collect_at(t.path());
}

// Flattens a section to one string per row, in row order. A missing section returns one marker
// line and an existing section without rows returns an empty list, so comparing with Lines{} also
// proves that the section is there.
std::vector<std::string> lines(const hw::Node& n, const std::string& title) {
    std::vector<std::string> out;
    const hw::Section* s = section_of(n, title);
    if (!s) return {"<no section " + title + ">"};
    for (const auto& it : s->items) out.push_back(it.name + " | " + it.value + " | " + it.note);
    return out;
}

// Must build the same "name | value | note" layout as lines(), or no expectation can match. The
// key is a translation key, while value and note are taken as they are.
std::string row(const char* key, const std::string& value, const std::string& note) {
    return std::string(tr(key)) + " | " + value + " | " + note;
}

// ---- a laptop: mains, an energy battery, a charge battery, a USB-C port ------

TEST(CollectPower, LaptopTreeTitlesIconsAndSummaries) {
    EnglishNumbers en;
    auto r = collect_at(fixture("power/laptop"));
    // ASSERT rather than EXPECT, because the next line dereferences children[0] and the test has
    // to stop before that if the node is missing.
    ASSERT_EQ(r->children.size(), 1u);
    const hw::Node& p = *r->children[0];
    EXPECT_EQ(p.id, "power");
    EXPECT_EQ(p.title, tr("tree.power"));
    EXPECT_EQ(p.icon, BATTERY);
    EXPECT_EQ(p.summary, "");

    // An id is "power." plus the directory name, unchanged even when that name holds a colon. The
    // comparison also fixes the order of the supplies.
    EXPECT_EQ(child_ids(p), (Lines{"power.AC", "power.BAT0", "power.BAT1", "power.ucsi-source-psy-USBC000:001"}));
    Lines titles, icons, summaries;
    for (const auto& c : p.children) {
        titles.push_back(c->title);
        icons.push_back(c->icon);
        summaries.push_back(c->summary);
    }
    // A title is the directory name, two spaces and the content of the type file. The comparison
    // with acpi further down picks batteries and mains by these title endings.
    EXPECT_EQ(titles, (Lines{"AC  Mains", "BAT0  Battery", "BAT1  Battery", "ucsi-source-psy-USBC000:001  USB"}));
    EXPECT_EQ(icons, (Lines{PLUG, BATTERY, BATTERY, PLUG}));
    // The USB-C port reports online as 2 (online, programmable).
    EXPECT_EQ(summaries, (Lines{tr("value.online"), "90 %  Discharging", "72 %  Charging", tr("value.online")}));
}

TEST(CollectPower, LaptopBatteryAndSupplyRows) {
    EnglishNumbers en;
    auto r = collect_at(fixture("power/laptop"));
    const hw::Node& p = *r->children[0];

    const hw::Node& bat0 = child(p, "power.BAT0");
    EXPECT_EQ(lines(bat0, tr("sec.device")),
              (Lines{row("f.name", "BAT0", ""), row("f.type", "Battery", "type"),
                     row("f.manufacturer", "SMP", "manufacturer"), row("f.model", "5B10W13930", "model_name"),
                     row("f.serial", "1234", "serial_number"), row("f.technology", "Li-ion", "technology"),
                     row("f.present", tr("common.yes"), "present"), row("f.status", "Discharging", "status")}));
    // The health row has no file of its own, so its note names the formula: 50.00 / 57.20 = 0.874,
    // shown as 87.4 %. The charge thresholds are shown as plain numbers without a percent sign,
    // unlike the charge level.
    EXPECT_EQ(lines(bat0, tr("sec.battery")),
              (Lines{row("f.charge_level", "90 %", "capacity"), row("f.capacity_level", "Normal", "capacity_level"),
                     row("f.energy_now", "45.12 Wh", "energy_now"), row("f.energy_full", "50.00 Wh", "energy_full"),
                     row("f.energy_design", "57.20 Wh", "energy_full_design"),
                     row("f.health", "87.4 %", "full / design"), row("f.voltage_now", "12.346 V", "voltage_now"),
                     row("f.voltage_design", "11.520 V", "voltage_min_design"),
                     row("f.power_now", "30.08 W", "power_now"), row("f.cycle_count", "152", "cycle_count"),
                     row("f.temperature", "31.5" + DEG, "temp"),
                     row("f.charge_start_threshold", "75", "charge_control_start_threshold"),
                     row("f.charge_end_threshold", "80", "charge_control_end_threshold"),
                     row("f.time_to_empty", "01:30:00", "time_to_empty_now")}));
    // Device and battery sections only: a battery gets no supply section, so its voltage and power
    // rows appear once.
    EXPECT_EQ(bat0.sections.size(), 2u);

    // Only charge values: health from those.
    const hw::Node& bat1 = child(p, "power.BAT1");
    EXPECT_EQ(lines(bat1, tr("sec.battery")),
              (Lines{row("f.charge_level", "72 %", "capacity"), row("f.charge_now", "3.456 Ah", "charge_now"),
                     row("f.charge_full", "4.800 Ah", "charge_full"),
                     row("f.charge_design", "5.200 Ah", "charge_full_design"),
                     row("f.health", "92.3 %", "full / design"), row("f.voltage_now", "7.600 V", "voltage_now"),
                     row("f.voltage_design", "7.600 V", "voltage_min_design"),
                     row("f.current_now", "1.344 A", "current_now"),
                     row("f.time_to_full", "01:00:00", "time_to_full_now")}));

    const hw::Node& ac = child(p, "power.AC");
    EXPECT_EQ(lines(ac, tr("sec.device")),
              (Lines{row("f.name", "AC", ""), row("f.type", "Mains", "type"), row("f.online", tr("common.yes"), "online")}));
    // The supply section exists without rows here. If it were missing, lines() would return its
    // marker text and the comparison would fail.
    EXPECT_EQ(lines(ac, tr("sec.supply")), Lines{});

    const hw::Node& usb = child(p, "power.ucsi-source-psy-USBC000:001");
    EXPECT_EQ(lines(usb, tr("sec.supply")),
              (Lines{row("f.voltage_now", "20.000 V", "voltage_now"), row("f.current_now", "3.250 A", "current_now"),
                     row("f.usb_type", "C [PD] PD_PPS", "usb_type")}));
    EXPECT_EQ(section_of(usb, tr("sec.battery")), nullptr);
}

// The device rows, the battery rows and the summaries show some attributes
// twice (status, online, the full and design values): each is read once, so
// a battery that changes state during the collection cannot show two states.
TEST(CollectPower, ReadsEachAttributeOnce) {
    const auto count = expect_each_file_read_once([] { collect_at(fixture("power/laptop")); });
    // These two lookups make sure that reads were recorded at all; with an empty record, the check
    // for repeated reads would have nothing to compare. The paths are keyed as seen below the
    // redirected root.
    EXPECT_TRUE(count.count("/sys/class/power_supply/BAT0/status"));
    EXPECT_TRUE(count.count("/sys/class/power_supply/AC/online"));
}

// ---- single supplies written per case ------------------------------------------

TEST(CollectPower, BatteryRowEdgeCases) {
    EnglishNumbers en;
    struct Case {
        const char* what;
        Files files;  // "type" Battery is added
        const char* label;
        std::string value;  // "<none>" for no row
    };
    // Raw values are in millionths, so 45120000 becomes 45.12 Wh, while temperature is in tenths
    // of a degree. A time of 90000 seconds is 86400 + 3600, hence "1 d 01:00:00". In "energy
    // before charge" the charge pair would give 1 / 4 = 25.0 %, so a result of 87.4 % shows which
    // pair was used. Unparsable text counts as zero for energy and temperature but gives no row
    // for times, where zero and negative values are dropped too.
    const Case cases[] = {
        {"energy from microwatt-hours", {{"energy_now", "45120000"}}, "f.energy_now", "45.12 Wh"},
        {"not a number counts as zero", {{"energy_now", "N/A"}}, "f.energy_now", "0.00 Wh"},
        {"charge from microampere-hours", {{"charge_now", "3456000"}}, "f.charge_now", "3.456 Ah"},
        {"voltage rounds to millivolts", {{"voltage_now", "12345678"}}, "f.voltage_now", "12.346 V"},
        {"power with two decimals", {{"power_now", "8500000"}}, "f.power_now", "8.50 W"},
        {"empty file gives no row", {{"power_now", ""}}, "f.power_now", "<none>"},
        {"temperature in tenths", {{"temp", "315"}}, "f.temperature", "31.5" + DEG},
        {"unparsable temperature", {{"temp", "N/A"}}, "f.temperature", "0.0" + DEG},
        {"time to empty", {{"time_to_empty_now", "5400"}}, "f.time_to_empty", "01:30:00"},
        {"a day or more", {{"time_to_empty_now", "90000"}}, "f.time_to_empty", "1 d 01:00:00"},
        {"zero time", {{"time_to_empty_now", "0"}}, "f.time_to_empty", "<none>"},
        {"negative time", {{"time_to_full_now", "-1"}}, "f.time_to_full", "<none>"},
        {"unparsable time", {{"time_to_full_now", "N/A"}}, "f.time_to_full", "<none>"},
        {"energy health", {{"energy_full", "50000000"}, {"energy_full_design", "57200000"}}, "f.health", "87.4 %"},
        {"charge health", {{"charge_full", "4800000"}, {"charge_full_design", "5200000"}}, "f.health", "92.3 %"},
        {"energy before charge",
         {{"energy_full", "50000000"}, {"energy_full_design", "57200000"}, {"charge_full", "1"},
          {"charge_full_design", "4"}},
         "f.health", "87.4 %"},
        // Full in watt-hours over design in ampere-hours means nothing.
        {"never one value of each family", {{"energy_full", "50000000"}, {"charge_full_design", "5200000"}},
         "f.health", "<none>"},
        {"a zero energy design falls back to the charge pair",
         {{"energy_full", "50000000"}, {"energy_full_design", "0"}, {"charge_full", "4800000"},
          {"charge_full_design", "5200000"}},
         "f.health", "92.3 %"},
        {"zero design", {{"charge_full", "4800000"}, {"charge_full_design", "0"}}, "f.health", "<none>"},
        {"missing full", {{"energy_full_design", "57200000"}}, "f.health", "<none>"},
        {"above design shown as computed", {{"energy_full", "55000000"}, {"energy_full_design", "50000000"}},
         "f.health", "110.0 %"},
        {"capacity", {{"capacity", "87"}}, "f.charge_level", "87 %"},
    };
    for (const Case& c : cases) {
        Files files = c.files;
        // Added to a copy because the case table is const. Without this exact type the supply
        // would get no battery section, and every lookup below would miss.
        files.emplace_back("type", "Battery");
        auto r = collect_supply(files, "BAT0");
        // The first children[0] is the power node and the second is the only supply in it.
        const hw::Node& bat = *r->children[0]->children[0];
        EXPECT_EQ(value_of(bat, tr("sec.battery"), tr(c.label)), c.value) << c.what;
    }
}

TEST(CollectPower, BatterySummary) {
    EnglishNumbers en;
    struct Case {
        Files files;
        std::string summary;
    };
    // The summary is level, two spaces, status. Without a status the two spaces stay at the end;
    // without a capacity the summary is empty even though the status is known.
    const Case cases[] = {
        {{{"capacity", "87"}, {"status", "Charging"}}, "87 %  Charging"},
        {{{"capacity", "55"}}, "55 %  "},
        {{{"status", "Full"}}, ""},
    };
    for (const Case& c : cases) {
        Files files = c.files;
        files.emplace_back("type", "Battery");
        auto r = collect_supply(files, "BAT0");
        EXPECT_EQ(r->children[0]->children[0]->summary, c.summary);
    }
}

TEST(CollectPower, OtherSuppliesOnlineSummaryAndTitle) {
    EnglishNumbers en;
    struct Case {
        const char* what;
        Files files;
        std::string title;
        std::string summary;
        std::string online_row;
    };
    // Summary and device row treat a missing or empty online file differently: the summary says
    // offline, while the row is left out. Both 1 and 2 count as online. An empty type leaves the
    // title as the bare directory name, without the two spaces.
    const Case cases[] = {
        {"mains online", {{"type", "Mains"}, {"online", "1"}}, "ADP1  Mains", tr("value.online"), tr("common.yes")},
        {"mains offline", {{"type", "Mains"}, {"online", "0"}}, "ADP1  Mains", tr("value.offline"), tr("common.no")},
        {"online, programmable", {{"type", "USB"}, {"online", "2"}}, "ADP1  USB", tr("value.online"),
         tr("common.yes")},
        {"no online file", {{"type", "USB"}}, "ADP1  USB", tr("value.offline"), "<none>"},
        {"empty online file", {{"type", "USB"}, {"online", ""}}, "ADP1  USB", tr("value.offline"), "<none>"},
        {"empty type", {{"type", ""}}, "ADP1", tr("value.offline"), "<none>"},
        // Only the exact kernel word makes a battery.
        {"type in other case", {{"type", "battery"}}, "ADP1  battery", tr("value.offline"), "<none>"},
    };
    for (const Case& c : cases) {
        auto r = collect_supply(c.files, "ADP1");
        const hw::Node& n = *r->children[0]->children[0];
        EXPECT_EQ(n.title, c.title) << c.what;
        EXPECT_EQ(n.icon, PLUG) << c.what;
        EXPECT_EQ(n.summary, c.summary) << c.what;
        // Whatever the type says, a supply that is no battery has the supply section, even if no
        // attribute fills it.
        EXPECT_NE(section_of(n, tr("sec.supply")), nullptr) << c.what;
        EXPECT_EQ(section_of(n, tr("sec.battery")), nullptr) << c.what;
        EXPECT_EQ(value_of(n, tr("sec.device"), tr("f.online")), c.online_row) << c.what;
    }
}

TEST(CollectPower, NoSuppliesNoNode) {
    {
        // An existing but empty class folder and a missing one must behave alike: nothing is added
        // to the root, not even a node that says there are no supplies.
        TempTree t;
        t.mkdir("sys/class/power_supply");
        EXPECT_TRUE(collect_at(t.path())->children.empty());
    }
    {
        TempTree t;  // no power_supply class at all
        EXPECT_TRUE(collect_at(t.path())->children.empty());
    }
}

TEST(CollectPower, CollectionDriverPlacesIt) {
    // collect_all is called directly here, so the root override must live in the test itself, not
    // in collect_at.
    ScopedRoot root(fixture("power/laptop"));
    auto tree = hw::collect_all();
    const std::vector<std::string> ids = child_ids(*tree);
    // Gives the position of an id, or ids.size() when it is absent. Comparing with the size is
    // thus the presence test, and the order checks below run only for neighbours that are present.
    auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    ASSERT_LT(at("power"), static_cast<long>(ids.size()));
    // power follows sensors and comes before the operating system.
    if (at("sensors") < static_cast<long>(ids.size())) EXPECT_LT(at("sensors"), at("power"));
    if (at("os") < static_cast<long>(ids.size())) EXPECT_LT(at("power"), at("os"));
}

// ---- the same tree read by acpi ------------------------------------------------

double number_in(const std::string& text) {
    // Starts at the first digit or minus sign, so text in front of the number is skipped. NAN
    // keeps "no number found" apart from a real 0.
    size_t i = text.find_first_of("-0123456789");
    return i == std::string::npos ? NAN : util::to_double(text.substr(i), NAN);
}

TEST(CollectPowerPeer, StatusTimesHealthAndAdapterMatchAcpi) {
    if (::access("/usr/bin/acpi", X_OK) != 0) GTEST_SKIP() << "needs acpi";
    const std::string dir = fixture("power/laptop");
    // The -d option makes acpi read the class folder of the fixture, so both sides see the same
    // files and no root rights are needed.
    RunResult peer = run({"/usr/bin/acpi", "-b", "-a", "-i", "-d", dir + "/sys/class"});

    // "Battery 0: Discharging, 90%, 01:30:00 remaining"
    // "Battery 0: design capacity 4633 mAh, last full capacity 4050 mAh = 87%"
    // "Adapter 0: on-line"
    struct Peer {
        std::string status, level, time;
        int health = -1;
    };
    // Keyed by acpi's own battery number, because one battery is described by two lines. Whichever
    // line comes first creates the entry and the other completes it.
    std::map<std::string, Peer> batteries;
    std::vector<std::string> adapters;
    std::istringstream in(peer.out);
    for (std::string line; std::getline(in, line);) {
        if (util::starts_with(line, "Adapter ")) {
            adapters.push_back(util::trim(line.substr(line.find(": ") + 2)));
            continue;
        }
        if (!util::starts_with(line, "Battery ")) continue;
        std::string id = line.substr(8, line.find(':') - 8);
        std::string rest = line.substr(line.find(": ") + 2);
        if (util::starts_with(rest, "design capacity")) {
            // The cut at " = " comes first, since number_in takes the first number it meets: on
            // the sample line above it would return 4633 instead of 87.
            batteries[id].health = static_cast<int>(number_in(rest.substr(rest.find(" = "))));
            continue;
        }
        // The sample line splits into "Discharging", " 90%" and " 01:30:00 remaining". Level and
        // time may be absent, hence the size checks, and the first eight characters of the third
        // part are the bare time.
        std::vector<std::string> parts = util::split(rest, ',');
        batteries[id].status = util::trim(parts[0]);
        if (parts.size() > 1) batteries[id].level = util::trim(parts[1]);
        if (parts.size() > 2) batteries[id].time = util::trim(parts[2]).substr(0, 8);
    }
    ASSERT_EQ(batteries.size(), 2u) << peer.out << peer.err;

    EnglishNumbers en(".", "");
    auto r = collect_at(dir);
    const hw::Node& p = *r->children[0];
    // acpi numbers batteries in its own directory order; match on content.
    std::vector<std::string> mine_b, peer_b;
    std::vector<std::string> mine_a;
    for (const auto& c : p.children) {
        if (util::ends_with(c->title, "  Battery")) {
            std::string t = value_of(*c, tr("sec.battery"), tr("f.time_to_empty"));
            // acpi prints a single time whose meaning depends on the state, while the collector
            // has a row for each direction. A discharging battery has the first row and a charging
            // one the second.
            if (t == "<none>") t = value_of(*c, tr("sec.battery"), tr("f.time_to_full"));
            // The cast drops the decimals, turning 87.4 into 87, because acpi prints whole
            // percents.
            int health = static_cast<int>(number_in(value_of(*c, tr("sec.battery"), tr("f.health"))));
            // One string per battery, such as "Discharging|90 %|01:30:00|87". The peer side below
            // must use the same field order.
            mine_b.push_back(value_of(*c, tr("sec.device"), tr("f.status")) + "|" +
                             value_of(*c, tr("sec.battery"), tr("f.charge_level")) + "|" + t + "|" +
                             std::to_string(health));
        } else if (util::ends_with(c->title, "  Mains")) {
            mine_a.push_back(c->summary == tr("value.online") ? "on-line" : "off-line");
        }
    }
    for (const auto& [id, b] : batteries) {
        std::string level = b.level;
        // acpi writes "90%" and the collector "90 %", so the peer text gets the space before
        // comparing.
        if (util::ends_with(level, "%")) level = level.substr(0, level.size() - 1) + " %";
        peer_b.push_back(b.status + "|" + level + "|" + b.time + "|" + std::to_string(b.health));
    }
    std::sort(mine_b.begin(), mine_b.end());
    std::sort(peer_b.begin(), peer_b.end());
    EXPECT_EQ(mine_b, peer_b);
    // Only mains supplies are on this list. The USB port, which also has an online state, matches
    // neither title ending and is left out.
    EXPECT_EQ(mine_a, adapters);
}

}  // namespace
