// The machine: DMI identity, mainboard, firmware, chassis, hypervisor and
// the identifier files in use.
#include <string>

#include <sys/utsname.h>

#include "hw/hardware.h"
#include "hw/ids.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

// Builds the "system" node from the DMI attribute files, the EFI folder, uname and a few kernel
// files. Descriptive attributes pass through a filter that blanks known placeholder texts, while
// hypervisor detection works on the unfiltered vendor and product. The serial numbers and the UUID
// take another path: a direct read, then the privileged record, then a locked row.
// collect_system() reads the vendor and product once, uses them for the node summary, and then
// fills one section after another.
const char DMI_DIR[] = "/sys/class/dmi/id";
const char EFI_DIR[] = "/sys/firmware/efi";

// Expects text already in lower case and compares the whole string: "default string" matches,
// "default string 2" does not. New entries in the table must be lower case or they can never
// match.
bool is_placeholder(const std::string& l) {
    static const char* const PLACEHOLDERS[] = {
        "to be filled by o.e.m.", "to be filled by oem", "system manufacturer", "system product name",
        "system version", "default string", "none", "not specified", "not applicable", "unknown", "o.e.m.",
        "oem", "x.x.", "0123456789", "system serial number", "chassis manufacture", "empty",
    };
    for (const char* p : PLACEHOLDERS)
        if (l == p) return true;
    return false;
}

std::string dmi_raw(const std::string& attr) { return util::read_file(std::string(DMI_DIR) + "/" + attr); }

// A DMI value with the firmware's placeholder texts turned into "".
std::string without_placeholder(const std::string& v) {
    // The lower-case copy serves the comparison alone; a value that passes is returned in its
    // original spelling. "Default string" becomes "", "ThinkPad" stays as it is.
    std::string l = util::lower(v);
    return l.empty() || is_placeholder(l) ? "" : v;
}

std::string dmi(const std::string& attr) { return without_placeholder(dmi_raw(attr)); }

// From the raw vendor and product texts: placeholders take part here.
std::string detect_virtualization(const std::string& raw_vendor, const std::string& raw_product) {
    // The single space between vendor and product lets one needle span both: vendor "Microsoft
    // Corporation" with product "Virtual Machine" matches Hyper-V, while the same vendor with
    // another product does not match on its name alone.
    const std::string all = util::lower(raw_vendor) + " " + util::lower(raw_product);
    static const struct {
        const char* needle;
        const char* name;
    } MATCHES[] = {
        {"kvm", "KVM"},
        {"qemu", "QEMU"},
        {"vmware", "VMware"},
        {"virtualbox", "Oracle VirtualBox"},
        {"innotek", "Oracle VirtualBox"},
        {"xen", "Xen"},
        {"bochs", "Bochs"},
        {"parallels", "Parallels"},
        {"microsoft corporation virtual machine", "Microsoft Hyper-V"},
        {"hyper-v", "Microsoft Hyper-V"},
        {"apple virtualization", "Apple Virtualization"},
        {"amazon ec2", "Amazon EC2"},
        {"google compute engine", "Google Compute Engine"},
    };
    // The first match wins, so table order decides when several needles occur: a text holding both
    // "kvm" and "qemu" yields KVM.
    for (const auto& m : MATCHES)
        if (all.find(m.needle) != std::string::npos) return m.name;
    // Reached when the DMI texts name no known product. A kernel that knows its hypervisor can
    // report the type here, which is more specific than the CPU flag tested next.
    std::string t = util::read_file("/sys/hypervisor/type");
    if (!t.empty()) return t;
    // Last resort: the CPU flag proves that a hypervisor is there but not which one, hence the
    // generic text. The space before the word keeps it a flag of its own rather than the tail of a
    // longer one.
    for (const auto& line : util::read_lines("/proc/cpuinfo"))
        if (util::starts_with(line, "flags") && line.find(" hypervisor") != std::string::npos)
            return tr("value.hypervisor_present");
    return "";
}

