/*
 * Tests the EDID parser and the graphics collector. edid_block builds a 128-byte base block, and
 * DrmTree writes such blocks as connector files into a temporary tree that ScopedRoot puts in
 * place of the system root. The node tree the collector builds from it is compared with literal
 * values, with edid-decode's reading of real monitors, and with xrandr for the open display. Tests
 * that need shared data, other programs or a display skip themselves when these are absent. The
 * number format and the opened display outlast a single test, so the order of tests matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hw/edid.h"
#include "hw/hardware.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

// The toolkit module's entry point that opens the display and hands the
// display-session reader to the collector (the program finds it by dlsym).
extern "C" bool kestrova_display_init(int* argc, char*** argv);

namespace {

// A multiplication sign in UTF-8 with a blank on either side, as the collector puts it between
// width and height.
const std::string TIMES = " \xC3\x97 ";

// A base block with a fixed checksum; `edit` changes bytes before the sum.
std::string edid_block(void (*edit)(unsigned char*)) {
    unsigned char b[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The maker is three 5-bit letters packed into two bytes, high byte first: 0x0443 splits into
    // 1, 2, 3, and A is 1.
    b[8] = 0x04;  // "ABC"
    b[9] = 0x43;
    // The product code is stored low byte first, unlike the maker's letters.
    b[10] = 0x34;  // product 0x1234
    b[11] = 0x12;
    b[16] = 12;
    // The year byte counts from 1990, so 29 gives 2019.
    b[17] = 29;  // 2019
    b[18] = 1;
    b[19] = 4;
    b[20] = 0x80;
    // The top bit marks a digital input, which is what e.digital reads.
    b[21] = 60;
    b[22] = 34;
    // Gamma is stored as 100 times the value minus 100: (120 + 100) / 100 = 2.2. The two bytes
    // before it are the size in centimetres.
    b[23] = 120;
    // 1920x1080 at 148.5 MHz, totals 2200 x 1125: 60 Hz.
    unsigned char dtd[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40};
    // The first of four 18-byte descriptor slots, at 54, 72, 90 and 108. Clock 0x3A02 is 14850
    // steps of 10 kHz. The width takes its upper bits from the high half of a shared byte: 0x80
    // with the 7 of 0x71 gives 0x780 = 1920, and 0x38 with the 4 of 0x40 gives 0x438 = 1080.
    std::copy(dtd, dtd + 18, b + 54);
    // Monitor name descriptor.
    unsigned char name[18] = {0, 0, 0, 0xFC, 0, 'T', 'e', 's', 't', ' ', 'P', 'a', 'n', 'e', 'l', '\n', ' ', ' '};
    // The leading zero clock marks this slot as a text or data descriptor and not a timing. The
    // name ends at the newline, so the padding blanks must not show up in monitor_name.
    std::copy(name, name + 18, b + 72);
    unsigned char dummy[18] = {0, 0, 0, 0x10};
    std::copy(dummy, dummy + 18, b + 90);
    std::copy(dummy, dummy + 18, b + 108);
    // The edit has to come before the sum; a change made afterwards would leave a wrong checksum
    // and the parser would reject the block.
    if (edit) edit(b);
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += b[i];
    // Makes all 128 bytes add up to a multiple of 256. If the first 127 leave a remainder of 1,
    // the last byte is 255; if they leave 0, the outer modulo gives 0 and not 256.
    b[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
    return std::string(reinterpret_cast<char*>(b), 128);
}

TEST(Edid, ValidationAndFields) {
    const std::string good = edid_block(nullptr);
    hw::Edid e = hw::parse_edid(good);
    ASSERT_TRUE(e.valid);
    EXPECT_EQ(e.manufacturer, "ABC");
    EXPECT_EQ(e.product_code, 0x1234);
    EXPECT_EQ(e.week, 12);
    EXPECT_EQ(e.year, 2019);
    EXPECT_TRUE(e.digital);
    EXPECT_DOUBLE_EQ(e.gamma, 2.2);
    EXPECT_EQ(e.monitor_name, "Test Panel");
    EXPECT_EQ(e.pref_width, 1920);
    EXPECT_EQ(e.pref_height, 1080);
    EXPECT_NEAR(e.pref_refresh, 60.0, 1e-9);

    std::string bad_sum = good;
    bad_sum[127] = static_cast<char>(bad_sum[127] + 1);
    std::string bad_header = good;
    bad_header[3] = 0;
    // No data, one byte too few, a wrong checksum and a damaged header. A rejected block must
    // leave the fields at their defaults, so that callers never see half a result.
    for (const std::string& in : {std::string(), good.substr(0, 127), bad_sum, bad_header}) {
        hw::Edid x = hw::parse_edid(in);
        EXPECT_FALSE(x.valid);
        EXPECT_TRUE(x.manufacturer.empty());
        EXPECT_EQ(x.pref_width, 0);
    }
    // An extension block plays no part.
    EXPECT_TRUE(hw::parse_edid(good + std::string(128, '\x55')).valid);

    // Builds a block of edge values that still has a right checksum, because edid_block runs this
    // function before it sums.
    hw::Edid z = hw::parse_edid(edid_block([](unsigned char* b) {
        b[8] = b[9] = 0;
        b[23] = 0xFF;
        b[17] = 0;
        b[16] = 0;
        // The clock keeps its low byte 0x02, so the slot still counts as a timing. Clearing the
        // low width byte and the high half of byte 58 makes the width 0, and the parser has to go
        // on to the next timing.
        b[55] = 0;  // first timing: clock 2, active width 0 -> skipped
        b[56] = 0;
        b[58] &= 0x0F;
        // second descriptor becomes a 1280x720 timing (74.25 MHz, 1650 x 750)
        unsigned char t[18] = {0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20};
        // Takes the slot that held "Test Panel", so only the two names below remain. The timing
        // works out as 74.25 MHz / (1650 x 750) = 60 Hz.
        std::copy(t, t + 18, b + 72);
        // two name descriptors: the later wins
        unsigned char n1[18] = {0, 0, 0, 0xFC, 0, 'O', 'n', 'e', '\n'};
        unsigned char n2[18] = {0, 0, 0, 0xFC, 0, 'T', 'w', 'o', '\n'};
        std::copy(n1, n1 + 18, b + 90);
        std::copy(n2, n2 + 18, b + 108);
    }));
    ASSERT_TRUE(z.valid);
    // Three letter codes of 0 map to the character just before 'A', which is '@'; they are neither
    // rejected nor left empty.
    EXPECT_EQ(z.manufacturer, "@@@");
    // A gamma byte of 0xFF means that no value is given, so it reads as 0.0 and not as 3.55.
    EXPECT_EQ(z.gamma, 0.0);
    EXPECT_EQ(z.year, 1990);
    EXPECT_EQ(z.pref_width, 1280);
    EXPECT_EQ(z.pref_height, 720);
    EXPECT_NEAR(z.pref_refresh, 60.0, 1e-9);
    EXPECT_EQ(z.monitor_name, "Two");
}

// Lays out one card with two connectors below /sys/class/drm.
struct DrmTree {
    TempTree t;
    void card(const std::string& name, std::vector<std::pair<std::string, std::string>> dev_attrs,
              std::vector<std::pair<std::string, std::string>> card_attrs = {}) {
        // The digit after "card" becomes the last digit of the bus number: card1 lands at
        // 0000:01:00.0. A card number of two digits would give an address that is too long.
        const std::string dev = "sys/devices/pci0000:00/0000:0" + name.substr(4) + ":00.0";
        for (const auto& [k, v] : dev_attrs) t.write(dev + "/" + k, v + "\n");
        // Needed for a card without device attributes, where the loop above writes nothing and the
        // folder would not exist for the link.
        t.mkdir(dev);
        // The target is relative to sys/class/drm/<card>, so three steps up reach sys, and
        // substr(4) drops the "sys/" that dev starts with.
        t.link("sys/class/drm/" + name + "/device", "../../../" + dev.substr(4));
        for (const auto& [k, v] : card_attrs) t.write("sys/class/drm/" + name + "/" + k, v + "\n");
    }
    void connector(const std::string& name, const std::string& status, const std::string& edid,
                   const std::string& modes = "") {
        t.write("sys/class/drm/" + name + "/status", status + "\n");
        // Written as it is, without a newline: an added byte would become part of the binary
        // block.
        t.write("sys/class/drm/" + name + "/edid", edid);
        t.write("sys/class/drm/" + name + "/enabled", "enabled\n");
        t.write("sys/class/drm/" + name + "/dpms", "On\n");
        if (!modes.empty()) t.write("sys/class/drm/" + name + "/modes", modes);
    }
};

TEST(CollectGraphics, CardsConnectorsAndNoDisplay) {
    // Fixes the decimal point, on which expected texts such as 27.2 and 60.0 depend.
    util::set_number_format(".", ",");
    DrmTree d;
    d.card("card0", {{"vendor", "0x1002"}, {"device", "0x73bf"}, {"revision", "0xc1"}, {"boot_vga", "1"},
                     {"gpu_busy_percent", "7"}, {"mem_info_vram_total", "17163091968"},
                     {"pp_dpm_sclk", "0: 500Mhz\n1: 2615Mhz *"}});
    // The expected driver name "amdgpu" is the last part of this link's target.
    d.t.link("sys/devices/pci0000:00/0000:00:00.0/driver", "../../../bus/pci/drivers/amdgpu");
    d.card("card1", {}, {{"gt_cur_freq_mhz", "350"}, {"gt_max_freq_mhz", "1300"}});
    d.connector("card0-DP-1", "connected", edid_block(nullptr), "1920x1080\n1920x1080\n1280x720\n");
    d.connector("card0-HDMI-A-1", "disconnected", "");
    d.connector("card1-eDP-1", "connected", "short");
    d.connector("card1-Virtual-1", "unknown", edid_block(nullptr));
    // Declared after the tree, so it is destroyed first and the root is given back while the tree
    // object still exists.
    ScopedRoot root(d.t.path());

    hw::Node r;
    hw::collect_graphics(r);
    ASSERT_EQ(r.children.size(), 1u);
    const hw::Node& g = *r.children[0];
    EXPECT_EQ(g.id, "graphics");
    // Connector folders lie next to the card folders in /sys/class/drm but must not become GPU
    // nodes. Cards come first, then the two fixed nodes; the summary counts just the cards.
    EXPECT_EQ(child_ids(g), (std::vector<std::string>{"gpu.card0", "gpu.card1", "drm.connectors", "graphics.session"}));
    EXPECT_EQ(g.summary, I18n::instance().trf("summary.n_devices", 2));

    const hw::Node& c0 = *g.children[0];
    EXPECT_EQ(value_of(c0, tr("sec.device"), tr("f.vendor_id")), "0x1002");
    EXPECT_EQ(value_of(c0, tr("sec.device"), tr("f.driver")), "amdgpu");
    EXPECT_EQ(value_of(c0, tr("sec.device"), tr("f.pci_address")), "0000:00:00.0");
    EXPECT_EQ(value_of(c0, tr("sec.device"), tr("f.boot_vga")), tr("common.yes"));
    EXPECT_EQ(value_of(c0, tr("sec.gpu_status"), tr("f.gpu_load")), "7 %");
    EXPECT_EQ(value_of(c0, tr("sec.gpu_status"), tr("f.vram_total")), util::fmt_bytes(17163091968ULL));
    // A file of several lines is kept whole, inner line break included; only the final newline is
    // gone.
    EXPECT_EQ(value_of(c0, tr("sec.gpu_status"), tr("f.gpu_clock")), "0: 500Mhz\n1: 2615Mhz *");

    // A card without ids: no id rows, the generic name, Intel's frequency rows.
    const hw::Node& c1 = *g.children[1];
    EXPECT_EQ(value_of(c1, tr("sec.device"), tr("f.vendor_id")), "<none>");
    EXPECT_EQ(value_of(c1, tr("sec.gpu_status"), tr("f.gpu_freq_max")), "1300");

    const hw::Node& conns = *g.children[2];
    // DP-1 and eDP-1 count as connected. The status "unknown" does not, even though that connector
    // has a valid EDID.
    EXPECT_EQ(conns.summary, I18n::instance().trf("summary.n_connected", 2));
    ASSERT_EQ(conns.children.size(), 4u);
    const hw::Node& dp = *conns.children[0];
    EXPECT_EQ(dp.id, "drm.card0-DP-1");
    EXPECT_EQ(dp.title, "card0-DP-1  Test Panel");
    EXPECT_EQ(dp.icon, "\xF0\x9F\x96\xA5");
    EXPECT_EQ(dp.summary, "1920" + TIMES + "1080");
    const std::string M = tr("sec.monitor");
    EXPECT_EQ(value_of(dp, M, tr("f.manufactured")), std::string(tr("f.week")) + " 12, 2019");
    EXPECT_EQ(value_of(dp, M, tr("f.edid_version")), "1.4");
    // The diagonal comes from the size in centimetres: sqrt(60² + 34²) = 68.96 cm, and divided by
    // 2.54 that is 27.15 inches, shown as 27.2.
    EXPECT_EQ(value_of(dp, M, tr("f.screen_size")), "60" + TIMES + "34 cm  (27.2\")");
    // 1920 pixels over 60 / 2.54 = 23.62 inches give 81.3, shown without decimals.
    EXPECT_EQ(value_of(dp, M, tr("f.dpi")), "81 dpi");
    EXPECT_EQ(value_of(dp, M, tr("f.gamma")), "2.20");
    // edid_block leaves the serial number bytes at zero, and a zero serial gets no row.
    EXPECT_EQ(value_of(dp, M, tr("f.serial")), "<none>");
    auto mon = rows_of(dp, M);
    // Guards the two accesses from the end below. The preferred mode and the size of the EDID data
    // have to stay the last two rows of the section.
    ASSERT_GE(mon.size(), 2u);
    EXPECT_EQ(mon[mon.size() - 2].second, "1920" + TIMES + "1080 @ 60.0 Hz");
    EXPECT_EQ(mon.back().second, "128 B");
    // The modes file lists 1920x1080 twice, and repeated modes are both counted and shown.
    EXPECT_EQ(value_of(dp, tr("sec.modes"), tr("f.count")), "3");
    EXPECT_EQ(value_of(dp, tr("sec.modes"), tr("f.modes")), "1920x1080  1920x1080  1280x720");
    EXPECT_EQ(value_of(dp, tr("sec.connector"), tr("f.connector_type")), "DP-1");

    const hw::Node& hdmi = *conns.children[1];
    EXPECT_EQ(hdmi.icon, "\xE2\x9A\xAA");
    EXPECT_EQ(hdmi.summary, tr("value.disconnected"));
    EXPECT_EQ(section_of(hdmi, M), nullptr);

    // Natural order puts upper case first: Virtual-1 before eDP-1.
    const hw::Node& edp = *conns.children[3];
    EXPECT_EQ(edp.summary, tr("value.connected"));
    // Five bytes are not a valid EDID, so the monitor section holds a single status row and the
    // summary falls back to "connected" for want of a mode.
    EXPECT_EQ(rows_of(edp, M), (std::vector<std::pair<std::string, std::string>>{{tr("f.status"), tr("msg.no_edid")}}));

    // Not connected but with a valid EDID: monitor rows and name, "not connected".
    const hw::Node& virt = *conns.children[2];
    EXPECT_EQ(virt.title, "card1-Virtual-1  Test Panel");
    EXPECT_EQ(virt.summary, tr("value.disconnected"));
    EXPECT_NE(section_of(virt, M), nullptr);

    using P = std::pair<std::string, std::string>;
    // The overview drops the "card0-" prefix and adds the monitor name where the EDID gave one.
    EXPECT_EQ(rows_of(conns, tr("sec.overview")),
              (std::vector<P>{{"DP-1  Test Panel", "1920" + TIMES + "1080"},
                              {"HDMI-A-1", tr("value.disconnected")},
                              {"Virtual-1  Test Panel", tr("value.disconnected")},
                              {"eDP-1", tr("value.connected")}}));
    // On the parent node, cards come first and then only the connected connectors, so HDMI-A-1 and
    // Virtual-1 are absent.
    auto ov = rows_of(g, tr("sec.overview"));
    ASSERT_EQ(ov.size(), 4u);
    EXPECT_EQ(ov[0].first, "card0");
    EXPECT_EQ(ov[1].first, "card1");
    EXPECT_EQ(ov[2].first, "DP-1  Test Panel");
    EXPECT_EQ(ov[3].first, "eDP-1");

    // No display opened in this process: the session node stays empty.
    const hw::Node& session = *g.children[3];
    // Holds as long as kestrova_display_init has not run before in the same process. In
    // declaration order the test that calls it comes last.
    EXPECT_TRUE(session.sections.empty());
    EXPECT_TRUE(session.summary.empty());
}

// Without /sys/class/drm the two fixed nodes are still created. With no cards the graphics summary
// stays empty, while the connector node reports a count of 0.
TEST(CollectGraphics, NoDrmFolder) {
    TempTree t;
    ScopedRoot root(t.path());
    hw::Node r;
    hw::collect_graphics(r);
    const hw::Node& g = *r.children[0];
    EXPECT_TRUE(g.summary.empty());
    EXPECT_EQ(child_ids(g), (std::vector<std::string>{"drm.connectors", "graphics.session"}));
    EXPECT_EQ(g.children[0]->summary, I18n::instance().trf("summary.n_connected", 0));
}

// The twelve real monitors' EDIDs against edid-decode, through connector nodes.
TEST(CollectGraphics, RealEdidsAgreeWithEdidDecode) {
    std::string dir = shared_data("edid");
    if (dir.empty()) GTEST_SKIP() << "no shared data";
    if (!util::readable("/usr/bin/edid-decode")) GTEST_SKIP() << "no edid-decode";
    // Drops the thousands separator so that numbers can be compared with edid-decode's plain ones.
    util::set_number_format(".", "");
    int checked = 0;
    for (const auto& name : util::list_dir(dir)) {
        const std::string file = dir + "/" + name;
        RunResult ref = run({"/usr/bin/edid-decode", file});
        // Only the base block matters.
        std::string base = ref.out.substr(0, ref.out.find("Block 1"));
        // Returns the rest of the line after "label: ", or an empty string if there is none. The
        // pattern starts at a line break, so a label in the middle of a line does not match; the
        // label itself is used as a regular expression.
        auto field = [&](const std::string& label) {
            std::smatch m;
            std::regex re("\n\\s*" + label + ": ([^\n]*)");
            return std::regex_search(base, m, re) ? m[1].str() : std::string();
        };

        DrmTree d;
        d.connector("card0-DP-1", "connected", util::read_file_raw(file));
        ScopedRoot root(d.t.path());
        hw::Node r;
        hw::collect_graphics(r);
        // The tree has a connector but no card folder, so there is no GPU node and the connector
        // list is the first child of the graphics node.
        const hw::Node& c = *r.children[0]->children[0]->children[0];
        const std::string M = tr("sec.monitor");
        // Turns a missing row into an empty string, which is also what field() gives for a missing
        // line, so both sides agree when a monitor lacks a value.
        auto ours = [&](const char* key) {
            std::string v = value_of(c, M, tr(key));
            return v == "<none>" ? std::string() : v;
        };

        EXPECT_EQ(ours("f.manufacturer"), field("Manufacturer")) << name;
        char hex[16];
        // edid-decode prints the model in decimal and the collector in four hex digits: 4660
        // becomes 0x1234. std::stoul throws if the field is empty, so each sample needs a model.
        std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(std::stoul(field("Model"))));
        EXPECT_EQ(ours("f.product_code"), hex) << name;
        EXPECT_EQ(ours("f.serial"), field("Serial Number")) << name;
        // Cuts off the quotes that edid-decode puts around text; anything shorter than two
        // characters is returned unchanged.
        auto unquote = [](std::string s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; };
        EXPECT_EQ(ours("f.name"), unquote(field("Display Product Name"))) << name;
        EXPECT_EQ(ours("f.serial_text"), unquote(field("Display Product Serial Number"))) << name;
        std::string made = field("Made in"), model_year = field("Model year");
        std::smatch m;
        // Three forms of date are tried in turn: week and year, year alone, model year. The
        // strings are named variables because smatch keeps iterators into the text it searched.
        if (std::regex_match(made, m, std::regex("week (\\d+) of (\\d+)")))
            EXPECT_EQ(ours("f.manufactured"), std::string(tr("f.week")) + " " + m[1].str() + ", " + m[2].str()) << name;
        else if (std::regex_match(made, m, std::regex("(\\d+)")))
            EXPECT_EQ(ours("f.manufactured"), m[1].str()) << name;
        else if (!model_year.empty())
            EXPECT_EQ(ours("f.manufactured"), model_year) << name;
        EXPECT_EQ(ours("f.gamma"), field("Gamma")) << name;
        std::string size = field("Maximum image size");
        // Compares only the part before " cm", so the diagonal is left out. When edid-decode gives
        // no size in centimetres, there must be no size row.
        if (std::regex_match(size, m, std::regex("(\\d+) cm x (\\d+) cm")))
            EXPECT_EQ(ours("f.screen_size").substr(0, ours("f.screen_size").find(" cm")),
                      m[1].str() + TIMES + m[2].str())
                << name;
        else
            EXPECT_EQ(ours("f.screen_size"), "") << name;
        std::string dtd = field("DTD 1");
        // Rounds the rate to one decimal as the collector does, so 59.934 is expected as 59.9. A
        // line without this shape, such as one with 1920x1080i, leaves the preferred mode
        // unchecked.
        if (std::regex_search(dtd, m, std::regex("(\\d+)x(\\d+)\\s+([0-9.]+) Hz"))) {
            char want[64];
            std::snprintf(want, sizeof want, "%.1f", std::stod(m[3].str()));
            EXPECT_EQ(ours("f.preferred_mode"), m[1].str() + TIMES + m[2].str() + " @ " + want + " Hz") << name;
        }
        ++checked;
    }
    // Nothing puts the number format back automatically, so the test sets it again for those that
    // follow.
    util::set_number_format(",", ".");
    // Without this count the test would also pass on an empty folder.
    EXPECT_EQ(checked, 12);
}

// The display session under the test display (Xvfb) against xrandr and xdpyinfo.
TEST(CollectGraphics, DisplaySessionAgreesWithXrandr) {
    if (!kestrova_display_init(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!util::readable("/usr/bin/xrandr")) GTEST_SKIP() << "no xrandr";
    RunResult xr = run({"/usr/bin/xrandr", "--listmonitors"});
    ASSERT_EQ(xr.status, 0) << xr.err;
    // " 0: +*screen 1920/508x1080/286+0+0  screen"
    std::smatch m;
    // The groups mix pixels and millimetres: for the sample above they are 1920, 508, 1080, 286,
    // 0, 0. Geometry therefore uses groups 1, 3, 5 and 6, and the physical size 2 and 4.
    ASSERT_TRUE(std::regex_search(xr.out, m, std::regex("(\\d+)/(\\d+)x(\\d+)/(\\d+)\\+(\\d+)\\+(\\d+)")))
        << xr.out;

    // An empty root keeps this machine's cards out of the result; the session data comes from the
    // opened display.
    TempTree t;
    ScopedRoot root(t.path());
    hw::Node r;
    hw::collect_graphics(r);
    const hw::Node& s = *r.children[0]->find("graphics.session");
    EXPECT_EQ(value_of(s, tr("sec.display_server"), tr("f.backend")), "GdkX11Display");
    EXPECT_EQ(value_of(s, tr("sec.display_server"), tr("f.display_name")), std::getenv("DISPLAY"));
    EXPECT_EQ(value_of(s, tr("sec.display_server"), tr("f.monitors")), "1");
    const std::string mon = std::string(tr("sec.monitor")) + " 1";
    const hw::Section* sec = nullptr;
    // Matches by prefix because the title may go on after the number.
    for (const auto& x : s.sections)
        if (util::starts_with(x.title, mon)) sec = &x;
    ASSERT_NE(sec, nullptr);
    // value_of searches a node, so the section is copied into a node of its own and looked up
    // there by its full title.
    hw::Node only;
    only.sections.push_back(*sec);
    EXPECT_EQ(value_of(only, sec->title, tr("f.geometry")),
              m[1].str() + TIMES + m[3].str() + "  @ " + m[5].str() + "," + m[6].str());
    EXPECT_EQ(value_of(only, sec->title, tr("f.physical_size")), m[2].str() + TIMES + m[4].str() + " mm");
    EXPECT_EQ(value_of(only, sec->title, tr("f.scale_factor")), "1");
}

}  // namespace
