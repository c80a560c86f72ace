/*
 * Checks the hardware tree from its building blocks up to a whole collection: nodes, sections and
 * rows first, then the helpers that turn one sysfs attribute into a row, then the driver that runs
 * the collectors. Tests that read system files lay them out in a TempTree and point the code at it
 * with a ScopedRoot. The driver is fed small fake collectors through hw::seam::collect_with, so
 * failures can be staged at a chosen place. Language, number format and RootData are shared by the
 * whole process, so the fixture sets them before each test. Two tests need root and are skipped
 * otherwise.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "hw/hardware.h"
#include "hw/hardware_seam.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "test_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// Puts the process-wide state into a known form. Expected texts such as "Yes" and "could not be
// read" are English, so the language has to be fixed before a test body runs.
class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        I18n::instance().set_language("en");
        util::set_number_format(".", ",");
        // RootData outlives a collection, and once it is available the privileged step is left
        // out. Without this reset, and the one in TearDown, a test that fills it would change the
        // call counts of a later one.
        hw::RootData::instance() = hw::RootData{};
    }
    void TearDown() override { hw::RootData::instance() = hw::RootData{}; }
};

std::vector<std::string> child_ids(const hw::Node& n) {
    std::vector<std::string> ids;
    for (const auto& c : n.children) ids.push_back(c->id);
    return ids;
}

// ---- tree -----------------------------------------------------------------------

TEST_F(HardwareTest, SectionIsFoundByExactTitle) {
    hw::Node n;
    // Looking up a title that does not exist yet creates the section, and a second lookup returns
    // the same one. Case and trailing blanks count, so three sections result. The reference a is
    // not used again once more sections have been added.
    hw::Section& a = n.section("Identity");
    a.add("k", "v");
    EXPECT_EQ(&n.section("Identity"), &n.sections[0]);
    n.section("identity");
    n.section("Identity ");
    ASSERT_EQ(n.sections.size(), 3u);
    EXPECT_EQ(n.sections[0].items.size(), 1u);
    EXPECT_EQ(n.sections[1].title, "identity");
    EXPECT_EQ(n.sections[2].title, "Identity ");
    EXPECT_EQ(&n.section("Identity "), &n.sections[2]);
}

TEST_F(HardwareTest, RowsByKind) {
    hw::Section s;
    // add drops a row whose value is empty, so collectors can pass on whatever they read without a
    // check. add_always keeps such a row, and add_locked makes one with an empty value, its second
    // argument as the note and needs_root set.
    s.add("dropped", "", "note");
    EXPECT_TRUE(s.empty());
    s.add("Model", "X1", "model");
    s.add_always("Empty", "", "");
    s.add_locked("Serial", "product_serial");
    ASSERT_EQ(s.items.size(), 3u);
    const hw::Item& a = s.items[0];
    EXPECT_EQ(a.name + "|" + a.value + "|" + a.note, "Model|X1|model");
    EXPECT_FALSE(a.needs_root);
    EXPECT_EQ(s.items[1].name, "Empty");
    EXPECT_EQ(s.items[1].value, "");
    EXPECT_FALSE(s.items[1].needs_root);
    EXPECT_EQ(s.items[2].value, "");
    EXPECT_EQ(s.items[2].note, "product_serial");
    EXPECT_TRUE(s.items[2].needs_root);
    EXPECT_FALSE(s.empty());
}

TEST_F(HardwareTest, AddChildAppendsAnEmptyNodeWhoseAddressStays) {
    hw::Node root;
    hw::Node& first = root.add_child("a", "A", "\xF0\x9F\x92\xBD");
    EXPECT_EQ(first.id, "a");
    EXPECT_EQ(first.title, "A");
    EXPECT_EQ(first.icon, "\xF0\x9F\x92\xBD");
    EXPECT_TRUE(first.summary.empty());
    EXPECT_TRUE(first.sections.empty() && first.children.empty() && first.disks.empty() && first.usb.empty());
    first.section("S").add("k", "v");
    // Enough children to make the list grow many times. Collectors keep the reference from
    // add_child while more nodes arrive, so a node must not move; the list holds pointers, and
    // only those are moved.
    for (int i = 0; i < 500; ++i) root.add_child("n" + std::to_string(i), "N", "");
    EXPECT_EQ(root.children.front().get(), &first);
    EXPECT_EQ(root.find("a"), &first);
    EXPECT_EQ(first.sections[0].items[0].value, "v");
    EXPECT_EQ(root.children.back()->id, "n499");
}

TEST_F(HardwareTest, FindSearchesInPreOrder) {
    hw::Node root;
    root.id = "root";
    hw::Node& a = root.add_child("a", "A", "");
    hw::Node& deep = a.add_child("dup", "first in pre-order", "");
    hw::Node& b = root.add_child("b", "B", "");
    b.add_child("dup", "later", "");
    // The visiting order is now root, a, dup, x, leaf, b, dup. A search from root meets the dup
    // under a first, while one from b sees only its own subtree and finds the later one. The node
    // searched from is itself a candidate.
    a.add_child("x", "X", "").add_child("leaf", "Leaf", "");

    EXPECT_EQ(root.find("root"), &root);
    EXPECT_EQ(root.find("dup"), &deep);
    EXPECT_EQ(root.find("leaf")->title, "Leaf");
    EXPECT_EQ(b.find("dup")->title, "later");
    EXPECT_EQ(root.find("missing"), nullptr);
    EXPECT_EQ(root.find(""), nullptr);
    EXPECT_EQ(root.find("du"), nullptr);
    const hw::Node& croot = root;
    EXPECT_EQ(croot.find("b"), &b);
}

TEST_F(HardwareTest, MatchesTitleSummarySectionsAndRowsOnly) {
    hw::Node n;
    n.id = "storage.nvme0n1";
    n.title = "NVMe disk";
    n.summary = "Samsung 980";
    n.icon = "icon";
    hw::Section& s = n.section("Health");
    // The literal is split before the C because a hex escape takes in every hex digit that
    // follows: "\xB0C" would be read as one oversized escape.
    s.add("Temperature", "41 \xC2\xB0" "C", "hwmon/temp1_input");
    n.section("Empty section title");
    n.add_child("child", "Hidden child", "").section("S").add("k", "childvalue");

    hw::Node bare;
    bare.title = "";

    struct Case {
        const hw::Node* node;
        const char* needle;
        bool hit;
    };
    const std::vector<Case> cases = {
        {&bare, "", true},           // an empty needle matches any node
        {&n, "", true},
        {&n, "nvme", true},          // ASCII is compared lower-cased
        {&n, "samsung", true},       // summary
        {&n, "health", true},        // section title
        {&n, "empty section", true}, // a section without rows still counts
        {&n, "temperature", true},   // row name
        {&n, "41 \xC2\xB0" "c", true},  // row value
        {&n, "hwmon", false},        // notes are not searched
        {&n, "storage.", false},     // nor the id
        {&n, "icon", false},         // nor the icon
        {&n, "childvalue", false},   // nor the children
        {&n, "NVMe", false},         // the needle comes already lowered
        {&bare, "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.node->matches(c.needle), c.hit) << c.needle;

    // util::lower only changes ASCII: other letters match in their own case.
    hw::Node cyr;
    cyr.title = "\xD0\x9F\xD0\xB0\xD0\xBC\xD1\x8F\xD1\x82\xD1\x8C";  // Память
    EXPECT_TRUE(cyr.matches("\xD0\x9F\xD0\xB0\xD0\xBC"));
    EXPECT_FALSE(cyr.matches("\xD0\xBF\xD0\xB0\xD0\xBC"));  // памя…: lower-case П
}

TEST_F(HardwareTest, MakeTreeValidUtf8RepairsEveryText) {
    // FF can't occur in UTF-8 at all, and C3 is a lead byte with nothing after it, so both a bad
    // byte inside the text and a cut-off end are covered. The assertion below makes sure the
    // repair changes something, or the later comparisons would prove nothing.
    const std::string BAD = "ab\xFF\xC3";
    const std::string FIXED = util::valid_utf8(BAD);
    ASSERT_NE(FIXED, BAD);
    hw::Node root;
    hw::Node& n = root.add_child("usb", BAD, "");
    n.summary = BAD;
    n.section(BAD).add(BAD, BAD, BAD);
    hw::DiskVisual d;
    d.device = "sda";
    d.model = BAD;
    d.partitions.push_back({"sda1", BAD, BAD, 1, 0, false});
    n.disks.push_back(d);
    hw::UsbControllerVisual c;
    c.name = BAD;
    c.vendor = BAD;
    hw::UsbBusVisual bus;
    bus.gen = BAD;
    hw::UsbDeviceVisual dev;
    dev.name = BAD;
    dev.vendor = BAD;
    dev.cls = BAD;
    bus.devices.push_back(dev);
    c.buses.push_back(bus);
    n.usb.push_back(c);
    // An id can contain text from the system as well, so it has to be repaired along with the
    // titles. This node also sits two levels below root, which shows that the repair goes down the
    // whole tree.
    n.add_child("net." + BAD, BAD, "");

    hw::make_tree_valid_utf8(root);
    const hw::Item& it = n.sections[0].items[0];
    for (const std::string* s : std::initializer_list<const std::string*>{&n.title, &n.summary, &n.sections[0].title, &it.name, &it.value, &it.note,
                                 &n.disks[0].model, &n.disks[0].partitions[0].mountpoint,
                                 &n.disks[0].partitions[0].fstype, &n.usb[0].name, &n.usb[0].vendor,
                                 &n.usb[0].buses[0].gen, &n.usb[0].buses[0].devices[0].name,
                                 &n.usb[0].buses[0].devices[0].vendor, &n.usb[0].buses[0].devices[0].cls,
                                 &n.children[0]->title})
        EXPECT_EQ(*s, FIXED);
    EXPECT_EQ(n.children[0]->id, "net." + FIXED);
    EXPECT_EQ(n.disks[0].device, "sda");
}

// ---- row helpers ----------------------------------------------------------------------

TEST_F(HardwareTest, RowHelpersReadOneAttribute) {
    // One attribute file and the row expected from it. content and value both use nullptr for
    // absence: a missing file is a different case from an empty one, although neither may leave a
    // row.
    struct Case {
        const char* what;
        std::function<void(hw::Section&, const std::string& dir)> add;
        const char* content;  // nullptr: the file does not exist
        const char* value;    // nullptr: no row
    };
    // Expected values come from the same formatters the helpers are checked against. They are kept
    // in named strings because the cases store only c_str() pointers, which must stay valid until
    // the loop ends.
    const std::string khz = util::fmt_khz(2400000);
    const std::string kib4 = util::fmt_bytes(4096);
    const std::string zero = util::fmt_bytes(0);
    auto text = [](hw::Section& s, const std::string& d) { hw::add_sysfs(s, "Label", d, "attr"); };
    // The flag is judged as trimmed text, not as a number: " 0 \n" gives No, but "00" gives Yes
    // although its numeric value is 0. An empty file says nothing and gives no row.
    auto flag = [](hw::Section& s, const std::string& d) { hw::add_sysfs_bool(s, "Label", d, "attr"); };
    // A frequency of 0 counts as unknown and gives no row, unlike a size of 0 below, which is a
    // real answer and is shown.
    auto freq = [](hw::Section& s, const std::string& d) { hw::add_sysfs_khz(s, "Label", d, "attr"); };
    // The file counts in units of the last argument: "4" with 1024 gives 4096 bytes, the value
    // behind kib4.
    auto bytes = [](hw::Section& s, const std::string& d) { hw::add_sysfs_bytes(s, "Label", d, "attr", 1024); };
    const std::vector<Case> cases = {
        {"text, trimmed", text, "  performance \n", "performance"},
        {"text, empty file", text, "\n", nullptr},
        {"text, missing file", text, nullptr, nullptr},
        {"bool 1", flag, "1\n", "Yes"},
        {"bool 2", flag, "2", "Yes"},
        {"bool Y", flag, "Y\n", "Yes"},
        {"bool 00", flag, "00\n", "Yes"},
        {"bool 0", flag, "0\n", "No"},
        {"bool 0 with blanks", flag, " 0 \n", "No"},
        {"bool empty", flag, "", nullptr},
        {"bool missing", flag, nullptr, nullptr},
        {"khz", freq, "2400000\n", khz.c_str()},
        {"khz 0", freq, "0\n", nullptr},
        {"khz no number", freq, "unknown\n", nullptr},
        {"khz missing", freq, nullptr, nullptr},
        {"bytes times multiplier", bytes, "4\n", kib4.c_str()},
        {"bytes 0 still gives a row", bytes, "0\n", zero.c_str()},
        {"bytes empty", bytes, "", nullptr},
    };
    for (const Case& c : cases) {
        TempTree t;
        if (c.content) t.write("sys/dev/attr", c.content);
        else t.mkdir("sys/dev");
        // From here "/sys/dev" is looked up inside the temporary tree. root is declared after t
        // and so is destroyed before it, which keeps the redirection from outliving the directory.
        ScopedRoot root(t.path());
        hw::Section s;
        c.add(s, "/sys/dev");
        if (!c.value) {
            EXPECT_TRUE(s.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(s.items.size(), 1u) << c.what;
        EXPECT_EQ(s.items[0].name, "Label") << c.what;
        EXPECT_EQ(s.items[0].value, c.value) << c.what;
        EXPECT_EQ(s.items[0].note, "attr") << c.what;
        EXPECT_FALSE(s.items[0].needs_root) << c.what;
    }
    EXPECT_EQ(hw::yesno(true), "Yes");
    EXPECT_EQ(hw::yesno(false), "No");
}

// ---- collection driver ------------------------------------------------------------------

void add_partial_usb(hw::Node& root) {
    root.add_child("usb", "USB", "").section("S").add("k", "v");
    throw std::runtime_error("descriptor went away");
}
void add_nothing(hw::Node&) {}
void add_net(hw::Node& root) { root.add_child("network", "Network", ""); }
// An int is no std::exception, so the driver has to catch everything, not just the standard types.
void throw_int(hw::Node&) { throw 42; }
// Neither text is valid UTF-8: FF is no legal byte, and C0 80 is an overlong form of the zero
// byte. The driver is expected to repair them before it returns the tree.
void add_bad_text(hw::Node& root) {
    hw::Node& n = root.add_child("system", "Board \xFF", "");
    n.section("S").add("Vendor", "ACME\xC0\x80");
}

// Counts across tests, since other collections may run count_privileged too; a test that checks
// the number sets it to 0 first.
int g_privileged_calls = 0;
// Leaves RootData.available false, so the next collection run as root has to try again.
void count_privileged(hw::RootData&) { ++g_privileged_calls; }
void privileged_succeeds(hw::RootData& rd) {
    ++g_privileged_calls;
    rd.product_serial = "S1";
    rd.available = true;
}
void privileged_throws(hw::RootData&) {
    ++g_privileged_calls;
    throw std::bad_alloc();
}

// Checks the complete form of the node that stands in for a failed collector. An ASSERT that fails
// here leaves only this helper, and the calling test goes on.
void expect_error_node(const hw::Node& n, const std::string& name) {
    EXPECT_EQ(n.id, "error." + name);
    EXPECT_EQ(n.title, name);
    EXPECT_EQ(n.icon, "\xE2\x9A\xA0");
    ASSERT_EQ(n.sections.size(), 1u);
    EXPECT_EQ(n.sections[0].title, "Error");
    ASSERT_EQ(n.sections[0].items.size(), 1u);
    const hw::Item& it = n.sections[0].items[0];
    EXPECT_EQ(it.name, "Status");
    EXPECT_EQ(it.value, "could not be read");
    EXPECT_EQ(it.note, "");
    EXPECT_FALSE(it.needs_root);
    EXPECT_TRUE(n.children.empty());
}

TEST_F(HardwareTest, FailingCollectorBecomesAnErrorNodeAfterItsPartialNode) {
    // usb leaves its partial node and then gets an error node right behind it. power throws before
    // adding anything, so only error.power appears. pci and os succeed without a node and leave no
    // trace, and a failure does not keep the later entries from running.
    const hw::seam::Entry entries[] = {
        {"system", add_bad_text}, {"pci", add_nothing}, {"usb", add_partial_usb},
        {"network", add_net},     {"power", throw_int}, {"os", add_nothing},
    };
    auto root = hw::seam::collect_with(entries, std::size(entries), count_privileged);

    EXPECT_EQ(root->id, "root");
    EXPECT_EQ(root->title, "Computer");
    EXPECT_EQ(root->icon, "\xF0\x9F\x96\xA5");
    EXPECT_TRUE(root->summary.empty());
    EXPECT_TRUE(root->sections.empty());
    EXPECT_EQ(child_ids(*root),
              (std::vector<std::string>{"system", "usb", "error.usb", "network", "error.power"}));
    EXPECT_EQ(root->children[1]->sections[0].items[0].value, "v");
    expect_error_node(*root->children[2], "usb");
    expect_error_node(*root->children[4], "power");

    // Text from the system is valid UTF-8 once the tree is handed over.
    const hw::Node& sys = *root->children[0];
    EXPECT_TRUE(g_utf8_validate(sys.title.c_str(), -1, nullptr));
    EXPECT_TRUE(g_utf8_validate(sys.sections[0].items[0].value.c_str(), -1, nullptr));
    EXPECT_EQ(sys.title, util::valid_utf8("Board \xFF"));
}

// The counter shows when the step runs: two tries without success give 2, the one that throws
// makes 3, and the successful one 4. The last collection finds the data available and adds
// nothing.
TEST_F(HardwareTest, PrivilegedStepRunsAsRootUntilTheDataIsAvailable) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const hw::seam::Entry entries[] = {{"network", add_net}};
    g_privileged_calls = 0;

    // Unavailable: every collection tries again.
    hw::seam::collect_with(entries, 1, count_privileged);
    hw::seam::collect_with(entries, 1, count_privileged);
    EXPECT_EQ(g_privileged_calls, 2);

    // A failure there stops nothing: the collectors still run.
    auto root = hw::seam::collect_with(entries, 1, privileged_throws);
    EXPECT_EQ(g_privileged_calls, 3);
    EXPECT_EQ(child_ids(*root), std::vector<std::string>{"network"});

    // Once available, later collections leave it alone.
    hw::seam::collect_with(entries, 1, privileged_succeeds);
    hw::seam::collect_with(entries, 1, privileged_succeeds);
    EXPECT_EQ(g_privileged_calls, 4);
    EXPECT_EQ(hw::RootData::instance().product_serial, "S1");
}

// Uses the real collectors and the real privileged step on a made-up DMI directory. The files end
// in a line feed that must not reach the stored serials.
TEST_F(HardwareTest, CollectAllAsRootReadsTheProtectedValues) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempTree t;
    t.write("sys/class/dmi/id/product_serial", "PF1234\n");
    t.write("sys/class/dmi/id/board_serial", "BS-77\n");
    ScopedRoot root(t.path());
    auto tree = hw::collect_all();
    EXPECT_TRUE(hw::RootData::instance().available);
    EXPECT_EQ(hw::RootData::instance().product_serial, "PF1234");
    EXPECT_EQ(hw::RootData::instance().board_serial, "BS-77");
}

// On a system without any files a collector may leave out its node but must not fail, so the test
// checks the order of the nodes that exist and does not ask for all twelve.
TEST_F(HardwareTest, CollectAllKeepsTheFixedOrderOnAnEmptySystem) {
    TempTree t;
    t.mkdir("sys");
    ScopedRoot root(t.path());
    auto tree = hw::collect_all();
    const std::vector<std::string> order = {"system", "cpu",     "memory",  "graphics", "storage", "pci",
                                            "usb",    "network", "sensors", "power",    "input",   "os"};
    // pos only moves forward. If "cpu" were followed by "system", the search would start at 1,
    // miss it and run to 12, the size of the list, and the check would fail.
    size_t pos = 0;
    for (const std::string& id : child_ids(*tree)) {
        EXPECT_FALSE(util::starts_with(id, "error.")) << id;
        while (pos < order.size() && order[pos] != id) ++pos;
        EXPECT_LT(pos, order.size()) << id << " is out of order or unknown";
    }
}

// ---- Snap probes --------------------------------------------------------------------------

TEST_F(HardwareTest, SnapProbes) {
    // Each permission is judged by something it makes visible: an entry in sys/block for
    // hardware-observe, the host's os-release for system-observe and run/mount/utab for
    // mount-observe. The missing ones are listed in that order.
    struct Case {
        const char* what;
        const char* snap_name;
        bool block, os_release, utab;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {"outside a snap", nullptr, false, false, false, {}},
        {"empty SNAP_NAME is outside", "", false, false, false, {}},
        {"nothing granted", "kestrova", false, false, false, {"hardware-observe", "system-observe", "mount-observe"}},
        {"block devices visible", "kestrova", true, false, false, {"system-observe", "mount-observe"}},
        {"only mounts missing", "kestrova", true, true, false, {"mount-observe"}},
        {"everything granted", "kestrova", true, true, true, {}},
    };
    for (const Case& c : cases) {
        TempTree t;
        // Present in every case, so an empty directory has to count as "not granted"; that the
        // directory exists proves nothing. For utab, by contrast, an empty file is enough.
        t.mkdir("sys/block");
        if (c.block) t.mkdir("sys/block/vda");
        if (c.os_release) t.write("var/lib/snapd/hostfs/etc/os-release", "ID=debian\n");
        if (c.utab) t.write("run/mount/utab", "");
        ScopedRoot root(t.path());
        ScopedEnv env("SNAP_NAME", c.snap_name);
        EXPECT_EQ(hw::missing_snap_permissions(), c.missing) << c.what;
        const bool inside = c.snap_name && *c.snap_name;
        // The hint depends only on being inside a Snap, not on what is granted: it also comes back
        // in the case where nothing is missing. Whether to show it is up to the caller.
        EXPECT_EQ(hw::snap_permission_hint("hardware-observe"),
                  inside ? "The Snap is missing a permission for this. Run once in a terminal: "
                           "sudo snap connect kestrova:hardware-observe"
                         : "")
            << c.what;
    }
}

}  // namespace
