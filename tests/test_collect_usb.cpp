/*
 * Checks how the USB part of the hardware collector turns a sysfs tree into a node tree, text rows
 * and card records. Each test gets a tree from a temporary directory, a fixture or a device
 * recording, runs hw::collect_usb with the readers pointed at it, and compares the resulting
 * nodes, section rows and controller, bus and device records with literal or looked-up values.
 * Identifier names depend on the lists installed on the machine, so expectations that need them
 * are computed from the same lists or skipped when a list is absent. References taken from a
 * collected root stay usable just as long as that root lives.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hw/hardware.h"
#include "hw/ids.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;
using Rows = std::vector<std::pair<std::string, std::string>>;

namespace {

// Separator between the class name and the driver in an interface row, as in "Hub", separator,
// "hub". The bytes are written as escapes, so the comparison does not depend on the encoding of
// this source file; the two spaces on each side are part of the expected text.
const std::string ARROW = "  \xE2\x86\x92  ";
const char ICON_ROOT_HUB[] = "\xF0\x9F\x8C\xB3";
const char ICON_DEVICE[] = "\xE2\x96\xAB";

// Names come from the real identifier lists, loaded once at the real root
// before any test points the readers at a fixture.
class UsbTest : public ::testing::Test {
protected:
    // Fetching the instance here, before a test body calls collect, is what makes the lists load
    // at the real root; a first call inside a ScopedRoot would look for them in the fixture. The
    // number format is global state and is set again for each test, with "." as decimal sign and
    // "," between thousands, so 5000 reads "5,000".
    void SetUp() override {
        ids = &hw::Ids::instance();
        util::set_number_format(".", ",");
    }
    // Borrowed from the singleton, not owned.
    const hw::Ids* ids = nullptr;
    // An empty path means that no usb.ids was found. Tests then skip, or leave out the
    // expectations that need a name from the list.
    bool have_usb_names() const { return !ids->usb_ids_path().empty(); }
    bool have_pci_names() const { return !ids->pci_ids_path().empty(); }

    // Runs one collection against dir. The ScopedRoot lives until the function returns, so the
    // redirection covers the whole collection and is over when the caller looks at the result.
    static hw::Node collect(const std::string& dir) {
        ScopedRoot root(dir);
        hw::Node n;
        hw::collect_usb(n);
        return n;
    }
    // Gives the first child of the collected root, which is the USB node when one was added.
    // Without children it refers to a static empty node, so the reference stays valid and
    // comparisons fail with a message instead of reading past an empty vector. The result points
    // into root, so root has to be a named variable that outlives it.
    static const hw::Node& usb_of(const hw::Node& root) {
        static const hw::Node none;
        return root.children.empty() ? none : *root.children[0];
    }
    // Finds the first row called name in the section titled sec, or nullptr when the section or
    // the row is missing. Tests use it where they need the note of a row, since rows_of yields
    // just names and values. The pointer goes into n and is good for as long as n is.
    static const hw::Item* item(const hw::Node& n, const std::string& sec, const std::string& name) {
        if (const hw::Section* s = section_of(n, sec))
            for (const auto& it : s->items)
                if (it.name == name) return &it;
        return nullptr;
    }
};

// Writes one USB entry below sys/bus/usb/devices from "name=value" pairs.
void usb_entry(TempTree& t, const std::string& entry, std::initializer_list<std::pair<std::string, std::string>> attrs) {
    // The directory is made separately so that an entry with no attributes still exists; several
    // tests rely on such bare devices. Each value gets a trailing newline, as sysfs attributes
    // have.
    t.mkdir("sys/bus/usb/devices/" + entry);
    for (const auto& [name, value] : attrs) t.write("sys/bus/usb/devices/" + entry + "/" + name, value + "\n");
}

// ---- the recorded tree, laid out as a fixture -----------------------------------

std::string unescape(const std::string& s) {
    // Undoes the escapes in the text attributes of a recording: \n, \t, \xHH and three-digit
    // octal. Any other escaped character stands for itself, so a doubled backslash becomes one.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied as it is, which also
        // keeps the s[++i] below inside the string.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            // For \x41, i is at the x, the two digits after it give 0x41, and "A" is appended.
            // Moving i by 2 puts it on the last digit, and the loop step then goes past it. With
            // fewer than two characters left, the branch is not taken and the x is copied
            // literally.
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else if (c >= '0' && c <= '7' && i + 2 < s.size()) {
            // Here c is itself the first digit, so the three digits start at i: \012 gives 10, a
            // newline. The skip is again 2, because the loop step takes the third.
            out += static_cast<char>(std::strtol(s.substr(i, 3).c_str(), nullptr, 8));
            i += 2;
        } else out += c;
    }
    return out;
}

// Lays the devices of a recording out below t: their attributes and links
// under sys/devices, and the bus listings of the usb and pci devices.
bool load_recording(const std::string& file, TempTree& t) {
    // Reads the file line by line as a small state machine: a P line selects the device, and the
    // A, H, L and E lines after it belong to that device until the next P line. Returns false just
    // when the file can't be opened; lines it does not understand are passed over.
    std::ifstream in(file);
    if (!in) return false;
    std::string line, dev;
    while (std::getline(in, line)) {
        // A useful line is a letter, a colon, a space and then the content, which starts at offset
        // 3. Blank separator lines and other short lines are dropped here, which makes line[1] and
        // substr(3) valid below.
        if (line.size() < 3 || line[1] != ':') continue;
        const char kind = line[0];
        const std::string rest = line.substr(3);
        if (kind == 'P') {
            // The path begins with a slash, such as /devices/..., so putting "sys" straight in
            // front gives a path relative to the temporary root.
            dev = rest;
            t.mkdir("sys" + dev);
            continue;
        }
        // Property lines ahead of the first P line have no device to belong to.
        if (dev.empty()) continue;
        // The split is at the first equals sign, so a value may contain more of them.
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = rest.substr(0, eq), value = rest.substr(eq + 1);
        const std::string at = "sys" + dev + "/" + name;
        if (kind == 'A') {
            t.write(at, unescape(value));
        } else if (kind == 'H') {
            // Binary attributes are recorded as pairs of hex digits: "1201" becomes the two bytes
            // 0x12 and 0x01. They are written without a newline, since the content has to stay
            // byte for byte the same. A single digit left at the end is ignored.
            std::string bytes;
            for (size_t i = 0; i + 1 < value.size(); i += 2)
                bytes += static_cast<char>(std::strtol(value.substr(i, 2).c_str(), nullptr, 16));
            t.write(at, bytes);
        } else if (kind == 'L') {
            // The value is the link target and is kept as recorded. A relative target still
            // resolves, because the device directories have the same layout below sys as in the
            // recording.
            t.link(at, value);
        } else if (kind == 'E' && (rest == "SUBSYSTEM=usb" || rest == "SUBSYSTEM=pci")) {
            // Makes the entry that a bus listing would show. From sys/bus/usb/devices, three steps
            // up lead to sys, and dev then continues with /devices/..., so the link reaches the
            // directory created at the P line. PCI devices are linked too because the vendor text
            // of a controller is looked up through sys/bus/pci/devices.
            const std::string bus = value;
            t.link("sys/bus/" + bus + "/devices/" + dev.substr(dev.rfind('/') + 1), "../../.." + dev);
        }
    }
    return true;
}

const char RECORDING[] = "usb/usbkbd.umockdev";

// ---- tests ------------------------------------------------------------------------

TEST_F(UsbTest, NoDevicesGiveNoNode) {
    // Two ways of having no USB: the directory does not exist at all, or it exists and is empty.
    // Neither may leave an empty USB node in the tree.
    TempTree missing;
    TempTree empty;
    empty.mkdir("sys/bus/usb/devices");
    for (const TempTree* t : {&missing, &empty}) EXPECT_TRUE(collect(t->path()).children.empty());
}

// The parent of a device is derived from its name alone: 10-2.3 hangs below 10-2, and 10-2 below
// usb10. The entries carry no links or bus numbers that could supply the topology instead.
// Two-digit buses show that the bus number is compared as a whole and sorted as a number.
TEST_F(UsbTest, TopologyFollowsTheEntryNames) {
    TempTree t;
    for (const char* e : {"usb2", "usb10", "2-1", "10-2", "10-2.3", "3-1"}) usb_entry(t, e, {{"idVendor", "abba"}});
    usb_entry(t, "2-1:1.0", {{"bInterfaceClass", "03"}});
    hw::Node root = collect(t.path());
    const hw::Node& usb = usb_of(root);
    ASSERT_EQ(usb.id, "usb");
    EXPECT_EQ(usb.title, tr("tree.usb"));
    // Root hubs count; interfaces do not; 3-1 counts though its bus is absent.
    EXPECT_EQ(usb.summary, I18n::instance().trf("summary.n_devices", 6));
    EXPECT_EQ(child_ids(usb), (std::vector<std::string>{"usb.usb2", "usb.usb10"}));
    EXPECT_EQ(child_ids(*usb.find("usb.usb2")), (std::vector<std::string>{"usb.2-1"}));
    EXPECT_EQ(child_ids(*usb.find("usb.usb10")), (std::vector<std::string>{"usb.10-2"}));
    EXPECT_EQ(child_ids(*usb.find("usb.10-2")), (std::vector<std::string>{"usb.10-2.3"}));
    // Without usb3 there is no parent to hang 3-1 on, so it is missing from the tree, although the
    // overview rows below still list it.
    EXPECT_EQ(usb.find("usb.3-1"), nullptr);
    std::vector<std::string> names;
    for (const auto& [name, value] : rows_of(usb, tr("sec.overview"))) names.push_back(name);
    // Natural order puts 2-1 before 10-2, where plain byte order would do the reverse. Names
    // starting with a digit come before the usb entries.
    EXPECT_EQ(names, (std::vector<std::string>{"2-1", "3-1", "10-2", "10-2.3", "usb2", "usb10"}));
    // The orphan is in no card record either.
    size_t rows = 0;
    // Walks controllers, buses and devices. The three rows are 2-1, 10-2 and 10-2.3: root hubs
    // appear as buses, not as devices.
    for (const auto& c : usb.usb)
        for (const auto& b : c.buses)
            for (const auto& d : b.devices) {
                EXPECT_NE(d.port, "3-1");
                ++rows;
            }
    EXPECT_EQ(rows, 3u);
}

TEST_F(UsbTest, XhciTreeNodes) {
    hw::Node root = collect(fixture("usb/xhci"));
    const hw::Node& usb = usb_of(root);
    // Two root hubs and six devices behind them.
    EXPECT_EQ(usb.summary, I18n::instance().trf("summary.n_devices", 8));
    EXPECT_EQ(child_ids(usb), (std::vector<std::string>{"usb.usb1", "usb.usb2"}));
    EXPECT_EQ(child_ids(*usb.find("usb.usb1")), (std::vector<std::string>{"usb.1-1", "usb.1-2"}));
    // Natural order: port 2 before port 10.
    EXPECT_EQ(child_ids(*usb.find("usb.1-1")),
              (std::vector<std::string>{"usb.1-1.1", "usb.1-1.2", "usb.1-1.10"}));
    EXPECT_EQ(child_ids(*usb.find("usb.usb2")), (std::vector<std::string>{"usb.2-1"}));

    struct Case {
        std::string id, title, icon, summary;
    };
    // A root hub shows its speed as summary, another device its manufacturer string. That is why
    // 2-1 has the summary "USB": it is what the stick reports as its manufacturer.
    const Case cases[] = {
        {"usb.usb1", "usb1  xHCI Host Controller", ICON_ROOT_HUB, "480 Mbit/s  (USB 2.0 High-Speed)"},
        {"usb.usb2", "usb2  xHCI Host Controller", ICON_ROOT_HUB, "5,000 Mbit/s  (USB 3.0)"},
        {"usb.1-1", "1-1  USB2.1 Hub", ICON_DEVICE, "GenesysLogic"},
        // No strings and no usb.ids entry: the identifier pair, no summary.
        {"usb.1-1.2", "1-1.2  f00d:0001", ICON_DEVICE, ""},
        {"usb.2-1", "2-1  SanDisk 3.2Gen1", ICON_DEVICE, "USB"},
    };
    // The four sections have to be there in this order for every case, the nearly bare 1-1.2
    // included, whose power section has no rows. The card records belong to the top USB node, so
    // usb is empty on the device nodes.
    for (const Case& c : cases) {
        const hw::Node* n = usb.find(c.id);
        ASSERT_NE(n, nullptr) << c.id;
        EXPECT_EQ(n->title, c.title);
        EXPECT_EQ(n->icon, c.icon);
        EXPECT_EQ(n->summary, c.summary) << c.id;
        std::vector<std::string> titles;
        for (const auto& s : n->sections) titles.push_back(s.title);
        EXPECT_EQ(titles, (std::vector<std::string>{tr("sec.identification"), tr("sec.connection"), tr("sec.power"),
                                                    tr("sec.interfaces")}));
        EXPECT_TRUE(n->usb.empty());
    }
    // A value is the identifier pair, two spaces and the name. For 1-1.2 there is no name to add,
    // so the pair stands alone instead of being printed twice.
    EXPECT_EQ(rows_of(usb, tr("sec.overview")), (Rows{{"1-1", "05e3:0610  USB2.1 Hub"},
                                                    {"1-1.1", "046d:c52b  USB Receiver"},
                                                    {"1-1.2", "f00d:0001"},
                                                    {"1-1.10", "046d:085c  C922 Pro Stream Webcam"},
                                                    {"1-2", "04d9:0169  Keyboard with Hub"},
                                                    {"2-1", "0781:5581  SanDisk 3.2Gen1"},
                                                    {"usb1", "1d6b:0002  xHCI Host Controller"},
                                                    {"usb2", "1d6b:0003  xHCI Host Controller"}}));
}

TEST_F(UsbTest, XhciDeviceRows) {
    if (!have_usb_names()) GTEST_SKIP() << "no usb.ids";
    // These checks guard the expectations further down: 0xf00d has to be unknown for its row to
    // come without a name in parentheses, and the two names for 05e3:0610 have to exist for theirs
    // to have one.
    ASSERT_TRUE(ids->usb_vendor(0xf00d).empty());
    const std::string genesys = ids->usb_vendor(0x05e3), hub = ids->usb_device(0x05e3, 0x0610);
    ASSERT_FALSE(genesys.empty());
    ASSERT_FALSE(hub.empty());
    hw::Node root = collect(fixture("usb/xhci"));
    const hw::Node& usb = usb_of(root);
    const std::string id = tr("sec.identification"), conn = tr("sec.connection");
    const std::string yes = tr("common.yes"), no = tr("common.no");

    // Whole row lists are compared, so order counts and an unexpected extra row fails as well. The
    // strings of the device and the names from usb.ids stay apart: the product row has "USB2.1
    // Hub", while the list's name goes in parentheses behind the product identifier.
    EXPECT_EQ(rows_of(*usb.find("usb.1-1"), id), (Rows{{tr("f.port"), "1-1"},
                                                      {tr("f.manufacturer"), "GenesysLogic"},
                                                      {tr("f.product"), "USB2.1 Hub"},
                                                      {tr("f.vendor_id"), "0x05e3  (" + genesys + ")"},
                                                      {tr("f.product_id"), "0x0610  (" + hub + ")"},
                                                      {tr("f.revision"), "6063"},
                                                      {tr("f.usb_version"), "2.10"},
                                                      {tr("f.class"), "0x09  (Hub)"},
                                                      {tr("f.subclass"), "00"},
                                                      {tr("f.protocol"), "02"}}));
    EXPECT_EQ(rows_of(*usb.find("usb.1-1"), conn), (Rows{{tr("f.speed"), "480 Mbit/s  (USB 2.0 High-Speed)"},
                                                        {tr("f.bus"), "1"},
                                                        {tr("f.device_num"), "2"},
                                                        {tr("f.max_power"), "100mA"},
                                                        {tr("f.max_child"), "4"},
                                                        {tr("f.interfaces"), "1"},
                                                        {tr("f.configurations"), "1"},
                                                        {tr("f.removable"), "fixed"},
                                                        {tr("f.authorized"), yes}}));
    EXPECT_EQ(rows_of(*usb.find("usb.1-1"), tr("sec.power")), (Rows{{tr("f.power_control"), "auto"},
                                                                  {tr("f.runtime_status"), "active"},
                                                                  {tr("f.autosuspend"), "0"},
                                                                  {tr("f.wakeup"), "disabled"}}));
    // No strings, no usb.ids entry, not authorized, low speed.
    const hw::Node& bare = *usb.find("usb.1-1.2");
    // An attribute without a file gives no row rather than an empty one. That is why manufacturer,
    // product and revision are absent here and the power section has no rows at all.
    EXPECT_EQ(rows_of(bare, id), (Rows{{tr("f.port"), "1-1.2"},
                                       {tr("f.vendor_id"), "0xf00d"},
                                       {tr("f.product_id"), "0x0001"},
                                       {tr("f.class"), "0x00  (Per-Interface)"}}));
    EXPECT_EQ(rows_of(bare, conn), (Rows{{tr("f.speed"), "1.5 Mbit/s  (USB 1.0 Low-Speed)"},
                                         {tr("f.bus"), "1"},
                                         {tr("f.device_num"), "4"},
                                         {tr("f.authorized"), no}}));
    EXPECT_TRUE(rows_of(bare, tr("sec.power")).empty());
    // The composite camera keeps the class file's own case; SuperSpeed
    // lanes.
    EXPECT_EQ(value_of(*usb.find("usb.1-1.10"), id, tr("f.class")), "0xef  (Miscellaneous)");
    EXPECT_EQ(value_of(*usb.find("usb.1-1.10"), id, tr("f.serial")), "A1B2C3D4");
    const hw::Node& stick = *usb.find("usb.2-1");
    EXPECT_EQ(value_of(stick, conn, tr("f.speed")), "5,000 Mbit/s  (USB 3.0)");
    EXPECT_EQ(value_of(stick, conn, tr("f.rx_lanes")), "1");
    EXPECT_EQ(value_of(stick, conn, tr("f.tx_lanes")), "1");

    // The note tells where a value came from. Here it is the name of the sysfs attribute; a value
    // taken from the identifier list has "usb.ids" instead, as RootHubWithoutStrings checks.
    const hw::Item* mf = item(*usb.find("usb.1-1"), id, tr("f.manufacturer"));
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(mf->note, "manufacturer");
    const hw::Item* cls = item(*usb.find("usb.1-1"), id, tr("f.class"));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->note, "bDeviceClass");
}

TEST_F(UsbTest, InterfaceRows) {
    hw::Node root = collect(fixture("usb/xhci"));
    const hw::Node& usb = usb_of(root);
    const std::string sec = tr("sec.interfaces");
    // The row name is the part of the entry name after the colon: 1-1.10:1.0 becomes "1.0". The
    // value is the class name followed by the driver.
    EXPECT_EQ(rows_of(*usb.find("usb.1-1.10"), sec), (Rows{{"1.0", "Video" + ARROW + "uvcvideo"},
                                                         {"1.1", "Video" + ARROW + "uvcvideo"},
                                                         {"1.2", "Audio" + ARROW + "snd-usb-audio"},
                                                         {"1.3", "Audio" + ARROW + "snd-usb-audio"}}));
    const hw::Item* first = item(*usb.find("usb.1-1.10"), sec, "1.0");
    ASSERT_NE(first, nullptr);
    // The endpoint count is put in front as the file has it, leading zero included.
    EXPECT_EQ(first->note, "01 endpoints");
    // A class outside the table, no driver, no endpoint count.
    const hw::Item* odd = item(*usb.find("usb.1-1.2"), sec, "1.0");
    ASSERT_NE(odd, nullptr);
    // A class without a name is shown by its number, and with no driver the separator is left out
    // too.
    EXPECT_EQ(odd->value, "Class 0x0c");
    EXPECT_EQ(odd->note, " endpoints");
    // 1-1's interfaces, not those of 1-1.1 and 1-1.10.
    EXPECT_EQ(rows_of(*usb.find("usb.1-1"), sec), (Rows{{"1.0", "Hub" + ARROW + "hub"}}));
    // A root hub's interface is named after port 0 of its bus (1-0:1.0).
    EXPECT_TRUE(rows_of(*usb.find("usb.usb1"), sec).empty());
}

// Listing the folder again for every device's interfaces and class made a
// collection quadratic (4,000 devices took 26 s); it is listed once, on the
// xHCI tree and on a bigger one whose devices have several interfaces.
TEST_F(UsbTest, TheDeviceFolderIsListedOncePerCollection) {
    TempTree big;
    // Thirty devices on one bus with two interfaces each. Odd ports get class 03 and even ports
    // 08, so an interface assigned to the wrong device shows up as a wrong class name: 1-1 must be
    // a Human Interface Device and 1-10 Mass Storage.
    usb_entry(big, "usb1", {{"bDeviceClass", "09"}});
    for (int p = 1; p <= 30; ++p) {
        const std::string dev = "1-" + std::to_string(p);
        usb_entry(big, dev, {{"bDeviceClass", "00"}});
        usb_entry(big, dev + ":1.0", {{"bInterfaceClass", p % 2 ? "03" : "08"}});
        usb_entry(big, dev + ":1.1", {{"bInterfaceClass", "ff"}});
    }
    for (const std::string& tree : {fixture("usb/xhci"), big.path()}) {
        SCOPED_TRACE(tree);
        // The log is a local of this loop pass and the seam keeps a pointer to it, so logging has
        // to be switched off again before the pass ends.
        std::vector<util::seam::Access> log;
        util::seam::set_access_log(&log);
        hw::Node root = collect(tree);
        util::seam::set_access_log(nullptr);
        int listings = 0;
        // Adds 1 for each directory listing of exactly this path. Logged paths are compared
        // without the temporary root in front, so the same text fits both trees. Listings of other
        // directories do not count.
        for (const auto& a : log) listings += a.kind == 'D' && a.path == "/sys/bus/usb/devices";
        EXPECT_EQ(listings, 1);
        ASSERT_FALSE(root.children.empty());
    }
    hw::Node root = collect(big.path());
    const hw::Node& usb = usb_of(root);
    EXPECT_EQ(rows_of(*usb.find("usb.1-1"), tr("sec.interfaces")),
              (Rows{{"1.0", "Human Interface Device"}, {"1.1", "Vendor Specific"}}));
    // 1-1's interfaces, not those of 1-10 to 1-19.
    EXPECT_EQ(rows_of(*usb.find("usb.1-10"), tr("sec.interfaces")),
              (Rows{{"1.0", "Mass Storage"}, {"1.1", "Vendor Specific"}}));
    const auto& devices = usb.usb.at(0).buses.at(0).devices;
    ASSERT_EQ(devices.size(), 30u);
    // Device class 00 defers to the interfaces, so these names come from the interface entries and
    // show that the single listing serves the class lookup too.
    EXPECT_EQ(devices[0].cls, "Human Interface Device");
    EXPECT_EQ(devices[1].cls, "Mass Storage");
}

TEST_F(UsbTest, SpeedTexts) {
    struct Case {
        const char* file;  // nullptr: no speed file
        std::string summary, gen;
        double mbit;
    };
    // Each speed falls into a generation by threshold, not by exact match: 19999 still counts as
    // Gen 2 and 20000 is the first value of Gen 2x2. Text that is not a number reads as 0 and
    // lands in the lowest generation, whereas a missing file gives no text at all.
    const Case cases[] = {
        {"480", "480 Mbit/s  (USB 2.0 High-Speed)", "USB 2.0 High-Speed", 480},
        // Low speed is 1.5 Mbit/s: it keeps its decimal (lsusb: 1.5M),
        // whole speeds print none.
        {"1.5", "1.5 Mbit/s  (USB 1.0 Low-Speed)", "USB 1.0 Low-Speed", 1.5},
        {"1.50", "1.5 Mbit/s  (USB 1.0 Low-Speed)", "USB 1.0 Low-Speed", 1.5},
        {"12.0", "12 Mbit/s  (USB 1.1 Full-Speed)", "USB 1.1 Full-Speed", 12},
        {"12", "12 Mbit/s  (USB 1.1 Full-Speed)", "USB 1.1 Full-Speed", 12},
        {"5000", "5,000 Mbit/s  (USB 3.0)", "USB 3.0", 5000},
        {"10000", "10,000 Mbit/s  (USB 3.1 Gen 2)", "USB 3.1 Gen 2", 10000},
        {"19999", "19,999 Mbit/s  (USB 3.1 Gen 2)", "USB 3.1 Gen 2", 19999},
        {"20000", "20,000 Mbit/s  (USB 3.2 Gen 2x2)", "USB 3.2 Gen 2x2", 20000},
        {"fast", "0 Mbit/s  (USB 1.0 Low-Speed)", "USB 1.0 Low-Speed", 0},
        {nullptr, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        TempTree t;
        // The root hub and the device get the same speed, so one case covers the summary of the
        // hub, the row of the device and both card records. The device also needs usb1 as its
        // parent to be in the tree.
        usb_entry(t, "usb1", {{"idVendor", "1d6b"}});
        usb_entry(t, "1-1", {{"idVendor", "abba"}});
        if (c.file) {
            t.write("sys/bus/usb/devices/usb1/speed", std::string(c.file) + "\n");
            t.write("sys/bus/usb/devices/1-1/speed", std::string(c.file) + "\n");
        }
        hw::Node root = collect(t.path());
        const hw::Node& usb = usb_of(root);
        EXPECT_EQ(usb.find("usb.usb1")->summary, c.summary);
        EXPECT_EQ(value_of(*usb.find("usb.1-1"), tr("sec.connection"), tr("f.speed")),
                  c.file ? c.summary : "<none>");
        ASSERT_EQ(usb.usb.size(), 1u);
        const hw::UsbBusVisual& bus = usb.usb[0].buses.at(0);
        EXPECT_EQ(bus.gen, c.gen);
        EXPECT_DOUBLE_EQ(bus.mbit, c.mbit);
        const hw::UsbDeviceVisual& d = bus.devices.at(0);
        EXPECT_EQ(d.gen, c.gen);
        EXPECT_DOUBLE_EQ(d.mbit, c.mbit);
        // The card shows the speed without the generation.
        EXPECT_EQ(d.speed, c.file ? c.summary.substr(0, c.summary.find("  (")) : "");
    }
    // The decimal is the language's.
    TempTree t;
    usb_entry(t, "usb1", {{"speed", "1.5"}});
    usb_entry(t, "1-1", {{"speed", "1.5"}});
    // Numbers are formatted during the collection, so the other format has to be in force just for
    // that call. It is put back right after it, before the checks.
    util::set_number_format(",", ".");
    hw::Node root = collect(t.path());
    util::set_number_format(".", ",");
    const hw::Node& usb = usb_of(root);
    EXPECT_EQ(usb.find("usb.usb1")->summary, "1,5 Mbit/s  (USB 1.0 Low-Speed)");
    EXPECT_EQ(usb.usb.at(0).buses.at(0).devices.at(0).speed, "1,5 Mbit/s");
}

TEST_F(UsbTest, RootHubWithoutStrings) {
    if (!have_usb_names()) GTEST_SKIP() << "no usb.ids";
    // The first pair has to be in the list and the second must not be, or the two root hubs would
    // not show the two different outcomes.
    ASSERT_FALSE(ids->usb_device(0x1d6b, 0x0002).empty());
    ASSERT_TRUE(ids->usb_device(0xabba, 0x0001).empty());
    TempTree t;
    usb_entry(t, "usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}});
    usb_entry(t, "usb2", {{"idVendor", "abba"}, {"idProduct", "0001"}});
    hw::Node root = collect(t.path());
    const hw::Node& usb = usb_of(root);
    // The title falls back to the translated word for a root hub, while the overview row and the
    // product row use the name from usb.ids. The same device is therefore named differently in
    // these places.
    EXPECT_EQ(usb.find("usb.usb1")->title, "usb1  " + std::string(tr("value.root_hub")));
    EXPECT_EQ(value_of(usb, tr("sec.overview"), "usb1"), "1d6b:0002  " + ids->usb_device(0x1d6b, 0x0002));
    EXPECT_EQ(value_of(usb, tr("sec.overview"), "usb2"), "abba:0001");
    const hw::Item* product = item(*usb.find("usb.usb1"), tr("sec.identification"), tr("f.product"));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->value, ids->usb_device(0x1d6b, 0x0002));
    EXPECT_EQ(product->note, "usb.ids");
    // Without a serial each root hub is a controller of its own, named by
    // its entry; a root hub without product gives an empty name.
    ASSERT_EQ(usb.usb.size(), 2u);
    EXPECT_EQ(usb.usb[0].id, "usb1");
    EXPECT_EQ(usb.usb[0].name, "");
    EXPECT_EQ(usb.usb[0].vendor, "");
    EXPECT_EQ(usb.usb[1].id, "usb2");
    // No busnum attribute exists here, so the bus number is empty; it is not derived from the
    // entry name usb1.
    for (const auto& c : usb.usb) {
        EXPECT_EQ(c.device_count, 0u);
        ASSERT_EQ(c.buses.size(), 1u);
        EXPECT_TRUE(c.buses[0].devices.empty());
        EXPECT_EQ(c.buses[0].number, "");
    }
    // Missing identifiers read as 0.
    TempTree blank;
    // Both entries are directories without attributes. usb1 is required even so: without it 1-1
    // would have no parent and find would return nullptr.
    usb_entry(blank, "1-1", {});
    usb_entry(blank, "usb1", {});
    hw::Node b = collect(blank.path());
    EXPECT_EQ(value_of(*usb_of(b).find("usb.1-1"), tr("sec.identification"), tr("f.vendor_id")), "0x0000");
    // Whether the list has a name for 0000:0000 depends on the copy installed, so the expected
    // title follows the list.
    EXPECT_EQ(usb_of(b).find("usb.1-1")->title, "1-1  " + (ids->usb_device(0, 0).empty() ? "0000:0000" : ids->usb_device(0, 0)));
}

TEST_F(UsbTest, XhciCardRecords) {
    hw::Node root = collect(fixture("usb/xhci"));
    const hw::Node& usb = usb_of(root);
    // One controller for the USB 2 and the USB 3 root hub.
    ASSERT_EQ(usb.usb.size(), 1u);
    const hw::UsbControllerVisual& c = usb.usb[0];
    EXPECT_EQ(c.id, "0000:00:14.0");
    EXPECT_EQ(c.name, "xHCI Host Controller");
    if (have_pci_names()) {
        ASSERT_FALSE(ids->pci_device(0x8086, 0xa36d).empty());
        EXPECT_EQ(c.vendor, ids->pci_vendor(0x8086) + "  " + ids->pci_device(0x8086, 0xa36d));
    }
    ASSERT_EQ(c.buses.size(), 2u);
    // Five devices on the first bus and one on the second; the root hubs are not counted.
    EXPECT_EQ(c.device_count, 6u);
    const hw::UsbBusVisual& b1 = c.buses[0];
    const hw::UsbBusVisual& b2 = c.buses[1];
    EXPECT_EQ(std::tie(b1.port, b1.number, b1.gen), std::make_tuple("usb1", "1", "USB 2.0 High-Speed"));
    EXPECT_DOUBLE_EQ(b1.mbit, 480);
    EXPECT_EQ(std::tie(b2.port, b2.number, b2.gen), std::make_tuple("usb2", "2", "USB 3.0"));
    EXPECT_DOUBLE_EQ(b2.mbit, 5000);

    // The fields of a device record that are compared, copied so that the expected devices can be
    // written as plain tables. The depth is 0 for a device directly on the root hub and grows by 1
    // per hub: 1-1 has 0 and 1-1.10 has 1.
    struct Row {
        std::string port, name, vendor, cls, ids, speed;
        int power_ma, depth;
        bool is_hub;
    };
    auto rows = [](const hw::UsbBusVisual& b) {
        std::vector<Row> out;
        for (const auto& d : b.devices)
            out.push_back({d.port, d.name, d.vendor, d.cls, d.ids, d.speed, d.power_ma, d.depth, d.is_hub});
        return out;
    };
    auto same = [](const std::vector<Row>& got, const std::vector<Row>& want) {
        // The size check protects the indexing below. An ASSERT in a lambda leaves just the
        // lambda, so the other bus is still compared after a mismatch.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].port);
            EXPECT_EQ(std::tie(got[i].port, got[i].name, got[i].vendor, got[i].cls, got[i].ids, got[i].speed),
                      std::tie(want[i].port, want[i].name, want[i].vendor, want[i].cls, want[i].ids, want[i].speed));
            EXPECT_EQ(got[i].power_ma, want[i].power_ma);
            EXPECT_EQ(got[i].depth, want[i].depth);
            EXPECT_EQ(got[i].is_hub, want[i].is_hub);
        }
    };
    // Looked up rather than written as empty text, so that the expectation agrees with whatever
    // list is installed.
    const std::string no_vendor = ids->usb_vendor(0xf00d);
    // Pre-order: the hub right before the devices behind it.
    same(rows(b1), {
                       {"1-1", "USB2.1 Hub", "GenesysLogic", "Hub", "05e3:0610", "480 Mbit/s", 100, 0, true},
                       {"1-1.1", "USB Receiver", "Logitech", "Human Interface Device", "046d:c52b", "12 Mbit/s", 98, 1,
                        false},
                       {"1-1.2", "f00d:0001", no_vendor, "Per-Interface", "f00d:0001", "1.5 Mbit/s", 0, 1, false},
                       {"1-1.10", "C922 Pro Stream Webcam", ids->usb_vendor(0x046d), "Video", "046d:085c",
                        "480 Mbit/s", 500, 1, false},
                       // "Hub" in the product name does not make a hub.
                       {"1-2", "Keyboard with Hub", "ACME", "Human Interface Device", "04d9:0169", "12 Mbit/s", 100, 0,
                        false},
                   });
    // The power is a plain number in the record, 896 here, while the connection section keeps the
    // text of the attribute with its unit.
    same(rows(b2), {{"2-1", "SanDisk 3.2Gen1", "USB", "Mass Storage", "0781:5581", "5,000 Mbit/s", 896, 0, false}});
}

TEST_F(UsbTest, ControllerNamesComeOnlyFromPciAddresses) {
    if (!have_pci_names()) GTEST_SKIP() << "no pci.ids";
    // Both identifiers have to be unknown to pci.ids, because the cases for a missing device name
    // and for a missing vendor are built on them.
    ASSERT_TRUE(ids->pci_device(0x8086, 0xfff7).empty());
    ASSERT_TRUE(ids->pci_vendor(0xf00d).empty());
    const std::string intel = ids->pci_vendor(0x8086);
    struct Case {
        std::string serial, vendor;
    };
    // The vendor text is the vendor, two spaces and the device name, or the vendor alone when the
    // device has no name. If the vendor is unknown as well, the text stays empty and no bare
    // identifiers are shown.
    const Case cases[] = {
        {"0000:00:14.0", intel + "  " + ids->pci_device(0x8086, 0xa36d)},
        {"0000:00:1d.0", intel},          // device not in pci.ids
        {"0000:00:1e.0", ""},             // neither vendor nor device
        {"0000:00:1f.0", ""},             // no such function
        {"fe380000.usb", ""},             // a platform controller
        // A text that reaches an existing function through another path
        // is no PCI address.
        {"0000:00:14.0/../0000:00:1d.0", ""},
        {"../devices/0000:00:14.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        TempTree t;
        // The same three PCI functions exist in every case and just the serial changes, so a
        // difference in the result comes from the serial. 0000:00:1f.0 is left out on purpose: it
        // is a well-formed address with no entry behind it.
        t.write_all({{"sys/bus/pci/devices/0000:00:14.0/vendor", "0x8086\n"},
                     {"sys/bus/pci/devices/0000:00:14.0/device", "0xa36d\n"},
                     {"sys/bus/pci/devices/0000:00:1d.0/vendor", "0x8086\n"},
                     {"sys/bus/pci/devices/0000:00:1d.0/device", "0xfff7\n"},
                     {"sys/bus/pci/devices/0000:00:1e.0/vendor", "0xf00d\n"},
                     {"sys/bus/pci/devices/0000:00:1e.0/device", "0x0001\n"}});
        usb_entry(t, "usb1", {{"serial", c.serial}});
        hw::Node root = collect(t.path());
        ASSERT_EQ(usb_of(root).usb.size(), 1u);
        // The id keeps the serial in every case, also when it is no PCI address and gives no
        // vendor text.
        EXPECT_EQ(usb_of(root).usb[0].id, c.serial);
        EXPECT_EQ(usb_of(root).usb[0].vendor, c.vendor);
    }
}

TEST_F(UsbTest, ClassOfADevice) {
    struct Case {
        const char* label;
        const char* device_class;  // nullptr: no bDeviceClass file
        std::vector<std::string> interfaces;
        std::string cls;
        bool hub;
    };
    // Classes 00 and ef defer to the interfaces, and the first interface whose class has a name
    // decides. If none has, the name of the device class itself is used. A missing class file
    // behaves like 00, and any other class is final, even one without a name, such as 04.
    const Case cases[] = {
        {"composite: first interface in natural order", "ef", {"0e", "01"}, "Video", false},
        {"per interface, vendor specific", "00", {"ff"}, "Vendor Specific", false},
        {"interface class 00 is a name and ends the search", "00", {"00", "03"}, "Per-Interface", false},
        {"per interface, skipping unnamed classes", "00", {"0c", "08"}, "Mass Storage", false},
        {"hub announced by its interface", "00", {"09"}, "Hub", true},
        {"no interface gives a name", "ef", {"0c"}, "Miscellaneous", false},
        {"no class file, no interfaces", nullptr, {}, "Per-Interface", false},
        {"device class wins over interfaces", "09", {"03"}, "Hub", true},
        {"device class outside the table", "04", {"03"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempTree t;
        usb_entry(t, "usb1", {});
        // The product is called "Hub" in all cases, so is_hub can be right in the false ones just
        // if it follows the class and ignores the name.
        usb_entry(t, "1-1", {{"product", "Hub"}});
        if (c.device_class) t.write("sys/bus/usb/devices/1-1/bDeviceClass", std::string(c.device_class) + "\n");
        // Interfaces 1.2 to 1.10: natural order, not byte order, decides.
        const char* names[] = {"1-1:1.2", "1-1:1.10"};
        for (size_t i = 0; i < c.interfaces.size(); ++i)
            usb_entry(t, names[i], {{"bInterfaceClass", c.interfaces[i]}});
        hw::Node root = collect(t.path());
        const hw::UsbDeviceVisual& d = usb_of(root).usb.at(0).buses.at(0).devices.at(0);
        EXPECT_EQ(d.cls, c.cls);
        EXPECT_EQ(d.is_hub, c.hub);
    }
}

TEST_F(UsbTest, DeviceStringsAreCleanText) {
    TempTree t;
    // The serial of the root hub has control characters as well because it becomes the id of the
    // controller record, which is checked below.
    usb_entry(t, "usb1", {{"product", "Root\x1b[2J"}, {"serial", "ser\tial\x01"}});
    // The strings mix a line break, bytes that are no valid UTF-8, a control character encoded in
    // two bytes, a DEL and a carriage return. The manufacturer literal is split in two because a
    // hex escape takes all hex digits that follow, and "31" would otherwise become part of it.
    usb_entry(t, "1-1", {{"product", "Evil\nName\xff\xfe <b>bold</b>"},
                         {"manufacturer", "Maker\xc2\x9b""31m\x7f"},
                         {"serial", "12\r34"}});
    hw::Node root = collect(t.path());
    const hw::Node& usb = usb_of(root);
    const hw::Node& dev = *usb.find("usb.1-1");
    // A clean text is unchanged by the UTF-8 repair and has no control characters: no byte below
    // 0x20, no 0x7f, and no 0xc2 followed by 0x80 to 0x9f, which is how UTF-8 encodes the control
    // range above 0x7f. The last kind is valid UTF-8, so the first check alone would miss it.
    auto clean = [](const std::string& s) {
        EXPECT_EQ(util::valid_utf8(s), s);
        for (size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            EXPECT_FALSE(c < 0x20 || c == 0x7f) << "control byte in: " << s;
            if (c == 0xc2 && i + 1 < s.size())
                EXPECT_FALSE(static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9f)
                    << s;
        }
    };
    for (const hw::Node* n : {&usb, usb.find("usb.usb1"), &dev}) {
        clean(n->title);
        clean(n->summary);
        for (const auto& s : n->sections)
            for (const auto& it : s.items) clean(it.value);
    }
    for (const auto& c : usb.usb) {
        clean(c.id);
        clean(c.name);
        for (const auto& b : c.buses)
            for (const auto& d : b.devices) {
                clean(d.name);
                clean(d.vendor);
            }
    }
    // The text itself stays, markup characters included.
    EXPECT_EQ(dev.title, "1-1  Evil Name\xEF\xBF\xBD\xEF\xBF\xBD <b>bold</b>");
    EXPECT_EQ(value_of(dev, tr("sec.identification"), tr("f.serial")), "12 34");
}

TEST_F(UsbTest, RecordedKeyboardTree) {
    // An empty path means that the recording is not installed; the test is then skipped, not
    // failed.
    const std::string file = shared_data(RECORDING);
    if (file.empty()) GTEST_SKIP() << "no recorded tree";
    TempTree t;
    ASSERT_TRUE(load_recording(file, t));
    hw::Node root = collect(t.path());
    const hw::Node& usb = usb_of(root);
    EXPECT_EQ(usb.summary, I18n::instance().trf("summary.n_devices", 5));

    // The chain as lsusb -t draws it: bus 1, port 1, port 5, port 4, port 2.
    const std::vector<std::string> chain = {"usb.usb1", "usb.1-1", "usb.1-1.5", "usb.1-1.5.4", "usb.1-1.5.4.2"};
    // Goes down one level per step and requires exactly one child each time. The assertion also
    // makes children[0] valid, and after the last step n is the keyboard, which has to be a leaf.
    const hw::Node* n = &usb;
    for (const std::string& id : chain) {
        ASSERT_EQ(child_ids(*n), std::vector<std::string>{id});
        n = n->children[0].get();
    }
    EXPECT_TRUE(n->children.empty());

    const hw::Node& hub = *usb.find("usb.usb1");
    EXPECT_EQ(hub.title, "usb1  EHCI Host Controller");
    EXPECT_EQ(hub.summary, "480 Mbit/s  (USB 2.0 High-Speed)");
    EXPECT_EQ(value_of(hub, tr("sec.identification"), tr("f.serial")), "0000:00:1a.0");
    EXPECT_EQ(value_of(hub, tr("sec.identification"), tr("f.usb_version")), "2.00");

    const hw::Node& kbd = *usb.find("usb.1-1.5.4.2");
    const std::string id = tr("sec.identification"), conn = tr("sec.connection");
    EXPECT_EQ(value_of(kbd, conn, tr("f.speed")), "12 Mbit/s  (USB 1.1 Full-Speed)");
    EXPECT_EQ(value_of(kbd, conn, tr("f.bus")), "1");
    EXPECT_EQ(value_of(kbd, conn, tr("f.device_num")), "9");
    EXPECT_EQ(value_of(kbd, conn, tr("f.max_power")), "64mA");
    // The count is what the device reports, not the number of interface rows: it says 2 here,
    // while the recording yields a single row, 1.0.
    EXPECT_EQ(value_of(kbd, conn, tr("f.interfaces")), "2");
    EXPECT_EQ(value_of(kbd, conn, tr("f.removable")), "unknown");
    EXPECT_EQ(value_of(kbd, id, tr("f.class")), "0x00  (Per-Interface)");
    EXPECT_EQ(value_of(kbd, id, tr("f.revision")), "0320");
    EXPECT_EQ(rows_of(kbd, tr("sec.interfaces")), (Rows{{"1.0", "Human Interface Device" + ARROW + "usbhid"}}));
    EXPECT_TRUE(rows_of(kbd, tr("sec.power")).empty());
    EXPECT_EQ(value_of(*usb.find("usb.1-1.5"), conn, tr("f.speed")), "480 Mbit/s  (USB 2.0 High-Speed)");
    EXPECT_EQ(usb.find("usb.1-1.5.4")->title, "1-1.5.4  Kinesis Keyboard Hub");
    EXPECT_EQ(usb.find("usb.1-1.5.4")->summary, "PI Engineering");
    if (have_usb_names()) {
        // The keyboard reports no strings: its names come from usb.ids.
        const std::string product = ids->usb_device(0x05f3, 0x0007);
        ASSERT_FALSE(product.empty());
        EXPECT_EQ(kbd.title, "1-1.5.4.2  " + product);
        const hw::Item* mf = item(kbd, id, tr("f.manufacturer"));
        ASSERT_NE(mf, nullptr);
        // With no manufacturer string, the vendor name from the list fills the row, and the note
        // names the list as its source.
        EXPECT_EQ(mf->value, ids->usb_vendor(0x05f3));
        EXPECT_EQ(mf->note, "usb.ids");
        EXPECT_EQ(value_of(kbd, id, tr("f.vendor_id")), "0x05f3  (" + ids->usb_vendor(0x05f3) + ")");
    }

    ASSERT_EQ(usb.usb.size(), 1u);
    const hw::UsbControllerVisual& c = usb.usb[0];
    EXPECT_EQ(c.id, "0000:00:1a.0");
    EXPECT_EQ(c.name, "EHCI Host Controller");
    // This works because load_recording also links the PCI devices of the recording into
    // sys/bus/pci/devices, where the identifiers of 0000:00:1a.0 are read.
    if (have_pci_names()) EXPECT_EQ(c.vendor, ids->pci_vendor(0x8086) + "  " + ids->pci_device(0x8086, 0x3b3c));
    ASSERT_EQ(c.buses.size(), 1u);
    EXPECT_EQ(c.buses[0].number, "1");
    EXPECT_EQ(c.buses[0].gen, "USB 2.0 High-Speed");
    EXPECT_EQ(c.device_count, 4u);
    // Port, depth, hub flag, power in mA and class for each device, in the order of the records:
    // every hub comes right before the device behind it.
    std::vector<std::tuple<std::string, int, bool, int, std::string>> got;
    for (const auto& d : c.buses[0].devices) got.emplace_back(d.port, d.depth, d.is_hub, d.power_ma, d.cls);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, bool, int, std::string>>{
                       {"1-1", 0, true, 0, "Hub"},
                       {"1-1.5", 1, true, 2, "Hub"},
                       {"1-1.5.4", 2, true, 50, "Hub"},
                       {"1-1.5.4.2", 3, false, 64, "Human Interface Device"}}));
}

// lsusb reads the same recording through umockdev; every device it lists
// is in the tree with the same bus, device number and identifiers.
TEST_F(UsbTest, RecordedTreeMatchesLsusb) {
    const std::string file = shared_data(RECORDING);
    const std::string umockdev = "/usr/bin/umockdev-run", lsusb = "/usr/bin/lsusb";
    if (file.empty()) GTEST_SKIP() << "no recorded tree";
    if (!util::readable(umockdev) || !util::readable(lsusb)) GTEST_SKIP() << "umockdev-run or lsusb missing";
    // The C locale keeps the output of lsusb in the form that the sscanf pattern below expects. A
    // failing umockdev-run leads to a skip, because it says nothing about the collector.
    RunResult r = run({umockdev, "-d", file, "--", lsusb}, {"LC_ALL=C"});
    if (r.status != 0) GTEST_SKIP() << "umockdev-run failed: " << r.err;
    std::set<std::string> want;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned bus = 0, dev = 0;
        // Room for the nine characters of an identifier pair such as 05f3:0007 and the terminator;
        // %9s keeps the read within that.
        char ids_text[10] = {};
        // %u drops leading zeros, so "Bus 001 Device 009: ID 05f3:0007" becomes "1/9/05f3:0007",
        // the form built from the rows below. Lines that don't yield all three fields are ignored.
        if (std::sscanf(line.c_str(), "Bus %u Device %u: ID %9s", &bus, &dev, ids_text) == 3)
            want.insert(std::to_string(bus) + "/" + std::to_string(dev) + "/" + ids_text);
    }
    // Makes sure that the lines were really parsed; otherwise the comparison at the end would be
    // against too few entries or none.
    ASSERT_EQ(want.size(), 5u) << r.out;

    TempTree t;
    ASSERT_TRUE(load_recording(file, t));
    hw::Node root = collect(t.path());
    const hw::Node& usb = usb_of(root);
    std::set<std::string> got;
    // Goes through the overview, which lists root hubs as well, just as lsusb does, and finds the
    // node of each row for its bus and device number. The first nine characters of the value are
    // the identifier pair; the name behind it is not compared.
    for (const auto& [entry, value] : rows_of(usb, tr("sec.overview"))) {
        const hw::Node* n = usb.find("usb." + entry);
        ASSERT_NE(n, nullptr) << entry;
        got.insert(value_of(*n, tr("sec.connection"), tr("f.bus")) + "/" +
                   value_of(*n, tr("sec.connection"), tr("f.device_num")) + "/" + value.substr(0, 9));
    }
    // Comparing sets leaves the order of the two listings out, and a device missing on either side
    // fails.
    EXPECT_EQ(got, want);
}

}  // namespace
