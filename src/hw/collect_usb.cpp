// USB devices: root hubs and the devices behind them, nested as the ports
// connect them, from /sys/bus/usb/devices; and the records of the drawn
// controller cards on the node "usb".
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "hw/ids.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

const char USB_DIR[] = "/sys/bus/usb/devices";
const char PCI_DIR[] = "/sys/bus/pci/devices";
const char ICON_BRANCH[] = "\xF0\x9F\x94\x8C";    // U+1F50C electric plug
const char ICON_ROOT_HUB[] = "\xF0\x9F\x8C\xB3";  // U+1F333 deciduous tree
const char ICON_DEVICE[] = "\xE2\x96\xAB";        // U+25AB white small square
const char ARROW[] = "  \xE2\x86\x92  ";          // two blanks, U+2192, two blanks

using ChildrenMap = std::map<std::string, std::vector<std::string>>;

// The one listing of /sys/bus/usb/devices of a collection, taken apart: a
// device's children and its interfaces (1-4:1.0, 1-4:1.1) in natural order.
// Listing the folder again per device made the collection quadratic: a few
// thousand entries took seconds.
struct Topology {
    // Keyed by the parent name that parent_of gives, "usb1" or "1-4". Root hubs have no parent, so
    // they stand in no list here and collect_usb keeps them in its own vector.
    ChildrenMap children;
    std::map<std::string, std::vector<std::string>> interfaces;

    // An entry without interfaces gets one shared empty list, so callers loop without a check and
    // the lookup never inserts a key.
    const std::vector<std::string>& interfaces_of(const std::string& entry) const {
        static const std::vector<std::string> none;
        auto it = interfaces.find(entry);
        return it == interfaces.end() ? none : it->second;
    }
};

std::string dir_of(const std::string& entry) { return std::string(USB_DIR) + "/" + entry; }

// The attribute texts of one collection: the tree, the overview, the labels
// and the card records all ask for the same few files of every device, so
// each is read once per collection.
std::map<std::string, std::string>* g_attrs = nullptr;

// The name may lead into a subfolder ("power/control"), and the entry may be an interface, since
// both kinds of folder lie side by side. An empty text is kept like any other, so a file that gave
// nothing is not read again. With no AttrCache alive each call reads the file.
std::string attr(const std::string& entry, const char* name) {
    const std::string path = dir_of(entry) + "/" + name;
    if (!g_attrs) return util::read_file(path);
    auto it = g_attrs->find(path);
    if (it == g_attrs->end()) it = g_attrs->emplace(path, util::read_file(path)).first;
    return it->second;
}

// Switches the cache on for its own lifetime by pointing g_attrs at its map. Only one may live at
// a time: there is a single pointer, and the first object to end clears it for both. That is also
// why copying is forbidden.
struct AttrCache {
    std::map<std::string, std::string> texts;
    AttrCache() { g_attrs = &texts; }
    ~AttrCache() { g_attrs = nullptr; }
    AttrCache(const AttrCache&) = delete;
    AttrCache& operator=(const AttrCache&) = delete;
};

// A row from one attribute of the device, its name as the note.
void add_attr(Section& s, const std::string& label, const std::string& entry, const char* name) {
    // Section::add drops an empty value, so a device without this attribute gets no row.
    s.add(label, attr(entry, name), name);
}

void add_attr_bool(Section& s, const std::string& label, const std::string& entry, const char* name) {
    // Any text but "0" counts as yes. An empty text makes no row instead of a "no" the kernel
    // never stated.
    const std::string v = attr(entry, name);
    if (!v.empty()) s.add(label, yesno(v != "0"), name);
}

// The strings a device reports about itself (manufacturer, product,
// serial) come from the device, not the kernel: valid UTF-8, and control
// characters (C0, DEL and C1) turned into blanks so that no string can
// break a line of the report or steer a terminal.
std::string device_string(const std::string& entry, const char* name) {
    const std::string text = util::valid_utf8(attr(entry, name));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Compared as unsigned bytes: with a signed char, every byte from 0x80 up would be
        // negative and pass for a control character.
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';
            // A C1 character is two bytes in UTF-8, C2 80 to C2 9F. Both must go: leaving the
            // second would put a lone continuation byte after the blank and make the text invalid
            // again. C2 A0 is outside the range and stays.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    // Trimming comes last, so a string made only of control characters ends up empty and the
    // callers take their fallback name.
    return util::trim(out);
}

