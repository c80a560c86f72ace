/*
 * Checks the id database, which turns PCI and USB numbers into names, from three sides. Small list
 * texts are written below a temporary root, read into a fresh database and queried in several
 * orders. The fixture lists are then damaged line by line or cut short, and the answers are held
 * against those of the intact lists. Last, the lists installed on the machine are compared with
 * lspci, which gets a made-up config space dump or reads the real bus. Tests of the last kind skip
 * themselves where a list or lspci is absent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "hw/ids.h"
#include "hw/ids_seam.h"
#include "test_support.h"
#include "util.h"

using testing_support::ScopedRoot;
using testing_support::TempTree;
using testing_support::ScopedEnv;
using namespace std::string_literals;

namespace {

// Sets (or, with nullptr, removes) an environment variable for a scope.
// A fresh database read below `root` ("" = the real root) with SNAP unset.
std::unique_ptr<hw::Ids> load_from(const std::string& root) {
    // Both guards must be alive while fresh() runs, as the search for the lists depends on SNAP
    // and on the root. They are undone on return, before the caller asks its first question.
    ScopedEnv snap("SNAP", nullptr);
    ScopedRoot r(root);
    return hw::IdsSeam::fresh();
}

// A fresh database from list texts written to /usr/share/hwdata of a
// temporary root.
std::unique_ptr<hw::Ids> load_texts(const std::string& pci, const std::string& usb = "") {
    // The tree goes out of scope on return, before any query is made, so the database has to
    // answer from what it took in while loading and cannot go back to these files.
    TempTree t;
    t.write("usr/share/hwdata/pci.ids", pci);
    // With the default argument this writes an empty usb.ids, so a usb list is present but names
    // nothing. That differs from a root that has no list.
    t.write("usr/share/hwdata/usb.ids", usb);
    return load_from(t.path());
}

// Gives the list as raw text so that the damage tests can edit it line by line or cut it at any
// byte.
std::string fixture_text(const std::string& name) {
    return util::read_file_raw(testing_support::fixture("ids/usr/share/hwdata/" + name));
}

// Splits at LF and drops it. A last line without LF still counts, and a text that ends in LF gives
// no extra empty line: "a\n\nb\n" becomes "a", "", "b". A CR before the LF stays in the line, and
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Besides the failure messages, the slot names of the made-up lspci dump are built with this,
// where two digits a part are expected.
std::string hex(uint32_t v, int digits) { return util::to_hex(v, digits); }

// ---- the fixture lists ------------------------------------------------------------

class FixtureLists : public ::testing::Test {
protected:
    // One load serves the whole suite. The static pointer takes over ownership through release(),
    // so the tear-down has to delete it by hand. The tests share this database, which means none
    // of them may depend on what another has already asked.
    static void SetUpTestSuite() { s_ids = load_from(testing_support::fixture("ids")).release(); }
    static void TearDownTestSuite() {
        delete s_ids;
        // Cleared so that no stale pointer is left if the suite is set up again in the same
        // process, as happens with repeated runs.
        s_ids = nullptr;
    }
    static hw::Ids* s_ids;
};
hw::Ids* FixtureLists::s_ids = nullptr;

// The paths come back without the fixture root in front, so they read the same under a test root
// as on a real system.
TEST_F(FixtureLists, ReportsThePathsInUse) {
    EXPECT_EQ(s_ids->pci_ids_path(), "/usr/share/hwdata/pci.ids");
    EXPECT_EQ(s_ids->usb_ids_path(), "/usr/share/hwdata/usb.ids");
}

TEST_F(FixtureLists, PciVendorsAndDevices) {
    struct Case {
        // Because 0xffff selects the vendor query, this table cannot test a device whose id really
        // is 0xffff.
        uint16_t vendor, device;  // device 0xffff: ask for the vendor
        const char* name;
    };
    const Case cases[] = {
        {0x1234, 0xffff, "Acme Widgets"},
        {0x5678, 0xffff, "Bolt & Nut Ltd."},
        {0xabcd, 0xffff, "Tab Separated Vendor"},
        {0xc0de, 0xffff, "Capital Vendor"},  // starts with "C" but is no class line
        {0x9999, 0xffff, ""},
        {0x1234, 0x0001, "Widget One"},
        {0x1234, 0x00ff, "Widget Tabbed\tName"},  // a TAB inside a name stays
        {0xabcd, 0xbeef, "Tab Separated Device"},
        {0xc0de, 0x0001, "Capital Device"},
        {0x5678, 0x0001, ""},  // Acme's device id asked of another vendor
        {0x1234, 0x0100, ""},
        {0x1234, 0x0003, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.vendor, 4) + ":" + hex(c.device, 4));
        // The unbraced if and else are fine here because gtest's macros expand to a form that does
        // not capture the else.
        if (c.device == 0xffff) EXPECT_EQ(s_ids->pci_vendor(c.vendor), c.name);
        else EXPECT_EQ(s_ids->pci_device(c.vendor, c.device), c.name);
    }
}

// A subsystem is looked up by all four numbers. Failing that, the name of the subsystem vendor is
// the answer, and failing that, nothing. So 5678:0042 under 1234:0001 has its own name, 5678:0999
// under the same device gives "Bolt & Nut Ltd.", and 9999:0001 gives an empty string.
TEST_F(FixtureLists, PciSubsystemsFallBackToTheSubsystemVendor) {
    struct Case {
        // The order is subsystem vendor, subsystem device, then the vendor and device of the
        // function, the same as the arguments of pci_subsystem.
        uint16_t sv, sd, v, d;
        const char* name;
    };
    const Case cases[] = {
        {0x1234, 0x0001, 0x1234, 0x0001, "Widget One Lite"},
        {0x5678, 0x0042, 0x1234, 0x0001, "Bolt-branded Widget One"},
        {0x1234, 0x0002, 0x5678, 0x0100, "Nut Controller for Acme"},
        // listed under another device: only the vendor's name
        {0x1234, 0x0002, 0x1234, 0x0001, "Acme Widgets"},
        {0x5678, 0x0999, 0x1234, 0x0001, "Bolt & Nut Ltd."},
        {0x9999, 0x0001, 0x1234, 0x0001, ""},
        {0x1234, 0x0001, 0x1234, 0x0002, "Acme Widgets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.sv, 4) + ":" + hex(c.sd, 4) + " of " + hex(c.v, 4) + ":" + hex(c.d, 4));
        EXPECT_EQ(s_ids->pci_subsystem(c.sv, c.sd, c.v, c.d), c.name);
    }
}

// A code is base class, subclass and interface, one byte each. 0x0c0330 is base 0c, subclass 03,
// interface 30 and gives "XHCI"; with the unlisted interface 40 the subclass answers, and with an
// unlisted subclass, as in 0x068000, the base class does. Interface 00 is a special case: the
// subclass name is wanted even where the list names that interface.
TEST_F(FixtureLists, PciClassesAnswerAtTheirOwnLevel) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0x0c0330, "XHCI"},
        {0x0c03fe, "USB device"},
        {0x0c0340, "USB controller"},  // interface not listed
        {0x0c0300, "USB controller"},  // not interface 00's "UHCI"
        {0x060400, "PCI bridge"},      // not "Normal decode"
        {0x060401, "Subtractive decode"},
        {0x060000, "Host bridge"},
        {0x068000, "Bridge"},  // subclass not listed: the base class
        {0x030000, "VGA compatible controller"},
        {0x030001, "8514 controller"},
        {0x030200, "3D controller"},
        {0x0380ff, "Display controller"},
        {0x130000, "Instrumentation"},     // the list replaces the built-in name
        {0x400000, "Coprocessor"},         // built-in, not in the list
        {0xff0000, "Unassigned class"},
        {0x770100, "Invented subclass"},   // a base class only the list knows
        {0x770200, "Invented class"},
        {0x500000, ""},                    // known to neither
        {0x01060400, "PCI bridge"},        // bits above the 24-bit code are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.code, 6));
        EXPECT_EQ(s_ids->pci_class(c.code), c.name);
    }
}

TEST_F(FixtureLists, UsbVendorsAndProducts) {
    struct Case {
        // As in the PCI table, 0xffff cannot be tested as a product id of its own.
        uint16_t vendor, product;  // product 0xffff: ask for the vendor
        const char* name;
    };
    const Case cases[] = {
        {0x1d6b, 0xffff, "Linux Foundation"},
        {0x1d6b, 0x0002, "2.0 root hub"},
        {0x1d6b, 0x0003, "3.0 root hub"},
        {0x046d, 0xffff, "Tab Vendor"},
        {0x046d, 0xc52b, "Tab Product"},
        // a vendor line with an empty name still owns its products
        {0x0bad, 0xffff, ""},
        {0x0bad, 0x0001, "Product of a nameless vendor"},
        {0x1d6b, 0x0001, ""},
        // a product line before the first vendor line has no vendor
        {0x0000, 0x0001, ""},
        // malformed product ids are not read as other numbers
        {0x1234, 0x0099, ""},
        {0x1234, 0x0abc, ""},
        {0x1234, 0x0000, ""},
        {0x1234, 0x0002, "Good product"},
        // product-like lines under the class and terminal blocks are skipped
        {0x1234, 0x0001, ""},
        {0x1234, 0x0201, ""},
        {0x1d6b, 0x0201, ""},
        // a vendor line after the blocks opens the vendor list again
        {0xabcd, 0xffff, "Vendor after the blocks"},
        {0xabcd, 0x0001, "Back in the vendor list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.vendor, 4) + ":" + hex(c.product, 4));
        if (c.product == 0xffff) EXPECT_EQ(s_ids->usb_vendor(c.vendor), c.name);
        else EXPECT_EQ(s_ids->usb_device(c.vendor, c.product), c.name);
    }
}

// The fixture list has class lines too, but they must not influence the answer. Codes the built-in
// table lacks give an empty string instead of a nearby name.
TEST_F(FixtureLists, UsbClassesComeFromTheBuiltInTable) {
    struct Case {
        uint8_t cls;
        const char* name;
    };
    const Case cases[] = {
        {0x00, "Per-Interface"},
        {0x03, "Human Interface Device"},
        {0x09, "Hub"},  // not the list's "Hub from the list"
        {0x0a, "CDC Data"},
        {0x12, "USB Type-C Bridge"},
        {0x3c, "I3C"},
        {0xef, "Miscellaneous"},
        {0xff, "Vendor Specific"},
        {0x04, ""},
        {0x0c, ""},
        {0x13, ""},
        {0x80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.cls, 2));
        EXPECT_EQ(s_ids->usb_class(c.cls), c.name);
    }
}

// ---- where the lists are looked for --------------------------------------------

TEST(IdsSearch, TakesTheFirstReadableFolder) {
    struct Case {
        const char* what;
        const char* snap;  // nullptr: SNAP unset
        std::vector<std::string> dirs;
        // An empty string means that neither list may be found, so both paths and both names must
        // be empty.
        std::string expected;  // folder whose lists are used, "" for none
    };
    // Listed in the order of priority. The first cases drop one more folder from the front each
    // time, so each folder gets a turn at being the best one left.
    const std::vector<std::string> all = {"/usr/share/hwdata", "/usr/share/misc", "/usr/share", "/var/lib/usbutils",
                                          "/usr/local/share/hwdata"};
    const Case cases[] = {
        {"all five", nullptr, all, "/usr/share/hwdata"},
        {"from misc", nullptr, {all.begin() + 1, all.end()}, "/usr/share/misc"},
        {"from share", nullptr, {all.begin() + 2, all.end()}, "/usr/share"},
        {"from usbutils", nullptr, {all.begin() + 3, all.end()}, "/var/lib/usbutils"},
        {"from local", nullptr, {"/usr/local/share/hwdata"}, "/usr/local/share/hwdata"},
        {"none", nullptr, {"/usr/lib/hwdata", "/opt/share/misc"}, ""},
        {"snap hwdata first", "/snap/kv/12",
         {"/snap/kv/12/usr/share/hwdata", "/snap/kv/12/usr/share/misc", "/usr/share/hwdata"},
         "/snap/kv/12/usr/share/hwdata"},
        {"snap misc before the system", "/snap/kv/12", {"/snap/kv/12/usr/share/misc", "/usr/share/hwdata"},
         "/snap/kv/12/usr/share/misc"},
        {"snap without lists", "/snap/kv/12", {"/usr/share/misc"}, "/usr/share/misc"},
        {"snap empty", "", {"/usr/share/misc", "/usr/share"}, "/usr/share/misc"},
        {"unset snap ignores snap folders", nullptr, {"/snap/kv/12/usr/share/hwdata", "/usr/share"},
         "/usr/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        for (const auto& d : c.dirs) {
            // The name of vendor 0001 contains the folder the list lies in, so the later lookup
            // proves which file was really read, not just which path is reported. substr(1) drops
            // the leading slash because the tree takes paths relative to its root.
            t.write(d.substr(1) + "/pci.ids", "0001  PCI list in " + d + "\n");
            t.write(d.substr(1) + "/usb.ids", "0001  USB list in " + d + "\n");
        }
        // Here SNAP comes from the case, so load_from, which unsets it, cannot be used. An empty
        // SNAP must behave like an unset one: "snap empty" expects /usr/share/misc.
        ScopedEnv snap("SNAP", c.snap);
        ScopedRoot root(t.path());
        auto ids = hw::IdsSeam::fresh();
        if (c.expected.empty()) {
            EXPECT_EQ(ids->pci_ids_path(), "");
            EXPECT_EQ(ids->usb_ids_path(), "");
        } else {
            EXPECT_EQ(ids->pci_ids_path(), c.expected + "/pci.ids");
            EXPECT_EQ(ids->usb_ids_path(), c.expected + "/usb.ids");
        }
        // Id 1 is the 0001 written above. Both lists are checked because they are separate files
        // that must come from the same folder here.
        EXPECT_EQ(ids->pci_vendor(1), c.expected.empty() ? "" : "PCI list in " + c.expected);
        EXPECT_EQ(ids->usb_vendor(1), c.expected.empty() ? "" : "USB list in " + c.expected);
    }
}

// The built-in class names stop at the base class: 0x060400 gives "Bridge" where the fixture list
// would give "PCI bridge". 0x130000 shows the built-in wording that the fixture list replaces with
// "Instrumentation".
TEST(IdsSearch, WithoutListsOnlyBuiltInNamesAnswer) {
    TempTree t;
    auto ids = load_from(t.path());
    EXPECT_EQ(ids->pci_ids_path(), "");
    EXPECT_EQ(ids->usb_ids_path(), "");
    EXPECT_EQ(ids->pci_vendor(0x8086), "");
    EXPECT_EQ(ids->pci_device(0x8086, 0x1237), "");
    EXPECT_EQ(ids->pci_subsystem(0x8086, 1, 0x8086, 0x1237), "");
    EXPECT_EQ(ids->usb_vendor(0x1d6b), "");
    EXPECT_EQ(ids->pci_class(0x060400), "Bridge");
    EXPECT_EQ(ids->pci_class(0x0c0330), "Serial bus controller");
    EXPECT_EQ(ids->pci_class(0x130000), "Non-Essential Instrumentation");
    EXPECT_EQ(ids->pci_class(0x500000), "");
    EXPECT_EQ(ids->usb_class(0x09), "Hub");
}

// ---- damaged lists ---------------------------------------------------------------

struct Query {
    // The order counts for reading failures, since describe() prints the kind as its number: 0 is
    // VENDOR and 5 is USB_DEVICE.
    enum Kind { VENDOR, DEVICE, SUBSYSTEM, CLASS, USB_VENDOR, USB_DEVICE } kind;
    // Their meaning depends on kind. DEVICE and USB_DEVICE use a and b as vendor and device.
    // SUBSYSTEM uses a and b for the subsystem pair, then c and d for the function's vendor and
    // device. CLASS takes the whole code in a, and numbers that a kind does not use stay 0.
    uint32_t a = 0, b = 0, c = 0, d = 0;

    std::string ask(const hw::Ids& ids) const {
        switch (kind) {
        case VENDOR: return ids.pci_vendor(static_cast<uint16_t>(a));
        case DEVICE: return ids.pci_device(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
        case SUBSYSTEM:
            return ids.pci_subsystem(static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c),
                                     static_cast<uint16_t>(d));
        // Passed on uncut, because a class code is 24 bits wide and a cast to 16 bits would lose
        // the base class.
        case CLASS: return ids.pci_class(a);
        case USB_VENDOR: return ids.usb_vendor(static_cast<uint16_t>(a));
        case USB_DEVICE: return ids.usb_device(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
        }
        // Reached only if kind holds none of the enumerators; it gives the function a return value
        // on that path.
        return "";
    }
};

// These short makers keep the tables below readable. They fill a to d in the order that Query::ask
// takes them out again.
Query vendor(uint32_t v) { return {Query::VENDOR, v}; }
Query device(uint32_t v, uint32_t d) { return {Query::DEVICE, v, d}; }
// The subsystem pair goes first and the function it sits on second, so subsystem(0x3333, 0x4444,
// 0x1111, 1) asks for 3333:4444 on device 1111:0001.
Query subsystem(uint32_t sv, uint32_t sd, uint32_t v, uint32_t d) { return {Query::SUBSYSTEM, sv, sd, v, d}; }
Query pci_class(uint32_t code) { return {Query::CLASS, code}; }
Query usb_vendor(uint32_t v) { return {Query::USB_VENDOR, v}; }
Query usb_device(uint32_t v, uint32_t p) { return {Query::USB_DEVICE, v, p}; }

// Two small lists and what they must answer.
struct ListCase {
    const char* what;
    std::string pci, usb;
    // A vector and not a map because the order matters: it is the order in which the first
    // database is asked, and so the order in which its vendors are read.
    std::vector<std::pair<Query, std::string>> expect;
};

std::string describe(const Query& q) {
    return "query " + std::to_string(q.kind) + " " + hex(q.a, 4) + " " + hex(q.b, 4) + " " + hex(q.c, 4) + " " +
           hex(q.d, 4);
}

// A vendor's lines are read when something under it is first asked for, so
// each case is asked in its own order, then backwards of a second database,
// then again of the first: the answers must never depend on what was asked
// before.
void expect_answers(const ListCase& c) {
    SCOPED_TRACE(c.what);
    // Both databases are made from the same texts, but neither shares what the other has already
    // read. The second one is still untouched when the backward pass starts.
    auto forward = load_texts(c.pci, c.usb);
    auto backward = load_texts(c.pci, c.usb);
    for (const auto& [q, name] : c.expect) EXPECT_EQ(q.ask(*forward), name) << describe(q);
    // Going backwards, a case that lists its subsystem queries last now asks them first, before
    // the device or vendor above them has been looked up.
    for (auto it = c.expect.rbegin(); it != c.expect.rend(); ++it)
        EXPECT_EQ(it->first.ask(*backward), it->second) << describe(it->first) << ", asked backwards";
    // By now the first database has read what these queries need, so this pass checks the stored
    // results against the first reading.
    for (const auto& [q, name] : c.expect) EXPECT_EQ(q.ask(*forward), name) << describe(q) << ", asked again";
}

// A line that cannot be read still ends the entry above it. In the first case the nameless 2222
// closes 1111, so the 0002 line below it belongs to neither vendor. If the bad line were just
// skipped, 1111:0002 would wrongly become "Orphan". The same holds one level down for devices and
// subclasses.
TEST(IdsDamagedLines, NamesStayWithTheirOwnParent) {
    // Bad ids must not turn into other numbers either: "zz12" is not vendor 0, "12zz" is not 0x12,
    // and "C 0z" is not class 00, which keeps its built-in name. The texts with NUL bytes need the
    // s suffix, since a plain literal would end at the first NUL. In that case the noise line
    // closes vendor 1111, which is why device 0001 has no name.
    const ListCase cases[] = {
        {"vendor line without a name drops its devices",
         "1111  First\n\t0001  Dev A\n2222\n\t0002  Orphan\n\t\t1111 0001  Orphan sub\n",
         "",
         {{device(0x1111, 1), "Dev A"},
          {device(0x1111, 2), ""},
          {device(0x2222, 2), ""},
          {vendor(0x2222), ""},
          {subsystem(0x1111, 1, 0x1111, 1), "First"}}},
        {"vendor id with letters drops its devices",
         "1111  First\n\t0001  Dev A\nzz12  Bad\n\t0002  Orphan\n12zz  Bad too\n\t0003  Orphan\n",
         "",
         {{device(0x1111, 2), ""},
          {device(0x1111, 3), ""},
          {device(0, 2), ""},
          {device(0x12, 3), ""},
          {vendor(0), ""},
          {vendor(0x12), ""}}},
        {"a subsystem line belongs to a device of the vendor above it",
         "1111  First\n\t0001  Dev A\n2222  Second\n\t\t3333 4444  Stray\n3333  Third\n",
         "",
         {{subsystem(0x3333, 0x4444, 0x1111, 1), "Third"}, {subsystem(0x3333, 0x4444, 0x2222, 1), "Third"}}},
        {"a bad device line drops its subsystems",
         "1111  First\n\t0001  Dev A\n\t00x2  Bad\n\t\t1111 0005  Sub of the bad\n\t0003\n\t\t1111 0006  Sub of "
         "the nameless\n",
         "",
         {{subsystem(0x1111, 5, 0x1111, 1), "First"},
          {subsystem(0x1111, 6, 0x1111, 1), "First"},
          {subsystem(0x1111, 6, 0x1111, 3), "First"},
          {device(0x1111, 3), ""}}},
        {"malformed subsystem lines",
         "1111  First\n\t0001  Dev A\n\t\tzzzz 0001  Letters\n\t\t1111-0002  Dash\n\t\t11110003  Glued\n\t\t1111 "
         "0004\n\t\t1111 0005  Good\n",
         "",
         {{subsystem(0, 1, 0x1111, 1), ""},
          {subsystem(0x1111, 2, 0x1111, 1), "First"},
          {subsystem(0x1111, 3, 0x1111, 1), "First"},
          {subsystem(0x1111, 4, 0x1111, 1), "First"},
          {subsystem(0x1111, 5, 0x1111, 1), "Good"}}},
        {"a bad class line drops its subclasses",
         "C 06  Bridge\n\t04  PCI bridge\nC 0z  Bad class\n\t01  Orphan\n\t\t01  Orphan interface\nC 07  Comms\n\t80  "
         "Other comms\n",
         "",
         {{pci_class(0x060100), "Bridge"},
          {pci_class(0x060401), "PCI bridge"},
          {pci_class(0x000100), "Unclassified device"},
          {pci_class(0x078000), "Other comms"}}},
        {"a bad subclass line drops its interfaces",
         "C 06  Bridge\n\t00  Host bridge\n\t0x  Bad subclass\n\t\t01  Orphan interface\n", "",
         {{pci_class(0x060001), "Host bridge"}, {pci_class(0x060401), "Bridge"}}},
        {"the last of two lines for one key wins",
         "1111  First\n\t0001  Old\n\t0001  New\n1111  Renamed\n\t0002  Later\n", "",
         {{device(0x1111, 1), "New"}, {vendor(0x1111), "Renamed"}, {device(0x1111, 2), "Later"}}},
        {"no blank needed between id and name", "1111First\n\t0001Dev\n", "",
         {{vendor(0x1111), "First"}, {device(0x1111, 1), "Dev"}}},
        {"CR LF line ends", "1111  First\r\n\r\n\t0001  Dev A\r\n\t\t1111 0001  Sub\r\n",
         "1d6b  Linux Foundation\r\n\t0002  2.0 root hub\r\n",
         {{vendor(0x1111), "First"},
          {device(0x1111, 1), "Dev A"},
          {subsystem(0x1111, 1, 0x1111, 1), "Sub"},
          {usb_vendor(0x1d6b), "Linux Foundation"},
          {usb_device(0x1d6b, 2), "2.0 root hub"}}},
        {"TAB-only lines, blank lines and comments",
         "1111  First\n\t\t\n\t0001  Dev A\n   \n#\t0009  Commented out\n\t\t1111 0001  Sub\n", "",
         {{device(0x1111, 1), "Dev A"}, {device(0x1111, 9), ""}, {subsystem(0x1111, 1, 0x1111, 1), "Sub"}}},
        {"an indented # is no comment: it ends the device above",
         "1111  First\n\t0001  Dev A\n\t# note\n\t\t1111 0001  Sub\n\t0002  Dev B\n", "",
         {{device(0x1111, 1), "Dev A"}, {device(0x1111, 2), "Dev B"}, {subsystem(0x1111, 1, 0x1111, 1), "First"}}},
        {"lines deeper than subsystems are ignored", "1111  First\n\t0001  Dev A\n\t\t\t1111 0001  Too deep\n", "",
         {{subsystem(0x1111, 1, 0x1111, 1), "First"}}},
        {"last line without LF", "1111  First\n\t0001  Dev A", "1d6b  Linux Foundation\n\t0002  2.0 root hub",
         {{device(0x1111, 1), "Dev A"}, {usb_device(0x1d6b, 2), "2.0 root hub"}}},
        {"NUL bytes and binary noise", "1111  Fi\0rst\n\x01\x02\xff\n\t0001  Dev\xff\n"s,
         "\0\0\0\n1d6b  Linux\n"s,
         {{vendor(0x1111), "Fi\0rst"s}, {device(0x1111, 1), ""}, {usb_vendor(0x1d6b), "Linux"}}},
        {"empty lists", "", "", {{vendor(0), ""}, {device(0, 0), ""}, {usb_vendor(0), ""}, {usb_device(0, 0), ""}}},
    };
    for (const auto& c : cases) expect_answers(c);
}

// The lists are sorted by id, but nothing makes them so: a vendor or a
// device listed twice, or out of order, answers as if the list were read top
// to bottom (the last name wins, the lines under both entries count).
TEST(IdsListOrder, RepeatedAndUnsortedEntriesAnswerInListOrder) {
    // Entries with the same id are merged, with later names replacing earlier ones. Vendor bbbb
    // appears twice: device 0001 ends up as "Bee One Again" but keeps "Sub early" from the first
    // entry beside "Sub late" from the second. Subsystem aaaa:0002 is not listed under bbbb:0003,
    // so there the vendor name "Ay" answers. A reader that stops at the first match, or expects
    // sorted ids, would fail these cases.
    const ListCase cases[] = {
        {"vendors and devices out of order",
         "bbbb  Bee\n\t0002  Bee Two\n\t0001  Bee One\naaaa  Ay\n\t0001  Ay One\n0001  First of all\n", "",
         {{vendor(0xbbbb), "Bee"},
          {vendor(0xaaaa), "Ay"},
          {vendor(0x0001), "First of all"},
          {device(0xbbbb, 1), "Bee One"},
          {device(0xbbbb, 2), "Bee Two"},
          {device(0xaaaa, 1), "Ay One"},
          {device(0xaaaa, 2), ""},
          {device(0x0001, 1), ""}}},
        {"a vendor listed again further down",
         "bbbb  Bee\n\t0001  Bee One\n\t\taaaa 0001  Sub early\naaaa  Ay\n\t0001  Ay One\nbbbb  Bee Again\n\t0001  "
         "Bee One Again\n\t\taaaa 0002  Sub late\n\t0003  Bee Three\n",
         "",
         {{vendor(0xbbbb), "Bee Again"},
          {device(0xbbbb, 1), "Bee One Again"},
          {device(0xbbbb, 3), "Bee Three"},
          {device(0xaaaa, 3), ""},
          {subsystem(0xaaaa, 1, 0xbbbb, 1), "Sub early"},
          {subsystem(0xaaaa, 2, 0xbbbb, 1), "Sub late"},
          {subsystem(0xaaaa, 2, 0xbbbb, 3), "Ay"},
          {subsystem(0xaaaa, 1, 0xaaaa, 1), "Ay"}}},
        {"a device listed twice keeps the subsystems of both",
         "1111  First\n\t0001  Dev\n\t\t2222 0001  Sub one\n\t\t2222 0002  Sub two\n\t0002  Other\n\t0001  Dev "
         "renamed\n\t\t2222 0002  Sub two renamed\n\t\t2222 0003  Sub three\n",
         "",
         {{device(0x1111, 1), "Dev renamed"},
          {subsystem(0x2222, 1, 0x1111, 1), "Sub one"},
          {subsystem(0x2222, 2, 0x1111, 1), "Sub two renamed"},
          {subsystem(0x2222, 3, 0x1111, 1), "Sub three"},
          {subsystem(0x2222, 3, 0x1111, 2), ""}}},
        {"a class block in the middle of the vendors",
         "1111  First\n\t0001  Dev A\nC 06  Bridge\n\t04  PCI bridge\n\t0002  Class-like\n2222  Second\n\t04  Two "
         "digits\n\t0002  Dev B\n",
         "",
         {{device(0x1111, 1), "Dev A"},
          {device(0x1111, 2), ""},
          {device(0x2222, 2), "Dev B"},
          {device(0x2222, 4), ""},
          {pci_class(0x060400), "PCI bridge"},
          {pci_class(0x060000), "02  Class-like"}}},  // read as subclass 00: no blank is needed after an id
        {"usb vendors out of order and repeated", "",
         "2222  Two\n\t0001  Two One\n1111  One\n\t0001  One One\n2222  Two Again\n\t0002  Two Two\n\t0001  Two "
         "One Again\n",
         {{usb_vendor(0x2222), "Two Again"},
          {usb_vendor(0x1111), "One"},
          {usb_device(0x2222, 1), "Two One Again"},
          {usb_device(0x2222, 2), "Two Two"},
          {usb_device(0x1111, 1), "One One"},
          {usb_device(0x1111, 2), ""}}},
    };
    for (const auto& c : cases) expect_answers(c);
}

// Every id a list names, picked by shape only: 4 hex digits at depth 0 and 1,
// pairs at depth 2, and the 2-digit ids of the class block.
struct ListIds {
    // The ids are pooled without their parents. The check below combines them freely, which is how
    // it finds a name that has moved to the wrong parent. PCI and USB ids share the same sets.
    std::set<uint32_t> vendors, devices, classes, subclasses, interfaces;
    std::set<std::pair<uint32_t, uint32_t>> subsystems;
};

ListIds ids_named_in(const std::string& text) {
    ListIds out;
    // Asks for no blank after the digits, as the lists are accepted without one ("1111First"). The
    // target is written only on success, so a failed try leaves it untouched for the next branch.
    auto hex4 = [](const std::string& s, size_t at, uint32_t& v) {
        // The length is checked before the digits are read, so a short or cut line is turned down
        // without indexing past its end.
        if (s.size() < at + 4) return false;
        for (size_t i = at; i < at + 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        v = util::parse_hex(s.substr(at, 4));
        return true;
    };
    auto hex2 = [](const std::string& s, size_t at, uint32_t& v) {
        // Unlike hex4 this wants a blank behind the two digits. Without that, the first half of a
        // longer id could pass for a two-digit one. For "C 06  Bridge" with at = 2 the digits are
        // at 2 and 3 and the blank at 4.
        if (s.size() < at + 3 || !std::isxdigit(static_cast<unsigned char>(s[at])) ||
            !std::isxdigit(static_cast<unsigned char>(s[at + 1])) || (s[at + 2] != ' ' && s[at + 2] != '\t'))
            return false;
        v = util::parse_hex(s.substr(at, 2));
        return true;
    };
    for (const auto& line : lines_of(text)) {
        size_t depth = line.find_first_not_of('\t');
        // True for empty lines and lines of nothing but TABs, which name no id.
        if (depth == std::string::npos) continue;
        uint32_t a = 0, b = 0;
        // The number of leading TABs is also the column where the id starts. A subsystem line has
        // two TABs, four digits, one blank and four digits, so its second id starts at column 7:
        // in "\t\t1234 0002" that is the 0002. Lines that fit no shape are passed over.
        if (depth == 0 && line.compare(0, 2, "C ") == 0 && hex2(line, 2, a)) out.classes.insert(a);
        else if (depth == 0 && hex4(line, 0, a)) out.vendors.insert(a);
        else if (depth == 1 && hex4(line, 1, a)) out.devices.insert(a);
        else if (depth == 1 && hex2(line, 1, a)) out.subclasses.insert(a);
        else if (depth == 2 && hex4(line, 2, a) && hex4(line, 7, b)) out.subsystems.insert({a, b});
        else if (depth == 2 && hex2(line, 2, a)) out.interfaces.insert(a);
    }
    // Id 0 is asked for even if no line names it, because an unreadable id that was wrongly taken
    // as a number could well end up as 0.
    out.vendors.insert(0);
    out.devices.insert(0);
    return out;
}

// Checks that every answer of `damaged` is one the intact list gives for the
// same key (or for a key above it: a subsystem's vendor, a class code's
// subclass or base class), or nothing. With `cut`, a name may also be cut
// short (a list that ends inside a name).
void expect_only_own_names(const hw::Ids& intact, const hw::Ids& damaged, const ListIds& named, bool cut,
                           const hw::Ids& builtin) {
    // An empty answer passes, so this finds names in the wrong place but not names that were lost.
    // With cut, the start of an allowed name is enough: "Widget" passes for "Widget One", while
    // "Widget Two" does not.
    auto ok = [cut](const std::string& got, std::initializer_list<std::string> allowed) {
        if (got.empty()) return true;
        for (const auto& a : allowed)
            if (got == a || (cut && a.compare(0, got.size(), got) == 0)) return true;
        return false;
    };
    // The pools hold the ids of both lists, so PCI lookups are tried with USB ids and the other
    // way round. Most such pairs are unknown to the intact lists, and there the damaged ones must
    // stay silent too.
    for (uint32_t v : named.vendors) {
        EXPECT_TRUE(ok(damaged.pci_vendor(v), {intact.pci_vendor(v)})) << "vendor " << hex(v, 4);
        EXPECT_TRUE(ok(damaged.usb_vendor(v), {intact.usb_vendor(v)})) << "usb vendor " << hex(v, 4);
        for (uint32_t d : named.devices) {
            EXPECT_TRUE(ok(damaged.pci_device(v, d), {intact.pci_device(v, d)}))
                << "device " << hex(v, 4) << ":" << hex(d, 4) << " = " << damaged.pci_device(v, d);
            EXPECT_TRUE(ok(damaged.usb_device(v, d), {intact.usb_device(v, d)}))
                << "usb device " << hex(v, 4) << ":" << hex(d, 4) << " = " << damaged.usb_device(v, d);
            // Combines the pooled vendors, devices and subsystem pairs in full. The number of
            // lookups is the product of the three sizes, which is bearable only for lists as small
            // as the fixtures.
            for (const auto& [sv, sd] : named.subsystems) {
                std::string got = damaged.pci_subsystem(sv, sd, v, d);
                // The vendor name is allowed beside the exact one because a lost subsystem line
                // makes the lookup fall back to it.
                EXPECT_TRUE(ok(got, {intact.pci_subsystem(sv, sd, v, d), intact.pci_vendor(sv)}))
                    << "subsystem " << hex(sv, 4) << ":" << hex(sd, 4) << " of " << hex(v, 4) << ":" << hex(d, 4)
                    << " = " << got;
            }
        }
    }
    std::set<uint32_t> subs = named.subclasses, ifs = named.interfaces;
    // 0xee stands for a subclass or interface that the list does not name, so the fallback to the
    // level above is tried as well. Interface 00 is added because it is answered by the subclass.
    subs.insert(0xee);
    ifs.insert({0x00, 0xee});
    for (uint32_t c : named.classes)
        for (uint32_t s : subs)
            for (uint32_t p : ifs) {
                uint32_t code = c << 16 | s << 8 | p;
                std::string got = damaged.pci_class(code);
                // Losing a line moves the answer up a level. Without the line for interface 30,
                // 0x0c0330 gives the name of 0x0c0300, "USB controller"; without the subclass it
                // gives that of the base class. If the base class line itself is lost, the
                // built-in name returns, such as "Non-Essential Instrumentation" for 13, and that
                // is why the database without lists is needed.
                EXPECT_TRUE(ok(got, {intact.pci_class(code), intact.pci_class(code & 0xffff00),
                                     intact.pci_class(c << 16 | 0xee00), builtin.pci_class(code)}))
                    << "class " << hex(code, 6) << " = " << got;
            }
}

// The three ways a line gets damaged: cut after two characters, a letter in
// place of its id's first digit, the name lost.
std::vector<std::string> damaged_forms(const std::string& line) {
    // For "\t0001  Widget One" the three forms are "\t00", "\tz001  Widget One" and "\t0001".
    size_t depth = line.find_first_not_of('\t');
    // Blank lines, TAB-only lines and comments have no id or name to damage. Reading line[0] is
    // fine here, as a line with a non-TAB character is not empty.
    if (depth == std::string::npos || line[0] == '#') return {};
    // On a class line the id comes after the "C ", so for "C 06  Bridge" it starts at column 2 and
    // the lettered form is "C z6  Bridge".
    size_t id = depth + (line.compare(depth, 2, "C ") == 0 ? 2 : 0);
    size_t id_end = line.find_first_of(" \t", id);
    // A subsystem id is two numbers with a blank between them, so the name starts after the second
    // blank. An interface line also comes through here: for "\t\t30  XHCI" the second blank is the
    // other half of the gap, which leaves "\t\t30 " and still no name.
    if (depth == 2 && id_end != std::string::npos) id_end = line.find_first_of(" \t", id_end + 1);  // "ssss dddd"
    std::vector<std::string> out;
    // substr stops at the end of the line by itself, so a very short line is simply kept as it is.
    // A class line is reduced to "C ", a class line without any id.
    out.push_back(line.substr(0, depth + 2));
    std::string lettered = line;
    // The letter z is no hex digit, so the id becomes unreadable instead of turning into another
    // valid one.
    if (id < lettered.size()) lettered[id] = 'z';
    out.push_back(lettered);
    out.push_back(line.substr(0, id_end));
    return out;
}

TEST(IdsDamagedLines, ADamagedLineNeverLendsANameToAnotherParent) {
    const std::string pci = fixture_text("pci.ids"), usb = fixture_text("usb.ids");
    // An empty list would give no lines to damage, and the loops would then pass without having
    // checked anything.
    ASSERT_FALSE(pci.empty());
    ASSERT_FALSE(usb.empty());
    auto intact = load_texts(pci, usb);
    auto builtin = load_texts("", "");
    // Taken from the intact texts once, so that the ids of a damaged line are still asked for.
    ListIds named = ids_named_in(pci + usb);

    for (const std::string* list : {&pci, &usb}) {
        std::vector<std::string> lines = lines_of(*list);
        for (size_t i = 0; i < lines.size(); ++i) {
            for (const auto& form : damaged_forms(lines[i])) {
                // Starts again from the intact lines, so just one line is damaged at a time and a
                // failure points at that line.
                std::vector<std::string> copy = lines;
                copy[i] = form;
                std::string text = util::join(copy, "\n") + "\n";
                SCOPED_TRACE("line " + std::to_string(i + 1) + " as \"" + form + "\"");
                // The pointer tells which of the two lists is being damaged; the other one is
                // loaded intact beside it.
                auto damaged = list == &pci ? load_texts(text, usb) : load_texts(pci, text);
                // No cut names are allowed: these forms either keep the whole name or lose it, so
                // a partial name would mean that the line was misread.
                expect_only_own_names(*intact, *damaged, named, false, *builtin);
            }
        }
    }
}

TEST(IdsDamagedLines, ATruncatedListKeepsWhatItHolds) {
    const std::string pci = fixture_text("pci.ids"), usb = fixture_text("usb.ids");
    auto intact = load_texts(pci, usb);
    auto builtin = load_texts("", "");
    ListIds named = ids_named_in(pci + usb);
    // One cut per line end and a few inside lines; every cut of the small
    // lists would only repeat these.
    std::set<size_t> cuts;
    // Runs to the end of the longer list. The step of 7 bytes makes the cuts fall at changing
    // places in ids, gaps and names. Cut 0 leaves both lists empty.
    for (size_t at = 0; at < pci.size() || at < usb.size(); at += 7) cuts.insert(at);
    // A cut at the LF keeps the line before it whole but takes its line end, so these cuts also
    // test a complete last line without LF.
    for (size_t at = pci.find('\n'); at != std::string::npos; at = pci.find('\n', at + 1)) cuts.insert(at);
    for (size_t at : cuts) {
        SCOPED_TRACE("cut at byte " + std::to_string(at));
        // Both lists are cut at the same byte. Past the end of the shorter one it is loaded whole,
        // while the longer one is still being cut.
        auto damaged = load_texts(pci.substr(0, std::min(at, pci.size())), usb.substr(0, std::min(at, usb.size())));
        // Cut names are allowed here because a list may end in the middle of one. A half id is a
        // different matter: it must not answer at all.
        expect_only_own_names(*intact, *damaged, named, true, *builtin);
    }
}

// ---- the real lists against lspci ----------------------------------------------------

const char* LSPCI = "/usr/bin/lspci";

// "Intel Corporation [8086]" -> "Intel Corporation"; lspci's stand-ins for an
// unknown name ("Vendor [1234]", "Device [5678]", "Unknown vendor [1234]",
// "Class [7755]") -> "".
std::string lspci_name(const std::string& field) {
    std::string s = field;
    // The last " [" is taken because a name may have brackets of its own: "Foo [Bar] [1234]"
    // becomes "Foo [Bar]".
    size_t b = s.rfind(" [");
    if (b != std::string::npos && !s.empty() && s.back() == ']') s.erase(b);
    if (s == "Vendor" || s == "Device" || s == "Unknown vendor" || s == "Class" || s == "Unknown device") return "";
    return s;
}

// The code in brackets at the end of a field ("... [0c03]").
uint32_t lspci_code(const std::string& field) {
    size_t b = field.rfind('[');
    // What is handed over still ends in the bracket, as in "0c03]", so this relies on parse_hex
    // stopping there. A field without a bracket, such as one that lspci did not print, gives 0.
    return b == std::string::npos ? 0 : util::parse_hex(field.substr(b + 1));
}

// Records of `lspci -vmm -nn`, keyed by slot.
std::map<std::string, std::map<std::string, std::string>> lspci_records(const std::string& out) {
    std::map<std::string, std::map<std::string, std::string>> recs;
    std::map<std::string, std::string> cur;
    // A record without a Slot has no key to be stored under and is dropped. Clearing afterwards
    // keeps a field of one record, such as SVendor, from showing up in the next one that lacks it.
    auto flush = [&] {
        if (cur.count("Slot")) recs[cur["Slot"]] = cur;
        cur.clear();
    };
    for (const auto& line : lines_of(out)) {
        if (line.empty()) {
            flush();
            continue;
        }
        // Looks for the colon together with the TAB, since slots contain colons themselves:
        // "Slot:\t00:1f.0" splits into "Slot" and "00:1f.0".
        size_t colon = line.find(":\t");
        if (colon != std::string::npos) cur[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Stores the last record if the output does not end with a blank line. If it does, there is
    // nothing left to store and the call does no harm.
    flush();
    return recs;
}

// Programming-interface names of `lspci -v -nn`: "... (prog-if 30 [XHCI])".
std::map<std::string, std::string> lspci_prog_if_names(const std::string& out) {
    std::map<std::string, std::string> names;
    for (const auto& line : lines_of(out)) {
        // The first line of a function starts at the margin with its slot. The indented lines
        // below it are details, and their text could be mistaken for what is searched here.
        if (line.empty() || line[0] == '\t' || line[0] == ' ') continue;
        size_t p = line.rfind("(prog-if ");
        if (p == std::string::npos) continue;
        size_t open = line.find(" [", p);
        size_t close = line.rfind("])");
        // An interface without a name has no brackets after its number. Its slot then stays out of
        // the map, which tells the comparison to use the class name instead.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // The two characters " [" are skipped, so "(prog-if 30 [XHCI])" gives "XHCI". The key is
        // the text before the first blank, the same slot that the -vmm records carry.
        names[line.substr(0, line.find(' '))] = line.substr(open + 2, close - open - 2);
    }
    return names;
}

struct Function {
    uint16_t vendor = 0, device = 0, sub_vendor = 0, sub_device = 0;
    // Laid out as pci_class takes it: base class, subclass and interface from the high byte down.
    // The field order matters, since these structs are filled by position further down.
    uint32_t class_code = 0;
};

// Compares our names with lspci's for every record it printed. Returns the
// differences, one a line.
std::vector<std::string> compare_with_lspci(const hw::Ids& ids, const std::map<std::string, Function>& functions,
                                            const std::string& vmm, const std::string& verbose) {
    std::vector<std::string> diffs;
    auto recs = lspci_records(vmm);
    auto prog_ifs = lspci_prog_if_names(verbose);
    auto check = [&](const std::string& slot, const char* what, const std::string& ours, const std::string& theirs) {
        // Differences are collected and not reported at once, so the tests can give their number
        // and show just the first few.
        if (ours != theirs) diffs.push_back(slot + " " + what + ": ours \"" + ours + "\", lspci \"" + theirs + "\"");
    };
    for (const auto& [slot, f] : functions) {
        auto it = recs.find(slot);
        if (it == recs.end()) {
            // A slot that lspci left out counts as a difference; skipping it would let a dump that
            // lspci could not read pass as a match.
            diffs.push_back(slot + ": not printed by lspci");
            continue;
        }
        // A non-const reference is needed because a field that lspci did not print is read with
        // [], which adds it as an empty string. That in turn counts as having no name.
        auto& r = it->second;
        check(slot, "Vendor", ids.pci_vendor(f.vendor), lspci_name(r["Vendor"]));
        check(slot, "Device", ids.pci_device(f.vendor, f.device), lspci_name(r["Device"]));
        // Has to be tested with count, as [] would create the field. Functions for which lspci
        // prints no subsystem are not compared on it.
        if (r.count("SVendor")) {
            check(slot, "SVendor", ids.pci_vendor(f.sub_vendor), lspci_name(r["SVendor"]));
            std::string theirs = lspci_name(r["SDevice"]);
            std::string ours = ids.pci_subsystem(f.sub_vendor, f.sub_device, f.vendor, f.device);
            // Where the list has no name, lspci prints a stand-in ("Device")
            // or, for a subsystem with the function's own ids, the device's
            // name; ours is then the subsystem vendor's name.
            bool own_ids = f.sub_vendor == f.vendor && f.sub_device == f.device;
            // An example: for 1111:0001 with subsystem 1111:0001 and no line for that pair, lspci
            // shows the device name, but ours gives the vendor's. Expecting the vendor name is
            // then right. If ours equals the device name, the names already agree and theirs is
            // left alone.
            if (theirs.empty() || (own_ids && theirs == lspci_name(r["Device"]) && ours != theirs))
                theirs = ids.pci_vendor(f.sub_vendor);
            check(slot, "SDevice", ours, theirs);
        }
        std::string cls = lspci_name(r["Class"]);
        auto pi = prog_ifs.find(slot);
        // The interface name counts only for a nonzero interface. For 0x060400 lspci may name
        // interface 00, but pci_class answers with the subclass, so the class field is the one to
        // compare with.
        if ((f.class_code & 0xff) != 0 && pi != prog_ifs.end()) cls = pi->second;
        check(slot, "Class", ids.pci_class(f.class_code), cls);
    }
    return diffs;
}

std::string join_first(const std::vector<std::string>& v, size_t n) {
    // n may exceed the number of entries; min keeps the end iterator inside the vector. The cast
    // gives the signed offset that iterators take.
    std::vector<std::string> head(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
    return util::join(head, "\n");
}

// Codes picked from the list by shape: every n-th device and subsystem line
// with the vendor and device above it, every class code, and codes the list
// lacks.
std::vector<Function> codes_from_list(const std::string& text) {
    std::vector<Function> devices, subsystems;
    std::vector<uint32_t> classes;
    std::set<uint32_t> vendors;
    std::map<uint32_t, std::set<uint32_t>> devices_of;
    // The parents of the line being read: v and d for the vendor list, c and s for the class
    // block. They keep their value from line to line, as a deeper line does not repeat them.
    uint32_t v = 0, d = 0, c = 0, s = 0;
    bool in_classes = false;
    for (const auto& line : lines_of(text)) {
        if (line.empty() || line[0] == '#') continue;
        size_t depth = line.find_first_not_of('\t');
        if (depth == std::string::npos) continue;
        if (depth == 0) {
            // Decided anew at each line without a TAB, because subclasses and devices have the
            // same indent and can be told apart only by the block they are in.
            in_classes = line.compare(0, 2, "C ") == 0;
            if (in_classes) {
                c = util::parse_hex(line.substr(2, 2));
                classes.push_back(c << 16 | 0xee00);  // a subclass the list lacks
            } else {
                v = util::parse_hex(line.substr(0, 4));
                vendors.insert(v);
            }
        } else if (in_classes && depth == 1) {
            s = util::parse_hex(line.substr(1, 2));
            classes.push_back(c << 16 | s << 8);
            // The subclass code above ends in interface 00, so together they test both ways in
            // which a subclass answers: for interface 00, and for an interface without a name.
            classes.push_back(c << 16 | s << 8 | 0xee);  // an interface the list lacks
        } else if (in_classes && depth == 2) {
            classes.push_back(c << 16 | s << 8 | util::parse_hex(line.substr(2, 2)));
        } else if (depth == 1) {
            d = util::parse_hex(line.substr(1, 4));
            // Kept for the whole list, not just for the sampled lines, since the made-up device id
            // below must be missing from all the vendor's devices.
            devices_of[v].insert(d);
            // Plain device lines get no subsystem ids, and the class code is filled in at the end.
            devices.push_back({static_cast<uint16_t>(v), static_cast<uint16_t>(d), 0, 0, 0});
        } else if (depth == 2) {
            // The struct wants the function's ids first, so v and d from the lines above come
            // before the pair that this line names.
            subsystems.push_back({static_cast<uint16_t>(v), static_cast<uint16_t>(d),
                                  static_cast<uint16_t>(util::parse_hex(line.substr(2, 4))),
                                  static_cast<uint16_t>(util::parse_hex(line.substr(7, 4))), 0});
        }
    }
    std::vector<Function> out;
    // The steps below take an element from the middle of devices and a remainder by the number of
    // classes, so neither may be empty. An empty result makes the caller's check on the number of
    // codes fail.
    if (devices.empty() || subsystems.empty() || classes.empty()) return out;
    // The step keeps the sample to at most 150 spread over the whole list: 15000 devices give a
    // step of 101 and 149 picks, while fewer than 150 give a step of 1 and are all taken.
    for (size_t i = 0; i < devices.size(); i += devices.size() / 150 + 1) out.push_back(devices[i]);
    for (size_t i = 0; i < subsystems.size(); i += subsystems.size() / 150 + 1) out.push_back(subsystems[i]);
    // Made-up codes: a vendor and a device the list lacks, a subsystem
    // pair it lacks under a known device and vendor.
    uint32_t unknown_vendor = 0x0002;
    while (vendors.count(unknown_vendor)) ++unknown_vendor;
    uint32_t unknown_device = 0x0000;
    // Refers into devices, not into out, so it stays valid while out grows.
    const Function& known = devices[devices.size() / 2];
    while (devices_of[known.vendor].count(unknown_device)) ++unknown_device;
    out.push_back({static_cast<uint16_t>(unknown_vendor), 0x0001, 0, 0, 0});
    out.push_back({known.vendor, static_cast<uint16_t>(unknown_device), 0, 0, 0});
    // Flipping bits gives a subsystem id that differs from the device's own, so lspci cannot use
    // the device name in its place. As the subsystem vendor is known, its name is what ours falls
    // back to.
    out.push_back({known.vendor, known.device, known.vendor, static_cast<uint16_t>(known.device ^ 0x5a5a), 0});
    // Here the subsystem vendor is unknown too, so the fallback ends in an empty name.
    out.push_back({known.vendor, known.device, static_cast<uint16_t>(unknown_vendor), 0x0001, 0});
    classes.push_back(0x500000);  // a base class nobody knows
    classes.push_back(0xee0000);
    // Each class code goes to some function; cycle through them until every
    // code and every function has had one.
    size_t n = std::max(out.size(), classes.size());
    for (size_t i = out.size(); i < n; ++i) out.push_back(out[i % out.size()]);
    // Since n is at least the number of class codes, each code is used. With more functions than
    // codes, the codes start again from the first.
    for (size_t i = 0; i < n; ++i) out[i].class_code = classes[i % classes.size()];
    return out;
}

// Config space of one header-type-0 function in `lspci -x` form.
std::string dump_entry(const std::string& slot, const Function& f) {
    // Bytes that are not set stay zero. That includes the header type at 0x0e, which tells lspci
    // to look for the subsystem ids at 0x2c and 0x2e.
    uint8_t cs[64] = {};
    // Config space is little-endian, low byte first: vendor 0x1234 is stored as 34 12.
    cs[0x00] = f.vendor & 0xff;
    cs[0x01] = f.vendor >> 8;
    cs[0x02] = f.device & 0xff;
    cs[0x03] = f.device >> 8;
    // The class code takes three bytes from the interface upwards, so 0x0c0330 becomes 30 03 0c at
    // 0x09 to 0x0b. The byte at 0x08 is the revision and not part of it.
    cs[0x09] = f.class_code & 0xff;
    cs[0x0a] = f.class_code >> 8 & 0xff;
    cs[0x0b] = f.class_code >> 16 & 0xff;
    cs[0x2c] = f.sub_vendor & 0xff;
    cs[0x2d] = f.sub_vendor >> 8;
    cs[0x2e] = f.sub_device & 0xff;
    cs[0x2f] = f.sub_device >> 8;
    // lspci -F recognises a function by a line that starts with its slot. The text after the slot
    // is just filler.
    std::string out = slot + " Made-up function\n";
    for (int row = 0; row < 64; row += 16) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x:", row);
        out += buf;
        for (int i = 0; i < 16; ++i) {
            // Each piece is a blank and two digits, which fits the 8-byte buffer with its end
            // mark, as does the row label.
            std::snprintf(buf, sizeof buf, " %02x", cs[row + i]);
            out += buf;
        }
        out += "\n";
    }
    // The blank line ends this function, so the entries can be put one after another into one
    // dump.
    return out + "\n";
}

TEST(IdsAgainstLspci, NamesOfCodesFromTheList) {
    // Uses the shared instance and not a fresh database below a test root, so the list installed
    // on this machine is tested.
    const hw::Ids& ids = hw::Ids::instance();
    if (ids.pci_ids_path().empty()) GTEST_SKIP() << "no pci.ids installed";
    if (::access(LSPCI, X_OK) != 0) GTEST_SKIP() << "lspci not installed";
    std::vector<Function> codes = codes_from_list(util::read_file_raw(ids.pci_ids_path()));
    // Guards against a list that was read badly: too few codes would make the comparison look
    // better than it is.
    ASSERT_GT(codes.size(), 300u);
    // A slot has 256 buses of 32 devices, and just function 0 is used, so at most 8192 codes get a
    // slot of their own. Beyond that the bus number would no longer fit in two digits.
    ASSERT_LT(codes.size(), 256u * 32u);

    TempTree t;
    std::string dump;
    std::map<std::string, Function> functions;
    for (size_t i = 0; i < codes.size(); ++i) {
        // The index is spread over bus and device number: code 33 gets 33 / 32 = 1 and 33 % 32 =
        // 1, which is slot "01:01.0". The text must match lspci's own form, because the records
        // are looked up by it.
        std::string slot = hex(static_cast<uint32_t>(i / 32), 2) + ":" + hex(static_cast<uint32_t>(i % 32), 2) + ".0";
        functions[slot] = codes[i];
        dump += dump_entry(slot, codes[i]);
    }
    t.write("dump", dump);
    std::string file = t.path() + "/dump";
    // lspci is pointed at the same list file that the database has read, so a difference comes
    // from reading and not from two versions of the list. Two runs are needed since the -vmm form
    // has no interface names.
    auto vmm = testing_support::run({LSPCI, "-F", file, "-i", ids.pci_ids_path(), "-vmm", "-nn"});
    auto verbose = testing_support::run({LSPCI, "-F", file, "-i", ids.pci_ids_path(), "-v", "-nn"});
    ASSERT_EQ(vmm.status, 0) << vmm.err;
    ASSERT_EQ(verbose.status, 0) << verbose.err;

    auto diffs = compare_with_lspci(ids, functions, vmm.out, verbose.out);
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences, the first:\n" << join_first(diffs, 20);
}

TEST(IdsAgainstLspci, NamesOfThisMachinesFunctions) {
    const hw::Ids& ids = hw::Ids::instance();
    if (ids.pci_ids_path().empty()) GTEST_SKIP() << "no pci.ids installed";
    if (::access(LSPCI, X_OK) != 0) GTEST_SKIP() << "lspci not installed";
    // -D prints the PCI domain with each slot. Both runs need it, or the slots of the two outputs
    // would not match.
    auto vmm = testing_support::run({LSPCI, "-D", "-i", ids.pci_ids_path(), "-vmm", "-nn"});
    auto verbose = testing_support::run({LSPCI, "-D", "-i", ids.pci_ids_path(), "-v", "-nn"});
    // A machine or container without a PCI bus is no failure, so the test is skipped and not
    // failed.
    if (vmm.status != 0 || vmm.out.empty()) GTEST_SKIP() << "lspci lists no functions here";

    std::map<std::string, Function> functions;
    // The numbers themselves are taken from lspci's output, so this compares just the names. A
    // field that was not printed reads as an empty string and gives id 0.
    for (auto& [slot, r] : lspci_records(vmm.out)) {
        Function f;
        f.vendor = static_cast<uint16_t>(lspci_code(r["Vendor"]));
        f.device = static_cast<uint16_t>(lspci_code(r["Device"]));
        f.sub_vendor = static_cast<uint16_t>(lspci_code(r["SVendor"]));
        f.sub_device = static_cast<uint16_t>(lspci_code(r["SDevice"]));
        // The Class field holds base class and subclass, and the interface comes in a field of its
        // own: [0c03] and 30 join to 0x0c0330.
        f.class_code = lspci_code(r["Class"]) << 8 | util::parse_hex(r["ProgIf"]);
        functions[slot] = f;
    }
    // There may be output that holds no record with a slot. Comparing nothing would pass, so this
    // is reported as skipped.
    if (functions.empty()) GTEST_SKIP() << "lspci lists no functions here";
    auto diffs = compare_with_lspci(ids, functions, vmm.out, verbose.out);
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences, the first:\n" << join_first(diffs, 20);
}

// ---- the real usb.ids ---------------------------------------------------------------

TEST(IdsRealLists, UsbNamesThatNeverChange) {
    // Again the shared instance, so this depends on the usb.ids of the machine. The names asked
    // for are ones that newer lists are expected to keep.
    const hw::Ids& ids = hw::Ids::instance();
    if (ids.usb_ids_path().empty()) GTEST_SKIP() << "no usb.ids installed";
    EXPECT_EQ(ids.usb_vendor(0x1d6b), "Linux Foundation");
    EXPECT_EQ(ids.usb_device(0x1d6b, 0x0002), "2.0 root hub");
    EXPECT_EQ(ids.usb_device(0x1d6b, 0x0003), "3.0 root hub");
    // The class block at the end of the list does not leak into the vendors.
    EXPECT_EQ(ids.usb_class(0x09), "Hub");
    // An empty answer shows that a code outside the built-in table is not looked up in the
    // installed list.
    EXPECT_EQ(ids.usb_class(0x13), "");
}

}  // namespace
