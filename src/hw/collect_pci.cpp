// PCI functions: one child per entry of /sys/bus/pci/devices, named from
// pci.ids, with identification, driver, PCIe link, power and resources.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "hw/ids.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

const char PCI_DIR[] = "/sys/bus/pci/devices";
const char ICON_BRANCH[] = "\xF0\x9F\x94\x8C";  // U+1F50C electric plug
const char ICON_FUNCTION[] = "\xE2\x96\xAB";    // U+25AB white small square
const char EN_DASH[] = "\xE2\x80\x93";

// The kernel's resource flags (include/linux/ioport.h).
constexpr unsigned long long IORESOURCE_IO = 0x100;

// One PCI function as its sysfs folder describes it.
struct PciDevice {
    std::string address;
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint16_t sub_vendor = 0;
    uint16_t sub_device = 0;
    uint32_t class_code = 0;
    std::string vendor_name;
    std::string device_name;
    std::string class_name;
    std::string driver;
};

uint16_t hex16(const std::string& path) {
    return static_cast<uint16_t>(util::parse_hex(util::read_file(path), 0) & 0xFFFF);
}

PciDevice read_device(const std::string& address) {
    const std::string dir = std::string(PCI_DIR) + "/" + address;
    PciDevice d;
    d.address = address;
    d.vendor = hex16(dir + "/vendor");
    d.device = hex16(dir + "/device");
    d.sub_vendor = hex16(dir + "/subsystem_vendor");
    d.sub_device = hex16(dir + "/subsystem_device");
    d.class_code = util::parse_hex(util::read_file(dir + "/class"), 0);
    d.driver = util::read_link_base(dir + "/driver");
    const Ids& ids = Ids::instance();
    d.vendor_name = ids.pci_vendor(d.vendor);
    d.device_name = ids.pci_device(d.vendor, d.device);
    d.class_name = ids.pci_class(d.class_code);
    return d;
}

// A PCI address "domain:bus:device.function" as four hexadecimal numbers;
// false for a name of any other form.
bool address_fields(const std::string& a, unsigned long long out[4]) {
    const char* p = a.c_str();
    const char seps[] = {':', ':', '.', '\0'};
    for (int i = 0; i < 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        out[i] = std::strtoull(p, &end, 16);
        if (*end != seps[i]) return false;
        p = end + (i < 3 ? 1 : 0);
    }
    return true;
}

// Addresses in the order of their numbers, as the bus enumerates them. The
// digit runs of the natural order would put 00:1c.0 before 00:02.0, since
// "1c" starts with the smaller decimal run; names that are no address keep
// their natural order after the addresses.
void sort_addresses(std::vector<std::string>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        unsigned long long fa[4], fb[4];
        const bool pa = address_fields(a, fa), pb = address_fields(b, fb);
        if (pa != pb) return pa;
        if (!pa) return false;
        return std::lexicographical_compare(fa, fa + 4, fb, fb + 4);
    });
}

std::string display_name(const PciDevice& d) {
    std::string name = d.vendor_name;
    if (!d.device_name.empty()) {
        if (!name.empty()) name += " ";
        name += d.device_name;
    }
    if (name.empty()) name = util::to_hex(d.vendor, 4) + ":" + util::to_hex(d.device, 4);
    return name;
}

// One row per used line of the "resource" file: the six base address
// registers, the expansion ROM (line 6), then bridge windows. Lines keep
// their number even when they give no row.
void add_resources(Section& s, const std::string& dir) {
    const std::vector<std::string> lines = util::read_lines(dir + "/resource");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> parts = util::split(util::trim(lines[i]), ' ');
        if (parts.size() < 3) continue;
        const unsigned long long start = std::strtoull(parts[0].c_str(), nullptr, 16);
        const unsigned long long end = std::strtoull(parts[1].c_str(), nullptr, 16);
        const unsigned long long flags = std::strtoull(parts[2].c_str(), nullptr, 16);
        if (start == 0 && end == 0) continue;
        char range[80];
        std::snprintf(range, sizeof range, "0x%016llx %s 0x%016llx", start, EN_DASH, end);
        // Only the I/O flag makes a port range; memory ranges (also the
        // 64-bit and prefetchable ones, whose low flag bits are set too)
        // are shown as memory.
        const char* kind = (flags & IORESOURCE_IO) ? "I/O" : "MEM";
        s.add("BAR " + std::to_string(i),
              std::string(range) + "  (" + util::fmt_bytes(end - start + 1) + ", " + kind + ")", "resource");
    }
}