uint16_t hex_attr(const std::string& entry, const char* name) {
    return static_cast<uint16_t>(util::parse_hex(attr(entry, name), 0) & 0xFFFF);
}

std::string id_pair(uint16_t vendor, uint16_t product) {
    return util::to_hex(vendor, 4) + ":" + util::to_hex(product, 4);
}

// Interface names carry a colon (1-4:1.0), device and root hub names (1-4, usb1) do not.
bool is_device(const std::string& entry) { return entry.find(':') == std::string::npos; }

// The entry a device hangs from: 1-4.2.1 -> 1-4.2, 1-4 -> usb1, usb1 -> "".
std::string parent_of(const std::string& entry) {
    if (!is_device(entry)) return "";
    // The dot is tried before the dash because 1-4.2.1 holds both; the other way round it would
    // hang from usb1 directly. Cutting at the last dot removes just one port, giving 1-4.2.
    const size_t dot = entry.rfind('.');
    if (dot != std::string::npos) return entry.substr(0, dot);
    const size_t dash = entry.find('-');
    // What stands before the dash is the bus number, so 1-4 belongs to usb1.
    if (dash != std::string::npos) return "usb" + entry.substr(0, dash);
    return "";
}

std::string gen_name(double mbit) {
    // The limits are lower bounds tested from the top down, so their order matters: 10000 stops at
    // the second line, while 1.5 passes them all and gets the last name.
    if (mbit >= 20000) return "USB 3.2 Gen 2x2";
    if (mbit >= 10000) return "USB 3.1 Gen 2";
    if (mbit >= 5000) return "USB 3.0";
    if (mbit >= 480) return "USB 2.0 High-Speed";
    if (mbit >= 12) return "USB 1.1 Full-Speed";
    return "USB 1.0 Low-Speed";
}

// A low-speed link runs at 1.5 Mbit/s: a speed that is not whole keeps its
// decimal, as lsusb prints it (1.5M), instead of rounding up to 2.
std::string mbit_text(double mbit) {
    // The cast cuts off the decimals: 1.5 becomes 1, differs and is printed with one decimal,
    // while 480 stays equal and is printed as "480 Mbit/s".
    const bool whole = mbit == static_cast<double>(static_cast<long long>(mbit));
    return util::fmt_double(mbit, whole ? 0 : 1) + " Mbit/s";
}

std::string speed_text(const std::string& speed) {
    // An empty speed stays empty, so the row is dropped instead of showing a made-up low-speed
    // link.
    if (speed.empty()) return "";
    const double mbit = util::to_double(speed, 0);
    return mbit_text(mbit) + "  (" + gen_name(mbit) + ")";
}

// Takes the device's own product string, then the name from the id table, then the bare id pair.
// The pair has at least its colon, so the label is never empty.
std::string device_label(const std::string& entry) {
    std::string label = device_string(entry, "product");
    if (!label.empty()) return label;
    const uint16_t vendor = hex_attr(entry, "idVendor");
    const uint16_t product = hex_attr(entry, "idProduct");
    label = Ids::instance().usb_device(vendor, product);
    return label.empty() ? id_pair(vendor, product) : label;
}

