/*
 * Runs the system and memory collectors against small fake sysfs and procfs trees and compares the
 * rows of the resulting node tree with fixed expectations. A tree is written to a temporary
 * directory, made the root for one collector call, and the rows are then looked up by translated
 * section and label. Values that need root come from one process-wide record, which tests reset
 * and fill by hand. The number format is global too, so tests that depend on separators set it
 * before collecting. The last test reads the running machine instead and checks the rows against
 * system tools.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "test_support.h"
#include "tree_support.h"
#include "util.h"

using namespace testing_support;

namespace {

// The privileged record for one test, emptied again afterwards.
struct Privileged {
    // A reference to the shared instance, not a copy: what a test writes through p.rd is what the
    // next collector call sees.
    hw::RootData& rd = hw::RootData::instance();
    // Assigning a fresh record also drops values set before this test, so results don't depend on
    // test order.
    Privileged() { rd = hw::RootData(); }
    // Runs on an early return from a failed ASSERT as well, so the filled record doesn't reach the
    // next test.
    ~Privileged() { rd = hw::RootData(); }
};

// A size of 0 stands for an empty slot: type, speed and manufacturer then keep their defaults,
// while locator and bank are still set.
hw::MemoryModule module(const char* locator, uint64_t gib, const char* type = "DDR4") {
    hw::MemoryModule m;
    m.locator = locator;
    m.bank = "BANK 0";
    // GiB to bytes: 8 << 30 is 8589934592. The parameter is 64 bits wide, so sizes of 4 GiB and
    // more don't overflow.
    m.size_bytes = gib << 30;
    if (gib) {
        m.type = type;
        m.speed = "3200 MT/s";
        m.manufacturer = "Example";
    }
    return m;
}

// The root override lasts just for this call, while the returned node owns the whole tree. Callers
// keep references into children[0], so the pointer must outlive them; that is why tests hold it in
// a local variable.
std::unique_ptr<hw::Node> collect(void (*fn)(hw::Node&), const std::string& root_dir) {
    ScopedRoot root(root_dir);
    auto r = std::make_unique<hw::Node>();
    fn(*r);
    return r;
}

// Collects the same tree twice, first with an empty privileged record and then with a filled one,
// so the two results differ only through that record.
TEST(CollectSystem, DmiRowsPlaceholdersAndLockedRows) {
    Privileged p;
    TempTree t;
    t.write_all({{"sys/class/dmi/id/sys_vendor", "To Be Filled By O.E.M.\n"},
                 {"sys/class/dmi/id/product_name", "Virtual Machine\n"},
                 {"sys/class/dmi/id/board_vendor", "Microsoft Corporation\n"},
                 {"sys/class/dmi/id/board_name", "Unknown Board\n"},
                 {"sys/class/dmi/id/bios_version", "none\n"},
                 {"sys/class/dmi/id/chassis_type", "10\n"},
                 {"sys/class/dmi/id/product_serial", ""},
                 {"sys/class/dmi/id/board_serial", ""}});
    ::chmod((t.path() + "/sys/class/dmi/id/product_serial").c_str(), 0);
    ::chmod((t.path() + "/sys/class/dmi/id/board_serial").c_str(), 0);
    t.write("sys/firmware/efi/fw_platform_size", "64\n");
    // An efivars file starts with four attribute bytes, and the variable's data follows; here the
    // fifth byte, 1, means enabled. The explicit length is needed because the bytes contain NULs:
    // without it the string would end after the first byte.
    t.write("sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
            std::string("\x06\x00\x00\x00\x01", 5));
    t.write("proc/device-tree/model", "Example Board\n");

    auto r = collect(hw::collect_system, t.path());
    const hw::Node& n = *r->children[0];
    EXPECT_EQ(n.id, "system");
    EXPECT_EQ(n.summary, "Virtual Machine");
    const std::string M = tr("sec.machine");
    EXPECT_EQ(value_of(n, M, tr("f.manufacturer")), "<none>");
    EXPECT_EQ(value_of(n, M, tr("f.model")), "Virtual Machine");
    // Placeholders take part in the hypervisor search, and the table order decides.
    EXPECT_EQ(value_of(n, tr("sec.mainboard"), tr("f.model")), "Unknown Board");
    EXPECT_EQ(value_of(n, tr("sec.firmware"), tr("f.version")), "<none>");
    EXPECT_EQ(value_of(n, tr("sec.firmware"), tr("f.firmware_type")), "UEFI");
    EXPECT_EQ(value_of(n, tr("sec.firmware"), tr("f.efi_arch")), "64 Bit");
    EXPECT_EQ(value_of(n, tr("sec.firmware"), tr("f.secure_boot")), tr("common.yes"));
    EXPECT_EQ(value_of(n, tr("sec.firmware"), tr("f.device_tree")), "Example Board");
    EXPECT_EQ(value_of(n, tr("sec.chassis"), tr("f.type")), "Notebook (10)");

    // Root-only files: locked rows as a normal user (root reads mode-0 files,
    // so that case is checked only when the files really are unreadable).
    bool unreadable = !util::readable(t.path() + "/sys/class/dmi/id/product_serial");
    const hw::Section* machine = section_of(n, M);
    // Must be an ASSERT, since the loop below dereferences the pointer.
    ASSERT_NE(machine, nullptr);
    if (unreadable) {
        // A locked row has no value; it carries the needs_root flag and names the unreadable file
        // in its note.
        bool locked = false;
        for (const auto& it : machine->items)
            if (it.name == tr("f.serial")) locked = it.needs_root && it.value.empty() && it.note == "product_serial";
        EXPECT_TRUE(locked);
    }
    // No product_uuid file at all: no row.
    EXPECT_EQ(value_of(n, M, tr("f.uuid")), "<none>");

    // With the privileged record: its values, and no locked row for a
    // value the firmware left blank.
    p.rd.available = true;
    p.rd.product_serial = "SN-123";
    // The board_serial file is still there with mode 0, so this checks that an available record
    // with a blank value suppresses the locked row as well as the value.
    p.rd.board_serial = "";
    auto r2 = collect(hw::collect_system, t.path());
    const hw::Node& n2 = *r2->children[0];
    EXPECT_EQ(value_of(n2, M, tr("f.serial")), "SN-123");
    EXPECT_EQ(value_of(n2, tr("sec.mainboard"), tr("f.serial")), "<none>");
    for (const auto& s : n2.sections)
        for (const auto& it : s.items) EXPECT_FALSE(it.needs_root) << it.name;

    EXPECT_EQ(rows_of(n2, tr("sec.id_database")).size(), 2u);
    EXPECT_EQ(rows_of(n2, tr("sec.limits")).size(), 1u);
}

// Each table entry gets its own temporary tree, so a file written for one case can't influence the
// next.
TEST(CollectSystem, HostTitleHypervisorChassisAndSecureBootTables) {
    Privileged p;
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // The host name comes from the running kernel, not from the fake tree, so the expected title
    // has to be worked out at run time.
    std::string host = util::trim(u.nodename);
    {
        TempTree t;
        auto r = collect(hw::collect_system, t.path());
        std::string want = tr("tree.system");
        // An empty name or "localhost" in any letter case leaves the plain title; a host called
        // "box" adds " - box".
        if (!host.empty() && util::lower(host) != "localhost") want += " - " + host;
        EXPECT_EQ(r->children[0]->title, want);
        // The tree is empty, so there is no sys/firmware/efi: firmware counts as legacy and the
        // Secure Boot row is absent rather than "no".
        EXPECT_EQ(value_of(*r->children[0], tr("sec.firmware"), tr("f.firmware_type")), "BIOS / Legacy");
        EXPECT_EQ(value_of(*r->children[0], tr("sec.firmware"), tr("f.secure_boot")), "<none>");
        EXPECT_TRUE(r->children[0]->summary.empty());
    }
    // A null hypervisor_type or flags means that the file is not written at all, which is a
    // different case from an empty file. The expected text is a std::string because one entry
    // comes from tr().
    struct Virt {
        const char* vendor;
        const char* product;
        const char* hypervisor_type;
        const char* flags;
        std::string want;
    };
    // The cases go from specific to general. Vendor QEMU with product "KVM Virtual Machine" must
    // give KVM, so the more specific name wins over the vendor. With no DMI match, the text of
    // sys/hypervisor/type is shown as it stands, then the bare CPU flag gives a general message,
    // and without any of these there is no row.
    const Virt virts[] = {
        {"QEMU", "Standard PC (Q35 + ICH9, 2009)", nullptr, nullptr, "QEMU"},
        {"Microsoft Corporation", "Virtual Machine", nullptr, nullptr, "Microsoft Hyper-V"},
        {"QEMU", "KVM Virtual Machine", nullptr, nullptr, "KVM"},
        {"Dell Inc.", "XPS 13", "xen", nullptr, "xen"},
        {"Dell Inc.", "XPS 13", nullptr, "flags\t\t: fpu vme hypervisor lahf_lm", tr("value.hypervisor_present")},
        {"Dell Inc.", "XPS 13", nullptr, "flags\t\t: fpu vme", "<none>"},
    };
    for (const auto& v : virts) {
        TempTree t;
        t.write("sys/class/dmi/id/sys_vendor", std::string(v.vendor) + "\n");
        t.write("sys/class/dmi/id/product_name", std::string(v.product) + "\n");
        if (v.hypervisor_type) t.write("sys/hypervisor/type", std::string(v.hypervisor_type) + "\n");
        if (v.flags) t.write("proc/cpuinfo", std::string("processor\t: 0\n") + v.flags + "\n");
        auto r = collect(hw::collect_system, t.path());
        EXPECT_EQ(value_of(*r->children[0], tr("sec.machine"), tr("f.virtualization")), v.want) << v.product;
    }
    // Codes 1 to 36 have names, and both ends are tested. The values just outside, 0 and 37, and
    // text that is no number must come through unchanged, without a name or brackets.
    const std::pair<const char*, std::string> chassis[] = {
        {"1", "Other (1)"}, {"36", "Stick PC (36)"}, {"0", "0"}, {"37", "37"}, {"tower", "tower"}};
    for (const auto& [in, want] : chassis) {
        TempTree t;
        t.write("sys/class/dmi/id/chassis_type", std::string(in) + "\n");
        auto r = collect(hw::collect_system, t.path());
        EXPECT_EQ(value_of(*r->children[0], tr("sec.chassis"), tr("f.type")), want) << in;
    }
    // Four bytes are attributes with no data behind them, so the state is unknown. A fifth byte of
    // 0 is a real "no"; the two must not be mixed up.
    const std::pair<std::string, std::string> secure[] = {
        {std::string("\x06\x00\x00\x00", 4), tr("common.unknown")},
        {std::string("\x06\x00\x00\x00\x00", 5), tr("common.no")},
    };
    for (const auto& [bytes, want] : secure) {
        TempTree t;
        // The suffix is not the usual GUID, so the variable has to be found by the start of its
        // name.
        t.write("sys/firmware/efi/efivars/SecureBoot-x", bytes);
        auto r = collect(hw::collect_system, t.path());
        EXPECT_EQ(value_of(*r->children[0], tr("sec.firmware"), tr("f.secure_boot")), want);
    }
}

// The vendor and product rows, the summary and the hypervisor search all
// use sys_vendor and product_name: each DMI file is read once.
TEST(CollectSystem, ReadsEachFileOnce) {
    Privileged p;
    TempTree t;
    t.write_all({{"sys/class/dmi/id/sys_vendor", "QEMU\n"},
                 {"sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n"},
                 {"sys/class/dmi/id/product_version", "pc-q35-8.2\n"},
                 {"sys/class/dmi/id/chassis_type", "1\n"},
                 {"sys/class/dmi/id/product_uuid", "00000000-0000-0000-0000-000000000001\n"}});
    // Declared outside the lambda so that the tree is still there for the checks after the counted
    // run.
    std::unique_ptr<hw::Node> r;
    const auto count = expect_each_file_read_once([&] { r = collect(hw::collect_system, t.path()); });
    // Makes sure the counter really saw the DMI reads; with nothing recorded, the read-once check
    // alone would prove little. The keys are paths without the temporary root.
    EXPECT_TRUE(count.count("/sys/class/dmi/id/sys_vendor"));
    EXPECT_EQ(value_of(*r->children[0], tr("sec.machine"), tr("f.virtualization")), "QEMU");
}

// Real machines' DMI folders: a row exactly where the value is not a placeholder.
TEST(CollectSystem, RealDmiTrees) {
    Privileged p;
    std::string dir = shared_data("sysfs");
    if (dir.empty()) GTEST_SKIP() << "no shared data";
    // Written in lower case because the file's value is lowered before comparing. The whole value
    // must match: "Default string" is a placeholder, "Default string 2" is not.
    const char* placeholders[] = {"to be filled by o.e.m.", "to be filled by oem", "system manufacturer",
                                  "system product name", "system version", "default string", "none",
                                  "not specified", "not applicable", "unknown", "o.e.m.", "oem", "x.x.",
                                  "0123456789", "system serial number", "chassis manufacture", "empty"};
    // Ties one DMI file to the row that shows it. Section and label are translation keys, passed
    // through tr() at the comparison, so the table holds in any language.
    struct Row {
        const char* section;
        const char* label;
        const char* attr;
    };
    const Row rows[] = {
        {"sec.machine", "f.manufacturer", "sys_vendor"},   {"sec.machine", "f.model", "product_name"},
        {"sec.machine", "f.family", "product_family"},     {"sec.machine", "f.version", "product_version"},
        {"sec.machine", "f.sku", "product_sku"},           {"sec.mainboard", "f.manufacturer", "board_vendor"},
        {"sec.mainboard", "f.model", "board_name"},        {"sec.mainboard", "f.version", "board_version"},
        {"sec.mainboard", "f.asset_tag", "board_asset_tag"}, {"sec.firmware", "f.vendor", "bios_vendor"},
        {"sec.firmware", "f.version", "bios_version"},     {"sec.firmware", "f.date", "bios_date"},
        {"sec.firmware", "f.release", "bios_release"},     {"sec.chassis", "f.manufacturer", "chassis_vendor"},
        {"sec.chassis", "f.version", "chassis_version"},   {"sec.chassis", "f.asset_tag", "chassis_asset_tag"},
    };
    // Counts the samples that really had a DMI folder. The check after the loop fails if every
    // archive was skipped, which would otherwise look like a pass.
    int trees = 0;
    for (const auto& tarball : util::list_dir(dir)) {
        TempTree t;
        const std::string tree = unpack_sample(dir + "/" + tarball, t);
        ASSERT_FALSE(tree.empty());
        // Used in failure messages only: "laptop.tar.gz" becomes "laptop". Without ".tar" find
        // returns npos and the whole name is kept.
        const std::string name = tarball.substr(0, tarball.find(".tar"));
        if (!util::is_dir(tree + "/sys/class/dmi/id")) continue;
        ++trees;
        auto r = collect(hw::collect_system, tree);
        const hw::Node& n = *r->children[0];
        for (const auto& row : rows) {
            std::string v = util::read_file(tree + "/sys/class/dmi/id/" + row.attr);
            // An empty value is treated like a placeholder: both expect no row.
            bool placeholder = v.empty();
            for (const char* ph : placeholders) placeholder = placeholder || util::lower(v) == ph;
            EXPECT_EQ(value_of(n, tr(row.section), tr(row.label)), placeholder ? "<none>" : v)
                << name << " " << row.attr;
        }
        std::string ct = util::read_file(tree + "/sys/class/dmi/id/chassis_type");
        if (!ct.empty()) {
            std::string shown = value_of(n, tr("sec.chassis"), tr("f.type"));
            // Accepts a named type such as "Notebook (10)" or the bare code, since a sample may
            // hold a number without a name.
            EXPECT_TRUE(util::ends_with(shown, "(" + ct + ")") || shown == ct) << name << " " << shown;
        }
    }
    EXPECT_GT(trees, 0);
}

// ---- memory ----------------------------------------------------------------

const char MEMINFO[] =
    "MemTotal:       16000000 kB\n"
    "MemFree:         8000000 kB\n"
    "MemAvailable:   12000000 kB\n"
    "Buffers:          100000 kB\n"
    "Cached:          2000000 kB\n"
    "SwapCached:            0 kB\n"
    "Shmem:             50000 kB\n"
    "SwapTotal:       8388604 kB\n"
    "SwapFree:        8388604 kB\n"
    "HugePages_Total:       0\n"
    "HugePages_Free:        0\n"
    "Hugepagesize:       2048 kB\n"
    "no colon here\n";

// The first half has no privileged record and sees what the kernel reports; the second adds module
// data and checks which figures change. The meminfo text ends in a line without a colon, which
// must be skipped without harm.
TEST(CollectMemory, UsageSwapModulesAndBlocks) {
    Privileged p;
    // The expected texts below are written with a decimal point. The setting is global, so the end
    // of the test puts the comma format back.
    util::set_number_format(".", ",");
    TempTree t;
    t.write("proc/meminfo", MEMINFO);
    // The last row has three fields instead of five and must give no swap row, which is checked
    // below.
    t.write("proc/swaps",
            "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
            "/dev/vdb2                               partition\t8388604\t\t0\t\t-2\n"
            "/swapfile file 1024\n");
    // The kernel writes this value in hexadecimal without a prefix: 0x8000000 is 134217728 bytes,
    // or 128 MiB. Read as decimal it would give about 7.6 MiB.
    t.write("sys/devices/system/memory/block_size_bytes", "8000000\n");
    // The block numbers have a gap, so the expected count of 3 comes from the number of folders,
    // not from the highest index.
    for (const char* b : {"memory0", "memory1", "memory10"}) t.mkdir(std::string("sys/devices/system/memory/") + b);
    t.write("sys/kernel/mm/transparent_hugepage/enabled", "always [madvise] never\n");

    {
        auto r = collect(hw::collect_memory, t.path());
        const hw::Node& n = *r->children[0];
        EXPECT_EQ(n.summary, util::fmt_bytes(16000000ULL * 1024));
        auto usage = rows_of(n, tr("sec.usage"));
        ASSERT_FALSE(usage.empty());
        EXPECT_EQ(usage[0].first, tr("f.total"));
        // Used is total minus available, not total minus free: 16000000 - 12000000 = 4000000 kB,
        // which is 25 % of the total.
        EXPECT_EQ(value_of(n, tr("sec.usage"), tr("f.used")),
                  util::fmt_bytes(4000000ULL * 1024) + "  (" + util::fmt_percent(25.0, 1) + ")");
        EXPECT_EQ(value_of(n, tr("sec.swap"), "/dev/vdb2"),
                  std::string("partition, 8.00 GiB, ") + tr("f.used") + " 0 B, " + tr("f.priority") + " -2");
        EXPECT_EQ(value_of(n, tr("sec.swap"), "/swapfile"), "<none>");
        // Percpu is not in the meminfo text, yet its row is expected with 0 B. A missing
        // HugePages_Rsvd, by contrast, gives no row.
        EXPECT_EQ(value_of(n, tr("sec.kernel_memory"), "Percpu"), "0 B");
        // The HugePages counters are plain counts and get no unit, unlike Hugepagesize, where 2048
        // kB becomes 2.00 MiB.
        EXPECT_EQ(value_of(n, tr("sec.hugepages"), "HugePages_Total"), "0");
        EXPECT_EQ(value_of(n, tr("sec.hugepages"), "HugePages_Rsvd"), "<none>");
        EXPECT_EQ(value_of(n, tr("sec.hugepages"), "Hugepagesize"), "2.00 MiB");
        EXPECT_EQ(value_of(n, tr("sec.hugepages"), tr("f.transparent_hugepages")), "always [madvise] never");
        const hw::Section* mods = section_of(n, tr("sec.modules"));
        ASSERT_NE(mods, nullptr);
        ASSERT_FALSE(mods->items.empty());
        // The locked row comes first in the section, ahead of the block figures, which need no
        // root.
        EXPECT_TRUE(mods->items[0].needs_root);
        EXPECT_EQ(mods->items[0].name, tr("sec.modules"));
        EXPECT_EQ(mods->items[0].note, "SMBIOS 17");
        EXPECT_EQ(value_of(n, tr("sec.modules"), tr("f.memory_blocks")), "3");
        EXPECT_EQ(value_of(n, tr("sec.modules"), tr("f.block_size")), "128 MiB");
        EXPECT_EQ(value_of(n, tr("sec.raw_meminfo"), "HugePages_Total"), "0");
        EXPECT_EQ(value_of(n, tr("sec.raw_meminfo"), "Hugepagesize"), "2.00 MiB");
        EXPECT_TRUE(n.children.empty());
    }

    // Two 8 GiB modules, an empty slot and one without a locator.
    p.rd.available = true;
    p.rd.num_slots = "4";
    p.rd.max_capacity = 64ULL << 30;
    // Sizes add up to 8 + 0 + 8 + 0 = 16 GiB. The third module has no locator, to test the
    // fallback title.
    p.rd.memory = {module("DIMM A1", 8), module("DIMM A2", 0), module("", 8), module("DIMM B2", 0)};
    auto r = collect(hw::collect_memory, t.path());
    const hw::Node& n = *r->children[0];
    // Once modules are known, the summary shows the installed size instead of MemTotal.
    EXPECT_EQ(n.summary, "16.0 GiB");
    EXPECT_EQ(value_of(n, tr("sec.usage"), tr("f.installed")), "16.0 GiB");
    // Installed minus MemTotal: 16777216 - 16000000 = 777216 kB, which is 759 MiB and 4.6 % of the
    // installed 16 GiB.
    EXPECT_EQ(value_of(n, tr("sec.usage"), tr("f.reserved_firmware")), "759 MiB  (4.6 %)");
    // Used slots are modules with a size above 0; the total comes from num_slots, not from the
    // length of the list.
    EXPECT_EQ(value_of(n, tr("sec.modules"), tr("f.slots_used")), "2 / 4");
    EXPECT_EQ(value_of(n, tr("sec.modules"), tr("f.max_capacity")), "64.0 GiB");
    ASSERT_EQ(n.children.size(), 4u);
    EXPECT_EQ(n.children[0]->summary, "8.00 GiB  DDR4");
    EXPECT_EQ(n.children[0]->icon, "\xF0\x9F\x9F\xA9");
    EXPECT_EQ(n.children[1]->icon, "\xE2\xAC\x9C");
    EXPECT_EQ(n.children[1]->summary, tr("value.slot_empty"));
    using P = std::pair<std::string, std::string>;
    // An empty slot shows just these three rows, in this order; size, type and speed rows must not
    // appear.
    EXPECT_EQ(rows_of(*n.children[1], tr("sec.module")),
              (std::vector<P>{{tr("f.slot"), "DIMM A2"}, {tr("f.bank"), "BANK 0"}, {tr("f.status"), tr("value.slot_empty")}}));
    // The id counts from 0 and the fallback title from 1, so the third module is slot.2 and "Slot
    // 3".
    EXPECT_EQ(n.children[2]->id, "memory.slot.2");
    EXPECT_EQ(n.children[2]->title, "Slot 3");

    // The privileged record is in but holds no modules: no locked row.
    p.rd.memory.clear();
    auto r3 = collect(hw::collect_memory, t.path());
    for (const auto& it : section_of(*r3->children[0], tr("sec.modules"))->items) EXPECT_FALSE(it.needs_root);
    util::set_number_format(",", ".");
}

// /proc/swaps writes blanks, tabs, line feeds and backslashes of a file
// name as octal escapes, as the mount table does.
TEST(CollectMemory, SwapNamesAreDecoded) {
    EnglishNumbers en;
    TempTree t;
    t.write("proc/meminfo", MEMINFO);
    // The doubled backslashes put a literal \040 in the file. Fields are separated by blanks, so a
    // line has to be split before its name is decoded; the other way round, "/swap file" would
    // break into two fields.
    t.write("proc/swaps",
            "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
            "/swap\\040file                          file\t\t1048572\t\t0\t\t-3\n"
            "/var/tmp/a\\011b\\134c                    file\t\t1048572\t\t0\t\t-4\n"
            "/dev/dm-1                               partition\t1048572\t\t0\t\t-5\n");
    auto r = collect(hw::collect_memory, t.path());
    std::vector<std::string> names;
    // The section also holds summary rows such as the total; a leading slash picks out the swap
    // areas.
    for (const auto& [name, value] : rows_of(*r->children[0], tr("sec.swap")))
        if (name[0] == '/') names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"/swap file", "/var/tmp/a\tb\\c", "/dev/dm-1"}));
}

// The privileged child runs without the user's language: a voltage it
// formatted showed its start-up separator ("1,20 V") in an English window.
// The number travels; the window formats it with its own separator.
TEST(CollectMemory, ModuleVoltageInTheWindowsNumberFormat) {
    struct Case {
        const char* child_decimal;
        const char* window_decimal;
        const char* want;
    };
    const Case cases[] = {
        {",", ".", "1.20 V"},
        {".", ",", "1,20 V"},
        {",", ",", "1,20 V"},
    };
    TempTree t;
    t.write("proc/meminfo", MEMINFO);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.child_decimal) + " -> " + c.window_decimal);
        // Created anew for each case, so a voltage parsed in one round can't satisfy the next.
        Privileged p;
        // A local record plays the child process; only the serialized text passes from it to the
        // shared record.
        hw::RootData child;
        child.memory = {module("DIMM A1", 8)};
        child.memory[0].voltage_mv = 1200;
        util::set_number_format(c.child_decimal, "");
        const std::string text = child.serialize();
        // The order matters: the text is written under the child's separator, and the format
        // changes before parsing and collecting. A voltage formatted too early would keep the
        // child's separator, while 1200 mV formatted late gives "1.20 V" or "1,20 V" as the window
        // wants.
        util::set_number_format(c.window_decimal, "");
        ASSERT_TRUE(p.rd.parse(text));
        auto r = collect(hw::collect_memory, t.path());
        ASSERT_EQ(r->children[0]->children.size(), 1u);
        EXPECT_EQ(value_of(*r->children[0]->children[0], tr("sec.module"), tr("f.voltage")), c.want);
    }
    util::set_number_format(",", ".");
}

TEST(CollectMemory, FirmwareMemoryMap) {
    Privileged p;
    // Both ends are inclusive, as in the kernel's files: 0x80000000 to 0x9fffffff is 0x20000000
    // bytes, or 512 MiB.
    struct Range {
        const char* start;
        const char* end;
        const char* type;
    };
    struct Case {
        const char* what;
        std::vector<Range> ranges;
        bool flagged;
    };
    // In the flagged case the reserved range starts right where RAM ends, at 0x80000000; in "vm" a
    // gap lies between the RAM ending at 0xbfffffff and the reserved range at 0xeec00000. The
    // reversed range guards against unsigned wrap-around, where end minus start would become a
    // huge size.
    const Case cases[] = {
        // This machine's layout: a PCI window below 4 GiB is no reserved memory.
        {"vm",
         {{"0x0", "0x9fbff", "System RAM"},
          {"0x9fc00", "0xfffff", "Reserved"},
          {"0x100000", "0xbfffffff", "System RAM"},
          {"0xeec00000", "0xfebfffff", "Reserved"},
          {"0x100000000", "0x63fffffff", "System RAM"}},
         false},
        // 14 GiB with 512 MiB held back for graphics.
        {"graphics",
         {{"0x0", "0x9efff", "System RAM"},
          {"0x100000", "0x7fffffff", "System RAM"},
          {"0x80000000", "0x9fffffff", "Reserved"},
          {"0x100000000", "0x3dfffffff", "System RAM"}},
         true},
        {"start after end", {{"0x1000", "0x0", "System RAM"}}, false},
        {"no ram", {{"0x0", "0xfffff", "Reserved"}}, false},
    };
    for (const auto& c : cases) {
        TempTree t;
        t.write("proc/meminfo", "MemTotal:       16000000 kB\nMemAvailable: 1 kB\n");
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            std::string d = "sys/firmware/memmap/" + std::to_string(i);
            t.write_all({{d + "/start", std::string(c.ranges[i].start) + "\n"},
                         {d + "/end", std::string(c.ranges[i].end) + "\n"},
                         {d + "/type", std::string(c.ranges[i].type) + "\n"}});
        }
        auto r = collect(hw::collect_memory, t.path());
        // The privileged record is empty here, so a flagged map yields a hint that the installed
        // size needs root, not a figure; otherwise the row is missing.
        EXPECT_EQ(value_of(*r->children[0], tr("sec.usage"), tr("f.installed")),
                  c.flagged ? tr("msg.installed_needs_root") : "<none>")
            << c.what;
    }
}

// This machine's memory against free, swapon and lsmem.
TEST(CollectMemory, AgreesWithFreeSwaponLsmem) {
    Privileged p;
    util::set_number_format(".", ",");
    // free runs just before and just after the collection. Other programs
    // take and give back memory meanwhile (a display server's shared
    // images count as shared memory): the moving figures lie between free's
    // two readings, give or take the rounding of the rows (three digits,
    // half a unit of the last is 0.5 %) and 1 % of the total for what a
    // program may take and give back in that moment.
    struct Free {
        uint64_t total = 0, used = 0, free_ = 0, shared = 0, cache = 0, avail = 0;
    };
    // Skips the header and reads the memory line, whose first word is swallowed by label. Reading
    // on to a NUL that never comes puts all remaining text, the swap line, into rest. The C locale
    // keeps the layout fixed.
    auto run_free = [](std::string* rest) {
        RunResult fr = run({"/usr/bin/free", "-b"}, {"LC_ALL=C"});
        EXPECT_EQ(fr.status, 0);
        std::istringstream in(fr.out);
        std::string line, label;
        std::getline(in, line);
        std::getline(in, line);
        std::istringstream mem(line);
        Free f;
        mem >> label >> f.total >> f.used >> f.free_ >> f.shared >> f.cache >> f.avail;
        if (rest) std::getline(in, *rest, '\0');
        return f;
    };
    // Shared memory of this test's own, so that the figure is far above what
    // comes and goes beside it: a window test's display server takes and
    // gives back shared images of 8 MiB, a few at a time.
    const size_t own_shared = size_t(128) << 20;
    const int memfd = ::memfd_create("kestrova-test-shared", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    // Writing is what makes the kernel allocate the pages; a merely created memfd would add
    // nothing to shared memory. The descriptor stays open until both readings of free are done.
    ASSERT_TRUE(util::write_all(memfd, std::string(own_shared, 'x')));
    std::string swap_lines;
    const Free a = run_free(&swap_lines);
    hw::Node r;
    // Called directly, without the helper's root override, so it reads this machine's own files.
    hw::collect_memory(r);
    const Free b = run_free(nullptr);
    const hw::Node& n = *r.children[0];
    EXPECT_EQ(value_of(n, tr("sec.usage"), tr("f.total")), util::fmt_bytes(a.total));
    const double slack = 0.01 * static_cast<double>(a.total);
    // Takes the two readings in either order, since a figure may rise or fall. With readings of
    // 1000000 and 1100000 and no extra tolerance, values from 994999 to 1105501 pass.
    auto between = [&](const char* key, uint64_t x, uint64_t y, double tol) {
        const std::string shown = value_of(n, tr("sec.usage"), tr(key));
        const double v = testing_support::bytes_shown(shown);
        const double lo = static_cast<double>(std::min(x, y)), hi = static_cast<double>(std::max(x, y));
        EXPECT_GE(v, lo * 0.995 - tol - 1) << key << " " << shown << ", free " << x << " and " << y;
        EXPECT_LE(v, hi * 1.005 + tol + 1) << key << " " << shown << ", free " << x << " and " << y;
    };
    EXPECT_GE(std::min(a.shared, b.shared), own_shared);
    // The tolerance of 32 MiB is a quarter of the test's own 128 MiB, so a row that misses this
    // memory altogether still fails.
    between("f.shared", a.shared, b.shared, 32 << 20);
    ::close(memfd);
    between("f.available", a.avail, b.avail, slack);
    // Compares with total minus available, the collector's own meaning of used, rather than with
    // free's used column.
    between("f.used", a.total - a.avail, b.total - b.avail, slack);
    std::istringstream in(swap_lines);
    std::string line, label;
    std::getline(in, line);
    std::istringstream swap(line);
    uint64_t stotal = 0;
    swap >> label >> stotal;
    EXPECT_EQ(value_of(n, tr("sec.swap"), tr("f.total")), util::fmt_bytes(stotal));

    RunResult sw = run({"/usr/sbin/swapon", "--show", "--bytes", "--raw", "--noheadings"});
    std::istringstream sl(sw.out);
    while (std::getline(sl, line)) {
        std::istringstream w(line);
        std::string name, type, size;
        w >> name >> type >> size;
        // Just the type and size are compared; the used amount later in the row may change between
        // the two reads. With no swap there are no lines and nothing to check.
        EXPECT_TRUE(util::starts_with(value_of(n, tr("sec.swap"), name), type + ", " + util::fmt_bytes(std::stoull(size))))
            << line;
    }

    RunResult lm = run({"/usr/bin/lsmem", "-b", "--summary=only"}, {"LC_ALL=C"});
    // The comparison is left out where lsmem can't give a result.
    if (lm.status == 0) {
        std::smatch m;
        // The match object keeps iterators into the searched string, so the string must stay alive
        // and unchanged while m is read.
        std::string out = lm.out;
        std::regex block("Memory block size:\\s+(\\d+)");
        if (std::regex_search(out, m, block))
            EXPECT_EQ(value_of(n, tr("sec.modules"), tr("f.block_size")), util::fmt_bytes(std::stoull(m[1].str())));
        std::regex online("Total online memory:\\s+(\\d+)");
        std::string bs = util::read_file("/sys/devices/system/memory/block_size_bytes");
        if (std::regex_search(out, m, online) && !bs.empty()) {
            // lsmem prints decimal bytes, the kernel file hexadecimal, hence base 16: 17179869184
            // / 0x8000000 is 128 blocks.
            uint64_t blocks = std::stoull(m[1].str()) / std::stoull(bs, nullptr, 16);
            EXPECT_EQ(value_of(n, tr("sec.modules"), tr("f.memory_blocks")), util::fmt_int(blocks));
        }
    }
    util::set_number_format(",", ".");
}

}  // namespace