// Maps the sysfs attribute name to the field of the privileged record. A new attribute passed to
// add_dmi_protected() needs a line here too, or it comes back empty as soon as the record is
// available.
std::string root_field(const RootData& rd, const std::string& attr) {
    if (attr == "product_serial") return rd.product_serial;
    if (attr == "product_uuid") return rd.product_uuid;
    if (attr == "board_serial") return rd.board_serial;
    if (attr == "chassis_serial") return rd.chassis_serial;
    return "";
}

// A root-only attribute: its value when readable, else the privileged
// record's, else a locked row. Once the privileged record is in, a value the
// firmware left blank shows no row: elevating again would not change it.
void add_dmi_protected(Section& s, const std::string& label, const std::string& attr) {
    const std::string path = std::string(DMI_DIR) + "/" + attr;
    if (util::readable(path)) {
        // A readable file with no content does not end the search; the privileged record is still
        // asked.
        std::string v = util::read_file(path);
        if (!v.empty()) {
            s.add(label, v, attr);
            return;
        }
    }
    const RootData& rd = RootData::instance();
    if (rd.available) {
        s.add(label, root_field(rd, attr), attr);
        return;
    }
    // A locked row appears only for an attribute the kernel exposes, so a machine without DMI does
    // not offer values that elevation could not bring.
    if (util::path_exists(path)) s.add_locked(label, attr);
}

const char* chassis_name(int64_t type) {
    static const char* const NAMES[] = {
        "Other",          "Unknown",          "Desktop",           "Low Profile Desktop",  "Pizza Box",
        "Mini Tower",     "Tower",            "Portable",          "Laptop",               "Notebook",
        "Hand Held",      "Docking Station",  "All-in-One",        "Sub Notebook",         "Space-saving",
        "Lunch Box",      "Main Server Chassis", "Expansion Chassis", "SubChassis",        "Bus Expansion Chassis",
        "Peripheral Chassis", "RAID Chassis", "Rack Mount Chassis", "Sealed-case PC",      "Multi-system Chassis",
        "Compact PCI",    "Advanced TCA",     "Blade",             "Blade Enclosure",      "Tablet",
        "Convertible",    "Detachable",       "IoT Gateway",       "Embedded PC",          "Mini PC",
        "Stick PC",
    };
    // Type codes start at 1 and the array at 0: code 10 picks NAMES[9], "Notebook". Code 0, which
    // also stands for unparsable text, and codes above 36 give nullptr. The upper bound must grow
    // with the table.
    return type >= 1 && type <= 36 ? NAMES[type - 1] : nullptr;
}

void add_secure_boot(Section& s) {
    const std::string vars = std::string(EFI_DIR) + "/efivars";
    if (!util::is_dir(vars)) return;
    // The variable's file name carries a GUID after the dash, so it is looked up by prefix and the
    // first hit is used.
    auto entries = util::list_dir(vars, "SecureBoot-");
    if (entries.empty()) {
        s.add(tr("f.secure_boot"), tr("common.unknown"), "");
        return;
    }
    const std::string p = vars + "/" + entries[0];
    if (!util::readable(p)) {
        s.add_always(tr("f.secure_boot"), tr("msg.needs_root"), "");
        return;
    }
    std::string raw = util::read_file_raw(p);
    // An efivars file starts with four bytes of attributes, and the value follows at index 4. The
    // bytes 06 00 00 00 01 therefore read as yes, with 00 at the end as no; fewer than five bytes
    // hold no value and show as unknown.
    s.add(tr("f.secure_boot"), raw.size() >= 5 ? yesno(raw[4] != 0) : std::string(tr("common.unknown")), "");
}

}  // namespace