void fill_device(Node& n, const std::string& entry, const Topology& topo) {
    const std::string dir = dir_of(entry);
    const Ids& ids = Ids::instance();
    const uint16_t vendor = hex_attr(entry, "idVendor");
    const uint16_t product = hex_attr(entry, "idProduct");
    const std::string vendor_name = ids.usb_vendor(vendor);
    const std::string product_name = ids.usb_device(vendor, product);
    const std::string manufacturer = device_string(entry, "manufacturer");
    const std::string product_file = device_string(entry, "product");

    {
        // Each section reference lives in its own block. The next section() call appends to the
        // same container, which may move the earlier sections, so no reference should be used
        // beyond it.
        Section& s = n.section(tr("sec.identification"));
        s.add(tr("f.port"), entry, "");
        // The device's own string wins and the id table stands in for it; the note names the
        // source that was used. With both empty there is no row.
        s.add(tr("f.manufacturer"), manufacturer.empty() ? vendor_name : manufacturer,
              manufacturer.empty() ? "usb.ids" : "manufacturer");
        s.add(tr("f.product"), product_file.empty() ? product_name : product_file,
              product_file.empty() ? "usb.ids" : "product");
        // The table's name is shown beside the number even if the device reports its own
        // manufacturer, so the two can be compared.
        s.add(tr("f.vendor_id"),
              "0x" + util::to_hex(vendor, 4) + (vendor_name.empty() ? "" : "  (" + vendor_name + ")"), "");
        s.add(tr("f.product_id"),
              "0x" + util::to_hex(product, 4) + (product_name.empty() ? "" : "  (" + product_name + ")"), "");
        s.add(tr("f.serial"), device_string(entry, "serial"), "serial");
        add_attr(s, tr("f.revision"), entry, "bcdDevice");
        add_attr(s, tr("f.usb_version"), entry, "version");
        const std::string cls = attr(entry, "bDeviceClass");
        // The guard is needed because "0x" in front of an empty text would no longer be empty, and
        // Section::add would keep the row.
        if (!cls.empty()) {
            const std::string name = ids.usb_class(static_cast<uint8_t>(util::parse_hex(cls, 0) & 0xFF));
            s.add(tr("f.class"), "0x" + cls + (name.empty() ? "" : "  (" + name + ")"), "bDeviceClass");
        }
        add_attr(s, tr("f.subclass"), entry, "bDeviceSubClass");
        add_attr(s, tr("f.protocol"), entry, "bDeviceProtocol");
    }
    {
        Section& s = n.section(tr("sec.connection"));
        s.add(tr("f.speed"), speed_text(attr(entry, "speed")), "speed");
        add_attr(s, tr("f.bus"), entry, "busnum");
        add_attr(s, tr("f.device_num"), entry, "devnum");
        add_attr(s, tr("f.max_power"), entry, "bMaxPower");
        add_attr(s, tr("f.max_child"), entry, "maxchild");
        add_attr(s, tr("f.interfaces"), entry, "bNumInterfaces");
        add_attr(s, tr("f.configurations"), entry, "bNumConfigurations");
        add_attr(s, tr("f.removable"), entry, "removable");
        add_attr_bool(s, tr("f.authorized"), entry, "authorized");
        add_attr(s, tr("f.rx_lanes"), entry, "rx_lanes");
        add_attr(s, tr("f.tx_lanes"), entry, "tx_lanes");
    }
    {
        Section& s = n.section(tr("sec.power"));
        add_attr(s, tr("f.power_control"), entry, "power/control");
        add_attr(s, tr("f.runtime_status"), entry, "power/runtime_status");
        add_attr(s, tr("f.autosuspend"), entry, "power/autosuspend_delay_ms");
        add_attr(s, tr("f.wakeup"), entry, "power/wakeup");
    }
    {
        Section& s = n.section(tr("sec.interfaces"));
        // Length of the device name plus the colon: for 1-4 that is 4, which leaves "1.0" of
        // "1-4:1.0" as the row's name.
        const size_t prefix = entry.size() + 1;
        for (const std::string& iface : topo.interfaces_of(entry)) {
            const auto c = static_cast<uint8_t>(util::parse_hex(attr(iface, "bInterfaceClass"), 0) & 0xFF);
            std::string value = ids.usb_class(c);
            if (value.empty()) value = "Class 0x" + util::to_hex(c, 2);
            // The arrow and the driver name are added only when the link yields a name; otherwise
            // the class stands alone.
            const std::string driver = util::read_link_base(dir_of(iface) + "/driver");
            if (!driver.empty()) value += ARROW + driver;
            s.add(iface.substr(prefix), value, attr(iface, "bNumEndpoints") + " endpoints");
        }
    }
}

// Goes down the ports recursively and ends at an entry that has no list of children. The reference
// n stays good during the descent because add_child keeps every node in its own allocation.
void add_children(Node& parent, const std::string& parent_entry, const Topology& topo) {
    auto it = topo.children.find(parent_entry);
    if (it == topo.children.end()) return;
    for (const std::string& child : it->second) {
        Node& n = parent.add_child("usb." + child, child + "  " + device_label(child), ICON_DEVICE);
        n.summary = device_string(child, "manufacturer");
        fill_device(n, child, topo);
        add_children(n, child, topo);
    }
}

// ---- card records ------------------------------------------------------------------