void fill_function(Node& n, const PciDevice& d) {
    const std::string dir = std::string(PCI_DIR) + "/" + d.address;
    const Ids& ids = Ids::instance();

    {
        Section& s = n.section(tr("sec.identification"));
        s.add(tr("f.address"), d.address, "");
        std::string cls = d.class_name.empty() ? "" : d.class_name + "  ";
        s.add(tr("f.class"), cls + "(0x" + util::to_hex(d.class_code, 6) + ")", "class");
        s.add(tr("f.vendor"),
              (d.vendor_name.empty() ? std::string(tr("common.unknown")) : d.vendor_name) + "  (0x" +
                  util::to_hex(d.vendor, 4) + ")",
              "vendor");
        s.add(tr("f.device"),
              (d.device_name.empty() ? std::string(tr("common.unknown")) : d.device_name) + "  (0x" +
                  util::to_hex(d.device, 4) + ")",
              "device");
        if (d.sub_vendor != 0 || d.sub_device != 0) {
            std::string sub = ids.pci_subsystem(d.sub_vendor, d.sub_device, d.vendor, d.device);
            if (!sub.empty()) sub += "  ";
            s.add(tr("f.subsystem"),
                  sub + "(0x" + util::to_hex(d.sub_vendor, 4) + ":0x" + util::to_hex(d.sub_device, 4) + ")", "");
        }
        add_sysfs(s, tr("f.revision"), dir, "revision");
        add_sysfs(s, tr("f.modalias"), dir, "modalias");
    }
    {
        Section& s = n.section(tr("sec.driver"));
        s.add(tr("f.driver"), d.driver.empty() ? std::string(tr("value.no_driver")) : d.driver, "");
        // The module the bound driver lives in; a built-in driver has none.
        // Without one, a driver chosen by the administrator through
        // driver_override names what will bind ("(null)" means unset).
        const std::string module = util::read_link_base(dir + "/driver/module");
        const std::string override_text = util::read_file(dir + "/driver_override");
        if (!module.empty())
            s.add(tr("f.module"), module, "driver/module");
        else if (override_text != "(null)")
            s.add(tr("f.module"), override_text, "driver_override");
        add_sysfs(s, tr("f.irq"), dir, "irq");
        add_sysfs(s, tr("f.numa_node"), dir, "numa_node");
        add_sysfs(s, tr("f.local_cpus"), dir, "local_cpulist");
        add_sysfs_bool(s, tr("f.enabled"), dir, "enable");
        add_sysfs_bool(s, tr("f.boot_vga"), dir, "boot_vga");
        const std::vector<std::string> msi = util::list_dir(dir + "/msi_irqs", "");
        if (!msi.empty()) s.add(tr("f.msi_irqs"), util::join(msi, ", "), "msi_irqs");
    }
    {
        Section& s = n.section(tr("sec.link"));
        add_sysfs(s, tr("f.link_speed_cur"), dir, "current_link_speed");
        add_sysfs(s, tr("f.link_width_cur"), dir, "current_link_width");
        add_sysfs(s, tr("f.link_speed_max"), dir, "max_link_speed");
        add_sysfs(s, tr("f.link_width_max"), dir, "max_link_width");
    }
    {
        Section& s = n.section(tr("sec.power"));
        add_sysfs(s, tr("f.power_state"), dir, "power_state");
        add_sysfs(s, tr("f.runtime_status"), dir, "power/runtime_status");
        add_sysfs(s, tr("f.control"), dir, "power/control");
        add_sysfs_bool(s, tr("f.d3cold"), dir, "d3cold_allowed");
    }
    add_resources(n.section(tr("sec.resources")), dir);
}

}  // namespace

void collect_pci(Node& root) {
    std::vector<std::string> entries = util::list_dir(PCI_DIR, "");
    if (entries.empty()) return;
    sort_addresses(entries);

    Node& pci = root.add_child("pci", tr("tree.pci"), ICON_BRANCH);
    pci.summary = I18n::instance().trf("summary.n_devices", static_cast<int>(entries.size()));

    std::vector<PciDevice> devices;
    devices.reserve(entries.size());
    {
        Section& overview = pci.section(tr("sec.overview"));
        for (const std::string& e : entries) {
            devices.push_back(read_device(e));
            const PciDevice& d = devices.back();
            const std::string cls = d.class_name.empty() ? util::to_hex(d.class_code >> 8, 4) : d.class_name;
            overview.add(d.address, cls + ": " + display_name(d), "");
        }
    }
    for (const PciDevice& d : devices) {
        Node& n = pci.add_child("pci." + d.address, d.address + "  " + display_name(d), ICON_FUNCTION);
        n.summary = d.class_name;
        fill_function(n, d);
    }
}

}  // namespace hw