void collect_system(Node& root) {
    std::string title = tr("tree.system");
    struct utsname u;
    // The host name is optional: if uname fails, or the name is empty or "localhost" in any case,
    // the title stays without it.
    if (::uname(&u) == 0) {
        std::string host = util::trim(u.nodename);
        if (!host.empty() && util::lower(host) != "localhost") title += " - " + host;
    }
    Node& n = root.add_child("system", title, "\xF0\x9F\x8F\xA2");
    // Read once: shown without placeholders, searched for a hypervisor with them.
    const std::string raw_vendor = dmi_raw("sys_vendor"), raw_product = dmi_raw("product_name");
    const std::string vendor = without_placeholder(raw_vendor), product = without_placeholder(raw_product);
    const std::string family = dmi("product_family");
    // Trimming removes the joining space when one part is blank. With both blank nothing remains
    // and the node's summary is left untouched.
    std::string summary = util::trim(vendor + " " + product);
    if (!summary.empty()) n.summary = summary;

    {
        Section& s = n.section(tr("sec.machine"));
        s.add(tr("f.manufacturer"), vendor, "sys_vendor");
        s.add(tr("f.model"), product, "product_name");
        s.add(tr("f.family"), family, "product_family");
        s.add(tr("f.version"), dmi("product_version"), "product_version");
        s.add(tr("f.sku"), dmi("product_sku"), "product_sku");
        add_dmi_protected(s, tr("f.serial"), "product_serial");
        add_dmi_protected(s, tr("f.uuid"), "product_uuid");
        // The raw texts go in here, not the filtered ones shown above.
        s.add(tr("f.virtualization"), detect_virtualization(raw_vendor, raw_product), "");
    }
    {
        Section& s = n.section(tr("sec.mainboard"));
        s.add(tr("f.manufacturer"), dmi("board_vendor"), "board_vendor");
        s.add(tr("f.model"), dmi("board_name"), "board_name");
        s.add(tr("f.version"), dmi("board_version"), "board_version");
        s.add(tr("f.asset_tag"), dmi("board_asset_tag"), "board_asset_tag");
        add_dmi_protected(s, tr("f.serial"), "board_serial");
    }
    {
        Section& s = n.section(tr("sec.firmware"));
        s.add(tr("f.vendor"), dmi("bios_vendor"), "bios_vendor");
        s.add(tr("f.version"), dmi("bios_version"), "bios_version");
        s.add(tr("f.date"), dmi("bios_date"), "bios_date");
        s.add(tr("f.release"), dmi("bios_release"), "bios_release");
        s.add(tr("f.ec_version"), dmi("ec_firmware_release"), "ec_firmware_release");
        // The kernel creates this folder when it was started through EFI, so the row tells how the
        // running system was booted: a UEFI board started in legacy mode shows as BIOS.
        const bool uefi = util::is_dir(EFI_DIR);
        s.add(tr("f.firmware_type"), uefi ? "UEFI" : "BIOS / Legacy", "");
        if (uefi) {
            std::string bits = util::read_file(std::string(EFI_DIR) + "/fw_platform_size");
            if (!bits.empty()) s.add(tr("f.efi_arch"), bits + " Bit", "");
            add_secure_boot(s);
        }
        s.add(tr("f.device_tree"), util::read_file("/proc/device-tree/model"), "");
    }
    {
        Section& s = n.section(tr("sec.chassis"));
        std::string t = util::read_file(std::string(DMI_DIR) + "/chassis_type");
        if (!t.empty()) {
            const char* name = chassis_name(util::to_i64(t, 0));
            // The number stays visible beside the name: "10" gives "Notebook (10)". A code without
            // a name, such as "99", is shown alone.
            s.add(tr("f.type"), name ? std::string(name) + " (" + t + ")" : t, "chassis_type");
        }
        s.add(tr("f.manufacturer"), dmi("chassis_vendor"), "chassis_vendor");
        s.add(tr("f.version"), dmi("chassis_version"), "chassis_version");
        s.add(tr("f.asset_tag"), dmi("chassis_asset_tag"), "chassis_asset_tag");
        add_dmi_protected(s, tr("f.serial"), "chassis_serial");
    }
    {
        Section& s = n.section(tr("sec.id_database"));
        const Ids& ids = Ids::instance();
        // An empty path means that no database is in use, and the row then says so instead of
        // vanishing.
        s.add_always("pci.ids", ids.pci_ids_path().empty() ? tr("msg.ids_missing") : ids.pci_ids_path(), "");
        s.add_always("usb.ids", ids.usb_ids_path().empty() ? tr("msg.ids_missing") : ids.usb_ids_path(), "");
    }
    n.section(tr("sec.limits")).add_always(tr("f.note"), tr("msg.root_limits"), "");
}

}  // namespace hw