// "domain:bus:device.function" in hexadecimal, as the kernel names a PCI
// function. Only such a text may name a folder below /sys/bus/pci/devices.
bool is_pci_address(const std::string& s) {
    // The position is shared by both lambdas: each call goes on where the one before stopped, so
    // the order of the checks below is the grammar itself.
    size_t i = 0;
    auto hex_run = [&](size_t min, size_t max) {
        size_t n = 0;
        while (i < s.size() && n < max && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i, ++n;
        return n >= min;
    };
    // Tests the end before it reads. It steps forward on a mismatch too, which does not matter
    // because the chain of checks ends there.
    auto sep = [&](char c) { return i < s.size() && s[i++] == c; };
    // For "0000:00:14.0" the runs take 4, 2 and 2 digits and the separators 3 more characters, so
    // i is 11 and one character is left for the function number.
    if (!hex_run(4, 8) || !sep(':') || !hex_run(2, 2) || !sep(':') || !hex_run(2, 2) || !sep('.')) return false;
    // Exactly one character may remain, a digit from 0 to 7; any trailing text makes the address
    // fail.
    return i + 1 == s.size() && s[i] >= '0' && s[i] <= '7';
}

std::string controller_name(const std::string& address) {
    // The text comes from a serial attribute and becomes part of a path below. Checking its form
    // first means no slash or ".." can lead to another folder.
    if (!is_pci_address(address)) return "";
    const std::string dir = std::string(PCI_DIR) + "/" + address;
    if (!util::is_dir(dir)) return "";
    const auto vendor = static_cast<uint16_t>(util::parse_hex(util::read_file(dir + "/vendor"), 0) & 0xFFFF);
    const auto device = static_cast<uint16_t>(util::parse_hex(util::read_file(dir + "/device"), 0) & 0xFFFF);
    const Ids& ids = Ids::instance();
    const std::string vendor_name = ids.pci_vendor(vendor);
    const std::string device_name = ids.pci_device(vendor, device);
    if (device_name.empty()) return vendor_name;
    if (vendor_name.empty()) return device_name;
    return vendor_name + "  " + device_name;
}

std::string class_of(const std::string& entry, const Topology& topo) {
    const Ids& ids = Ids::instance();
    const auto b = static_cast<uint8_t>(util::parse_hex(attr(entry, "bDeviceClass"), 0) & 0xFF);
    // Any other device class is decisive. For these two values the interfaces are asked in order
    // and the first class with a known name wins; the device's own class is the last resort.
    if (b != 0x00 && b != 0xEF) return ids.usb_class(b);
    for (const std::string& iface : topo.interfaces_of(entry)) {
        const auto c = static_cast<uint8_t>(util::parse_hex(attr(iface, "bInterfaceClass"), 0) & 0xFF);
        std::string name = ids.usb_class(c);
        if (!name.empty()) return name;
    }
    return ids.usb_class(b);
}

int power_ma(const std::string& entry) { return static_cast<int>(util::to_i64(attr(entry, "bMaxPower"), 0)); }

UsbDeviceVisual visual_of(const std::string& entry, int depth, const Topology& topo) {
    UsbDeviceVisual v;
    v.port = entry;
    v.name = device_label(entry);
    const uint16_t vendor = hex_attr(entry, "idVendor");
    const uint16_t product = hex_attr(entry, "idProduct");
    v.vendor = device_string(entry, "manufacturer");
    if (v.vendor.empty()) v.vendor = Ids::instance().usb_vendor(vendor);
    v.cls = class_of(entry, topo);
    v.ids = id_pair(vendor, product);
    const std::string speed = attr(entry, "speed");
    // Without a speed text, mbit, speed and gen keep their defaults, so the card gets no invented
    // generation.
    if (!speed.empty()) {
        v.mbit = util::to_double(speed, 0);
        v.speed = mbit_text(v.mbit);
        v.gen = gen_name(v.mbit);
    }
    v.power_ma = power_ma(entry);
    v.depth = depth;
    // Decided by the class name, not its number, so it depends on the wording in the id table;
    // lower case makes "Hub" match too.
    v.is_hub = util::lower(v.cls).find("hub") != std::string::npos;
    return v;
}

// Lists each device directly before the devices behind it, so order and depth together still
// describe the tree: 1-4 at 0, 1-4.2 at 1, 1-4.2.1 at 2, then 1-5 at 0 again.
void flatten(std::vector<UsbDeviceVisual>& out, const std::string& name, int depth, const Topology& topo) {
    auto it = topo.children.find(name);
    if (it == topo.children.end()) return;
    for (const std::string& child : it->second) {
        out.push_back(visual_of(child, depth, topo));
        flatten(out, child, depth + 1, topo);
    }
}

std::vector<UsbControllerVisual> build_visuals(const std::vector<std::string>& roots, const Topology& topo) {
    std::vector<UsbControllerVisual> controllers;
    for (const std::string& hub : roots) {
        // The kernel writes a PCI host controller's address as the serial
        // of each of its root hubs, so the buses of one controller meet.
        const std::string serial = device_string(hub, "serial");
        // A hub without a serial is keyed by its own name and gets a card of its own, instead of
        // meeting all other hubs without one under an empty key.
        const std::string key = serial.empty() ? hub : serial;
        UsbControllerVisual* c = nullptr;
        for (auto& existing : controllers)
            if (existing.id == key) {
                c = &existing;
                break;
            }
        if (!c) {
            UsbControllerVisual fresh;
            fresh.id = key;
            // Name and vendor come from the first root hub met; later hubs with the same key only
            // add their bus.
            fresh.name = device_string(hub, "product");
            fresh.vendor = serial.empty() ? "" : controller_name(serial);
            controllers.push_back(std::move(fresh));
            // Taken after the push_back, which may move the elements. The pointer is used only
            // within this pass of the loop, before the vector can grow again.
            c = &controllers.back();
        }
        UsbBusVisual bus;
        bus.port = hub;
        bus.number = attr(hub, "busnum");
        const std::string speed = attr(hub, "speed");
        if (!speed.empty()) {
            bus.mbit = util::to_double(speed, 0);
            bus.gen = gen_name(bus.mbit);
        }
        flatten(bus.devices, hub, 0, topo);
        // Must come before the move below, which takes the device list out of bus. Root hubs are
        // not counted here, since flatten starts with their children.
        c->device_count += bus.devices.size();
        c->buses.push_back(std::move(bus));
    }
    return controllers;
}

}  // namespace

