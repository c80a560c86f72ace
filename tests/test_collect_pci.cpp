/*
 * Checks hw::collect_pci, which adds one "pci" node with a child for each function found under
 * sys/bus/pci/devices. Most tests collect from a prepared machine tree or a small temporary one
 * and compare titles, rows, notes and order. Expected names are looked up in the same identifier
 * database that the collector uses, so they do not depend on the edition of the list. The last
 * test collects the real machine and parses two lspci outputs, one for identities and drivers and
 * one for address regions, to compare them function by function.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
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

// Stands between start and end address in each resource row, with a blank on either side.
const std::string DASH = " \xE2\x80\x93 ";

// The names come from the real identifier lists: the database is loaded
// once, at the real root, before any test points the readers elsewhere.
class PciTest : public ::testing::Test {
protected:
    // Runs before each test, so the first call to instance() happens while the readers still use
    // the real root. Sizes such as "16.0 MiB" need the decimal point set here. No language is set,
    // because the expected labels come from tr() as well.
    void SetUp() override {
        ids = &hw::Ids::instance();
        util::set_number_format(".", ",");
    }
    // Points at the shared instance and is not owned; null until SetUp has run.
    const hw::Ids* ids = nullptr;

    // An empty path means that no identifier list was found. Tests that expect real names skip
    // themselves then; the others do not depend on names.
    bool have_names() const { return !ids->pci_ids_path().empty(); }

    // The root is redirected just while the node is filled. The returned node keeps its children,
    // but pointers and references taken from it are valid only as long as the caller holds it in a
    // variable.
    static hw::Node collect(const std::string& root_dir) {
        ScopedRoot root(root_dir);
        hw::Node n;
        hw::collect_pci(n);
        return n;
    }
    // Gives the first row of that name, or null if the section or the row is missing. Tests use it
    // to reach the note, which rows_of and value_of do not return.
    static const hw::Item* item(const hw::Node& n, const std::string& sec, const std::string& name) {
        if (const hw::Section* s = section_of(n, sec))
            for (const auto& it : s->items)
                if (it.name == name) return &it;
        return nullptr;
    }
};

const char* const MACHINE = "pci/machine";

// Covers a missing device directory and an existing but empty one. Both must leave the root
// without children, so the tree shows no empty PCI branch.
TEST_F(PciTest, NoFunctionsGiveNoNode) {
    TempTree missing;
    TempTree empty;
    empty.mkdir("sys/bus/pci/devices");
    for (const TempTree* t : {&missing, &empty}) {
        hw::Node root = collect(t->path());
        EXPECT_TRUE(root.children.empty());
    }
}

// The same order is expected of the children and of the overview rows. Row names are bare
// addresses, while node ids carry the prefix "pci.".
TEST_F(PciTest, BranchListsEveryFunctionInAddressOrder) {
    hw::Node root = collect(fixture(MACHINE));
    ASSERT_EQ(root.children.size(), 1u);
    const hw::Node& pci = *root.children[0];
    EXPECT_EQ(pci.id, "pci");
    EXPECT_EQ(pci.title, tr("tree.pci"));
    EXPECT_EQ(pci.icon, "\xF0\x9F\x94\x8C");
    EXPECT_EQ(pci.summary, I18n::instance().trf("summary.n_devices", 6));
    const std::vector<std::string> want = {"pci.0000:00:00.0", "pci.0000:00:02.0", "pci.0000:00:14.0",
                                           "pci.0000:00:1c.0", "pci.0000:01:00.0", "pci.0000:02:00.0"};
    EXPECT_EQ(child_ids(pci), want);
    Rows overview = rows_of(pci, tr("sec.overview"));
    // Guards the index in the loop below, where a shorter overview would be read past its end.
    ASSERT_EQ(overview.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ("pci." + overview[i].first, want[i]);
    for (const auto& c : pci.children) {
        EXPECT_EQ(c->icon, "\xE2\x96\xAB");
        std::vector<std::string> titles;
        for (const auto& s : c->sections) titles.push_back(s.title);
        EXPECT_EQ(titles, (std::vector<std::string>{tr("sec.identification"), tr("sec.driver"), tr("sec.link"),
                                                    tr("sec.power"), tr("sec.resources")}))
            << c->id;
    }
    // A single function still uses the counting pattern.
    TempTree one;
    // A vendor file alone is enough for a function to be listed; class, device and the other
    // attributes may be missing.
    one.write("sys/bus/pci/devices/0000:00:00.0/vendor", "0x8086\n");
    EXPECT_EQ(collect(one.path()).children.at(0)->summary, I18n::instance().trf("summary.n_devices", 1));
}

TEST_F(PciTest, FunctionsComeInBusOrder) {
    // Hexadecimal fields compared as numbers: 1f after 02, a wider domain
    // after a narrower one; a name that is no address goes last.
    TempTree t;
    // Written out of order on purpose. The comparison goes by domain, bus, device and function in
    // turn: 0000:00:1f.3 precedes 0000:01:00.0 because bus 0 comes before bus 1, whatever the
    // device number. Domain 10000 follows 0001. The entry "junk" still gets a node.
    for (const char* a : {"0000:00:1f.3", "junk", "10000:00:00.0", "0000:00:02.0", "0001:00:00.0", "0000:01:00.0",
                          "0000:00:02.1"})
        t.write(std::string("sys/bus/pci/devices/") + a + "/vendor", "0x8086\n");
    hw::Node root = collect(t.path());
    EXPECT_EQ(child_ids(*root.children.at(0)),
              (std::vector<std::string>{"pci.0000:00:02.0", "pci.0000:00:02.1", "pci.0000:00:1f.3", "pci.0000:01:00.0",
                                        "pci.0001:00:00.0", "pci.10000:00:00.0", "pci.junk"}));
}

TEST_F(PciTest, NamesFallBackFromDatabaseToIds) {
    if (!have_names()) GTEST_SKIP() << "no pci.ids";
    // The assertions from here on check what the cases assume about the installed list: two known
    // vendors, one unknown device and one unknown vendor. If a later list names one of them, the
    // test stops here instead of failing in a comparison that is hard to read.
    const std::string intel = ids->pci_vendor(0x8086);
    const std::string asmedia = ids->pci_vendor(0x1b21);
    ASSERT_FALSE(intel.empty());
    ASSERT_FALSE(asmedia.empty());
    ASSERT_TRUE(ids->pci_device(0x1b21, 0xfff7).empty());
    ASSERT_TRUE(ids->pci_vendor(0xf00d).empty());
    const std::string gpu = ids->pci_device(0x8086, 0x3e92);
    const std::string gpu_class = ids->pci_class(0x030000);
    ASSERT_FALSE(gpu.empty());

    hw::Node root = collect(fixture(MACHINE));
    const hw::Node& pci = *root.children.at(0);
    struct Case {
        std::string address, title, overview, summary;
    };
    // Two blanks separate address and name in the title, and the overview puts the class before
    // the name. For class 0x200000 without a name, the overview shows the upper four digits,
    // "2000", while the node's summary stays empty.
    const Case cases[] = {
        {"0000:00:02.0", "0000:00:02.0  " + intel + " " + gpu, gpu_class + ": " + intel + " " + gpu, gpu_class},
        // Vendor known, device not: the vendor alone, no trailing blank;
        // a base class the database cannot name: four hex digits.
        {"0000:01:00.0", "0000:01:00.0  " + asmedia, "2000: " + asmedia, ""},
        // Neither known: the two ids.
        {"0000:02:00.0", "0000:02:00.0  f00d:0001", ids->pci_class(0) + ": f00d:0001", ids->pci_class(0)},
    };
    for (const Case& c : cases) {
        // Stops on a missing node before it is dereferenced.
        const hw::Node* n = pci.find("pci." + c.address);
        ASSERT_NE(n, nullptr) << c.address;
        EXPECT_EQ(n->title, c.title);
        EXPECT_EQ(n->summary, c.summary);
        EXPECT_EQ(value_of(pci, tr("sec.overview"), c.address), c.overview);
    }
}

TEST_F(PciTest, IdentificationRows) {
    if (!have_names()) GTEST_SKIP() << "no pci.ids";
    hw::Node root = collect(fixture(MACHINE));
    const hw::Node& pci = *root.children.at(0);
    const std::string unknown = tr("common.unknown");
    const std::string intel = ids->pci_vendor(0x8086);
    // The subsystem must be in the list and be named differently from its vendor. Otherwise the
    // row below would look the same whether the name came from the subsystem entry or from the
    // vendor fallback.
    ASSERT_FALSE(ids->pci_device(0x8086, 0x3e92).empty());
    ASSERT_FALSE(ids->pci_subsystem(0x1028, 0x0869, 0x8086, 0x3e92).empty());
    ASSERT_NE(ids->pci_subsystem(0x1028, 0x0869, 0x8086, 0x3e92), ids->pci_vendor(0x1028));

    EXPECT_EQ(rows_of(*pci.find("pci.0000:00:02.0"), tr("sec.identification")),
              (Rows{{tr("f.address"), "0000:00:02.0"},
                    {tr("f.class"), ids->pci_class(0x030000) + "  (0x030000)"},
                    {tr("f.vendor"), intel + "  (0x8086)"},
                    {tr("f.device"), ids->pci_device(0x8086, 0x3e92) + "  (0x3e92)"},
                    {tr("f.subsystem"), ids->pci_subsystem(0x1028, 0x0869, 0x8086, 0x3e92) + "  (0x1028:0x0869)"},
                    {tr("f.revision"), "0x02"},
                    {tr("f.modalias"), "pci:v00008086d00003E92sv00001028sd00000869bc03sc00i00"}}));
    // A subsystem the list does not hold is named after its vendor.
    EXPECT_EQ(value_of(*pci.find("pci.0000:00:00.0"), tr("sec.identification"), tr("f.subsystem")),
              ids->pci_vendor(0x1043) + "  (0x1043:0x8694)");
    // Unknown names, an unnamed class and no subsystem.
    EXPECT_EQ(rows_of(*pci.find("pci.0000:01:00.0"), tr("sec.identification")),
              (Rows{{tr("f.address"), "0000:01:00.0"},
                    {tr("f.class"), "(0x200000)"},
                    {tr("f.vendor"), ids->pci_vendor(0x1b21) + "  (0x1b21)"},
                    {tr("f.device"), unknown + "  (0xfff7)"}}));
    const hw::Node& bare = *pci.find("pci.0000:02:00.0");
    // An unknown vendor or device gets the word for "unknown" before its number, while the unnamed
    // class above shows just the number in parentheses, with no blanks in front.
    EXPECT_EQ(value_of(bare, tr("sec.identification"), tr("f.vendor")), unknown + "  (0xf00d)");
    EXPECT_EQ(value_of(bare, tr("sec.identification"), tr("f.subsystem")), "<none>");

    const hw::Item* cls = item(*pci.find("pci.0000:00:02.0"), tr("sec.identification"), tr("f.class"));
    // The note names the attribute file that the value came from.
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->note, "class");
}

TEST_F(PciTest, DriverRowsNameTheModuleNotTheOverride) {
    hw::Node root = collect(fixture(MACHINE));
    const hw::Node& pci = *root.children.at(0);
    const std::string yes = tr("common.yes");
    const std::string none = tr("value.no_driver");
    struct Case {
        std::string address;
        Rows rows;
    };
    // Whole sections are compared, so a row that is not listed must be absent: an attribute the
    // function lacks gives no row, while the driver row is there in each case. Natural order means
    // 9, 10, 125; sorted as text the interrupts would read 10, 125, 9.
    const Case cases[] = {
        // driver_override reads "(null)" when unset: no Module row.
        {"0000:00:00.0",
         {{tr("f.driver"), none},
          {tr("f.irq"), "0"},
          {tr("f.numa_node"), "-1"},
          {tr("f.local_cpus"), "0-7"},
          {tr("f.enabled"), yes}}},
        {"0000:00:02.0",
         {{tr("f.driver"), "i915"},
          {tr("f.module"), "i915"},
          {tr("f.irq"), "128"},
          {tr("f.enabled"), yes},
          {tr("f.boot_vga"), yes},
          {tr("f.msi_irqs"), "128"}}},
        // The module's name differs from the driver's; interrupts in
        // natural order.
        {"0000:00:14.0",
         {{tr("f.driver"), "xhci_hcd"},
          {tr("f.module"), "xhci_pci"},
          {tr("f.irq"), "125"},
          {tr("f.enabled"), yes},
          {tr("f.msi_irqs"), "9, 10, 125"}}},
        // A built-in driver has no module.
        {"0000:00:1c.0", {{tr("f.driver"), "pcieport"}}},
        // Nothing bound, but the administrator chose the driver to bind.
        {"0000:01:00.0", {{tr("f.driver"), none}, {tr("f.module"), "vfio-pci"}}},
        {"0000:02:00.0", {{tr("f.driver"), none}}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_of(*pci.find("pci." + c.address), tr("sec.driver")), c.rows) << c.address;

    // The note tells the two sources of a module name apart: the link of the bound driver, or the
    // override chosen for a function with no driver bound.
    const hw::Item* module = item(*pci.find("pci.0000:00:14.0"), tr("sec.driver"), tr("f.module"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->note, "driver/module");
    const hw::Item* chosen = item(*pci.find("pci.0000:01:00.0"), tr("sec.driver"), tr("f.module"));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->note, "driver_override");
}

TEST_F(PciTest, LinkAndPowerRows) {
    hw::Node root = collect(fixture(MACHINE));
    const hw::Node& pci = *root.children.at(0);
    // Current and maximum values are separate rows, so a link running below its ability shows:
    // here width 1 of a possible 4 at full speed.
    EXPECT_EQ(rows_of(*pci.find("pci.0000:00:1c.0"), tr("sec.link")),
              (Rows{{tr("f.link_speed_cur"), "8.0 GT/s PCIe"},
                    {tr("f.link_width_cur"), "1"},
                    {tr("f.link_speed_max"), "8.0 GT/s PCIe"},
                    {tr("f.link_width_max"), "4"}}));
    const hw::Node& xhci = *pci.find("pci.0000:00:14.0");
    // rows_of being empty for this function fits the five titles checked earlier: the link section
    // stays, just without rows.
    EXPECT_TRUE(rows_of(xhci, tr("sec.link")).empty());
    EXPECT_EQ(rows_of(xhci, tr("sec.power")), (Rows{{tr("f.power_state"), "D3hot"},
                                                  {tr("f.runtime_status"), "suspended"},
                                                  {tr("f.control"), "auto"},
                                                  {tr("f.d3cold"), tr("common.yes")}}));
    const hw::Item* control = item(xhci, tr("sec.power"), tr("f.control"));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->note, "power/control");
    // With neither a runtime status nor a control row expected, these two rows make up the whole
    // section. The d3cold flag is shown as yes or no.
    EXPECT_EQ(rows_of(*pci.find("pci.0000:00:00.0"), tr("sec.power")),
              (Rows{{tr("f.power_state"), "D0"}, {tr("f.d3cold"), tr("common.no")}}));
}

TEST_F(PciTest, ResourcesKeepLineNumbersAndKinds) {
    // A resource line holds start, end and flags, and the end address is included, so the size is
    // end - start + 1: 0xa0ffffff - 0xa0000000 + 1 is 0x1000000, or 16.0 MiB. Row numbers are line
    // numbers counted from zero, with unused lines counted too.
    hw::Node root = collect(fixture(MACHINE));
    const hw::Node& pci = *root.children.at(0);
    // 64-bit BARs take two lines, so BAR 1 and BAR 3 are gaps; line 6 is
    // the expansion ROM.
    EXPECT_EQ(rows_of(*pci.find("pci.0000:00:02.0"), tr("sec.resources")),
              (Rows{{"BAR 0", "0x00000000a0000000" + DASH + "0x00000000a0ffffff  (16.0 MiB, MEM)"},
                    {"BAR 2", "0x0000000090000000" + DASH + "0x000000009fffffff  (256 MiB, MEM)"},
                    {"BAR 4", "0x0000000000003000" + DASH + "0x000000000000303f  (64 B, I/O)"},
                    {"BAR 6", "0x00000000000c0000" + DASH + "0x00000000000dffff  (128 KiB, MEM)"}}));
    // Bridge windows: a 16-bit I/O window (flags 0x100) is I/O; the 64-bit
    // prefetchable memory window has the low flag bit set and is memory.
    EXPECT_EQ(rows_of(*pci.find("pci.0000:00:1c.0"), tr("sec.resources")),
              (Rows{{"BAR 13", "0x000000000000e000" + DASH + "0x000000000000efff  (4.00 KiB, I/O)"},
                    {"BAR 14", "0x00000000a0a00000" + DASH + "0x00000000a0afffff  (1.00 MiB, MEM)"},
                    {"BAR 15", "0x0000006000000000" + DASH + "0x00000060001fffff  (2.00 MiB, MEM)"}}));
    const hw::Item* bar = item(*pci.find("pci.0000:00:14.0"), tr("sec.resources"), "BAR 0");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->note, "resource");
    // No resource file: an empty section.
    EXPECT_TRUE(rows_of(*pci.find("pci.0000:02:00.0"), tr("sec.resources")).empty());
}

TEST_F(PciTest, MalformedResourceLinesStillTakeTheirNumber) {
    TempTree t;
    t.write("sys/bus/pci/devices/0000:00:00.0/resource",
            "0x1000 0x1fff\n"
            "\n"
            "  0x2000 0x207f 0x40101  \n"
            "0x0 0x0 0x200\n"
            "0x3000 0x3fff 0x200 0x0\n");
    hw::Node root = collect(t.path());
    EXPECT_EQ(rows_of(*root.children.at(0)->find("pci.0000:00:00.0"), tr("sec.resources")),
              (Rows{{"BAR 2", "0x0000000000002000" + DASH + "0x000000000000207f  (128 B, I/O)"},
                    {"BAR 4", "0x0000000000003000" + DASH + "0x0000000000003fff  (4.00 KiB, MEM)"}}));
}

// ---- this machine against lspci ------------------------------------------------

struct LspciRecord {
    // Tag to value, as in "Slot" to "0000:00:02.0". A tag that is repeated within a record keeps
    // its last value.
    std::map<std::string, std::string> fields;
    // Kept apart from the map because lspci prints one Module line for each candidate, and the map
    // would keep just one of them.
    std::vector<std::string> modules;
};

// "Intel Corporation [8086]" -> {"Intel Corporation", "8086"}.
std::pair<std::string, std::string> name_and_id(const std::string& v) {
    // Searches from the end because a device name can hold brackets of its own; the id is in the
    // last pair.
    size_t open = v.rfind(" [");
    // The order of the tests matters: an empty text has no " [" and so never reaches back(), which
    // needs at least one character.
    if (open == std::string::npos || v.back() != ']') {
        // An id without a name has no blank before the bracket, so "[8086]" gives {"", "8086"}.
        // Other text without an id is returned whole as the name.
        if (!v.empty() && v.front() == '[' && v.back() == ']') return {"", v.substr(1, v.size() - 2)};
        return {v, ""};
    }
    // The 3 stands for " [" and "]". In "Intel Corporation [8086]" the blank is at 17 and the
    // length is 24, so the id starts at 19 and has 24 - 17 - 3 = 4 characters.
    return {v.substr(0, open), v.substr(open + 2, v.size() - open - 3)};
}

// Splits the output of lspci -vmm into one record per function. Records are separated by empty
// lines and consist of lines with a tag, a colon, a tab and a value. They keep the order in which
// lspci prints them, which the test compares too.
std::vector<LspciRecord> lspci_records(const std::string& text) {
    std::vector<LspciRecord> out;
    LspciRecord cur;
    std::istringstream in(text);
    std::string line;
    // Stores the current record and starts a new one. A record without fields is not stored, so
    // repeated or trailing empty lines add nothing.
    auto flush = [&] {
        if (!cur.fields.empty()) out.push_back(cur);
        cur = LspciRecord{};
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        // The colon and the tab are searched as a pair and skipped together by colon + 2. Colons
        // inside an address therefore stay in the value, and a line without the pair is ignored.
        size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "Module") cur.modules.push_back(value);
        else cur.fields[key] = value;
    }
    // The last record need not be followed by an empty line; without this call it would be lost.
    flush();
    return out;
}

// One address region as lspci reports it, with the size in bytes. Anything that is not "I/O
// ports", an expansion ROM included, counts as memory, which matches the two kinds in the resource
// rows.
struct Region {
    bool io = false;
    uint64_t start = 0;
    uint64_t size = 0;
};

// The memory and I/O regions that "lspci -v" prints, per slot.
std::map<std::string, std::vector<Region>> lspci_regions(const std::string& text) {
    std::map<std::string, std::vector<Region>> out;
    // The heading of a function starts in the first column with the full address. The domain must
    // be there, so the text has to come from lspci with -D; four digits are the minimum, as a
    // domain can be wider.
    const std::regex slot_re("^([0-9a-f]{4,}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]) ");
    // Takes kind, hexadecimal start, decimal size and an optional unit from lines such as "Memory
    // at a0000000 (64-bit) [size=16M]". Lines without a numeric address or a size do not match,
    // and neither do bridge windows, which lspci words as "behind bridge".
    const std::regex region_re("^\\t(Memory|I/O ports|Expansion ROM) at ([0-9a-f]+)\\b.*\\[size=([0-9]+)([KMGT]?)\\]");
    std::istringstream in(text);
    std::string line, slot;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, slot_re)) {
            slot = m[1];
            continue;
        }
        // Region lines belong to the last heading seen; before the first heading there is no
        // function to file them under.
        if (slot.empty() || !std::regex_search(line, m, region_re)) continue;
        Region r;
        r.io = m[1] == "I/O ports";
        r.start = std::strtoull(m[2].str().c_str(), nullptr, 16);
        r.size = std::strtoull(m[3].str().c_str(), nullptr, 10);
        // Multiplies by 1024 for each unit letter up to the one found: for "16M" once for K and
        // once for M, giving 16777216. Without a unit the loop is not entered and the size stays
        // in bytes.
        for (const char* u = "KMGT"; *u && !m[4].str().empty(); ++u) {
            r.size *= 1024;
            if (m[4].str()[0] == *u) break;
        }
        out[slot].push_back(r);
    }
    return out;
}

TEST_F(PciTest, ThisMachineMatchesLspci) {
    const std::string lspci = "/usr/bin/lspci";
    if (util::list_dir("/sys/bus/pci/devices").empty()) GTEST_SKIP() << "no PCI functions here";
    if (!util::readable(lspci)) GTEST_SKIP() << "lspci is not installed";
    // The machine format gives names with numeric ids (-nn), full addresses with domain (-D) and
    // the kernel drivers and modules (-k). The C locale keeps the wording that the parsers look
    // for.
    RunResult machine = run({lspci, "-vmm", "-nn", "-D", "-k"}, {"LC_ALL=C"});
    // A second run is needed because the machine format does not list the address regions.
    RunResult verbose = run({lspci, "-v", "-D"}, {"LC_ALL=C"});
    ASSERT_EQ(machine.status, 0) << machine.err;
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const std::vector<LspciRecord> records = lspci_records(machine.out);
    const auto regions = lspci_regions(verbose.out);
    ASSERT_FALSE(records.empty());

    hw::Node root;
    hw::collect_pci(root);
    ASSERT_EQ(root.children.size(), 1u);
    const hw::Node& pci = *root.children[0];
    EXPECT_EQ(rows_of(pci, tr("sec.overview")).size(), records.size());
    std::vector<std::string> lspci_order;
    for (const LspciRecord& r : records) lspci_order.push_back("pci." + r.fields.at("Slot"));
    // Without a redirected root the collector reads the real bus, and its order must equal that of
    // lspci, not just its set of functions.
    EXPECT_EQ(child_ids(pci), lspci_order);
    // Names can be compared just when both programs read the same list, directly or through a
    // link. With another list the ids are still compared, since they come from the hardware.
    const bool same_list = ids->pci_ids_path() == "/usr/share/misc/pci.ids" ||
                           util::real_path(ids->pci_ids_path()) == "/usr/share/misc/pci.ids";

    for (const LspciRecord& r : records) {
        const std::string slot = r.fields.at("Slot");
        SCOPED_TRACE(slot);
        const hw::Node* n = pci.find("pci." + slot);
        ASSERT_NE(n, nullptr);
        const std::string ident = tr("sec.identification");
        auto [vendor_name, vendor_id] = name_and_id(r.fields.at("Vendor"));
        auto [device_name, device_id] = name_and_id(r.fields.at("Device"));
        const std::string vendor_row = value_of(*n, ident, tr("f.vendor"));
        const std::string device_row = value_of(*n, ident, tr("f.device"));
        EXPECT_TRUE(util::ends_with(vendor_row, "(0x" + vendor_id + ")")) << vendor_row;
        EXPECT_TRUE(util::ends_with(device_row, "(0x" + device_id + ")")) << device_row;
        const uint32_t vid = util::parse_hex(vendor_id), did = util::parse_hex(device_id);
        // A vendor missing from the list is worded differently by the two programs, so the full
        // text is compared only for known names. The device check below follows the same rule.
        if (same_list && !ids->pci_vendor(vid).empty())
            EXPECT_EQ(vendor_row, vendor_name + "  (0x" + vendor_id + ")");
        if (same_list && !ids->pci_device(vid, did).empty())
            EXPECT_EQ(device_row, device_name + "  (0x" + device_id + ")");

        const std::string class_row = value_of(*n, ident, tr("f.class"));
        auto [class_name, class_id] = name_and_id(r.fields.at("Class"));
        // A record without a ProgIf field is taken as interface 00, so class "0300" becomes
        // 0x030000.
        const std::string prog_if = r.fields.count("ProgIf") ? r.fields.at("ProgIf") : "00";
        EXPECT_TRUE(util::ends_with(class_row, "(0x" + class_id + prog_if + ")")) << class_row;
        // lspci reports the interface in a field of its own, so for a nonzero one just the digits
        // are compared. Texts starting with "Class " are left out, as they are no name from the
        // list.
        if (same_list && prog_if == "00" && !class_name.empty() && !util::starts_with(class_name, "Class "))
            EXPECT_EQ(class_row, class_name + "  (0x" + class_id + prog_if + ")");

        // The two subsystem fields are expected together: at() throws if SDevice is missing while
        // SVendor is there.
        if (r.fields.count("SVendor")) {
            const std::string sv = name_and_id(r.fields.at("SVendor")).second;
            const std::string sd = name_and_id(r.fields.at("SDevice")).second;
            EXPECT_TRUE(util::ends_with(value_of(*n, ident, tr("f.subsystem")), "(0x" + sv + ":0x" + sd + ")"));
        }
        if (r.fields.count("Rev")) EXPECT_EQ(value_of(*n, ident, tr("f.revision")), "0x" + r.fields.at("Rev"));

        const std::string drv = tr("sec.driver");
        EXPECT_EQ(value_of(*n, drv, tr("f.driver")),
                  r.fields.count("Driver") ? r.fields.at("Driver") : std::string(tr("value.no_driver")));
        const std::string module = value_of(*n, drv, tr("f.module"));
        EXPECT_NE(module, "(null)");
        // lspci may list several modules that could drive the function, while the collector shows
        // one, so being among them is enough. Without a row or a list there is nothing to compare.
        if (module != "<none>" && !r.modules.empty()) {
            bool listed = false;
            for (const auto& m : r.modules) listed = listed || m == module;
            EXPECT_TRUE(listed) << module;
        }

        // Every region lspci shows is a row of the same start, size and
        // kind; every base-address row is one lspci shows.
        const Rows bars = rows_of(*n, tr("sec.resources"));
        auto it = regions.find(slot);
        // A function that is not in the map has no regions, and the count at the end then demands
        // that it has no base-address rows either.
        const std::vector<Region> want = it == regions.end() ? std::vector<Region>{} : it->second;
        for (const Region& g : want) {
            // to_hex takes 32 bits, so the address is written in two halves of eight digits:
            // 0x6000000000 becomes "00000060" and "00000000". The end address is not compared as
            // text; it is covered by start and size.
            const std::string head = "0x" + util::to_hex(static_cast<uint32_t>(g.start >> 32), 8) +
                                     util::to_hex(static_cast<uint32_t>(g.start), 8) + DASH;
            const std::string tail =
                "  (" + util::fmt_bytes(g.size) + ", " + (g.io ? "I/O" : "MEM") + ")";
            bool found = false;
            for (const auto& [name, value] : bars)
                found = found || (util::starts_with(value, head) && util::ends_with(value, tail));
            EXPECT_TRUE(found) << head << "..." << tail;
        }
        size_t bar_rows = 0;
        for (const auto& [name, value] : bars) {
            // Skips the four characters of "BAR " to reach the number. Numbers 0 to 5 are the base
            // addresses and 6 is the expansion ROM; higher ones are resources such as bridge
            // windows, which lspci_regions does not collect.
            const int index = std::atoi(name.c_str() + 4);
            if (index <= 6) ++bar_rows;
        }
        // Together with the search above this works in both directions: each region has its row,
        // and equal counts leave no room for an extra one.
        EXPECT_EQ(bar_rows, want.size());
    }
}

}  // namespace