void collect_usb(Node& root) {
    // Has to exist before the first attribute is asked for, and lives to the end of the function
    // so that cards, overview and tree share the same texts.
    AttrCache cache;
    const std::vector<std::string> entries = util::list_dir(USB_DIR, "");
    if (entries.empty()) return;

    Topology topo;
    std::vector<std::string> roots;
    int count = 0;
    for (const std::string& e : entries) {
        if (!is_device(e)) {
            topo.interfaces[e.substr(0, e.find(':'))].push_back(e);
            continue;
        }
        // Interfaces have left the loop by now, so this counts devices, root hubs included.
        ++count;
        const std::string parent = parent_of(e);
        if (parent.empty()) roots.push_back(e);
        else topo.children[parent].push_back(e);
    }

    Node& usb = root.add_child("usb", tr("tree.usb"), ICON_BRANCH);
    usb.summary = I18n::instance().trf("summary.n_devices", count);
    usb.usb = build_visuals(roots, topo);

    {
        Section& overview = usb.section(tr("sec.overview"));
        for (const std::string& e : entries) {
            if (!is_device(e)) continue;
            const uint16_t vendor = hex_attr(e, "idVendor");
            const uint16_t product = hex_attr(e, "idProduct");
            std::string label = device_string(e, "product");
            // Unlike device_label this does not fall back to the id pair, which the row shows
            // already.
            if (label.empty()) label = Ids::instance().usb_device(vendor, product);
            overview.add(e, id_pair(vendor, product) + (label.empty() ? "" : "  " + label), "");
        }
    }

    for (const std::string& hub : roots) {
        std::string product = device_string(hub, "product");
        // A nameless root hub gets a translated general name here, not the id table lookup that
        // device_label makes for the devices behind it.
        if (product.empty()) product = tr("value.root_hub");
        Node& n = usb.add_child("usb." + hub, hub + "  " + product, ICON_ROOT_HUB);
        n.summary = speed_text(attr(hub, "speed"));
        fill_device(n, hub, topo);
        add_children(n, hub, topo);
    }
}

}  // namespace hw
