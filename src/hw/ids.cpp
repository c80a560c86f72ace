// PCI and USB names from the public identifier lists "pci.ids" and
// "usb.ids". Each list is read whole, once, and walked in place; the maps
// keep views into the text, which the database holds until the process ends.
#include "hw/ids.h"

#include <cctype>
#include <cstdlib>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hw/ids_seam.h"
#include "util.h"

namespace hw {

namespace {

struct ClassName {
    uint32_t base;
    const char* name;
};

const ClassName PCI_BASE_CLASSES[] = {
    {0x00, "Unclassified device"},
    {0x01, "Mass storage controller"},
    {0x02, "Network controller"},
    {0x03, "Display controller"},
    {0x04, "Multimedia controller"},
    {0x05, "Memory controller"},
    {0x06, "Bridge"},
    {0x07, "Communication controller"},
    {0x08, "Generic system peripheral"},
    {0x09, "Input device controller"},
    {0x0a, "Docking station"},
    {0x0b, "Processor"},
    {0x0c, "Serial bus controller"},
    {0x0d, "Wireless controller"},
    {0x0e, "Intelligent controller"},
    {0x0f, "Satellite communications controller"},
    {0x10, "Encryption controller"},
    {0x11, "Signal processing controller"},
    {0x12, "Processing accelerator"},
    {0x13, "Non-Essential Instrumentation"},
    {0x40, "Coprocessor"},
    {0xff, "Unassigned class"},
};

struct UsbClassName {
    uint8_t cls;
    const char* name;
};

const UsbClassName USB_CLASSES[] = {
    {0x00, "Per-Interface"},
    {0x01, "Audio"},
    {0x02, "Communications"},
    {0x03, "Human Interface Device"},
    {0x05, "Physical"},
    {0x06, "Imaging"},
    {0x07, "Printer"},
    {0x08, "Mass Storage"},
    {0x09, "Hub"},
    {0x0a, "CDC Data"},
    {0x0b, "Smart Card"},
    {0x0d, "Content Security"},
    {0x0e, "Video"},
    {0x0f, "Personal Healthcare"},
    {0x10, "Audio/Video"},
    {0x11, "Billboard"},
    {0x12, "USB Type-C Bridge"},
    {0x3c, "I3C"},
    {0xdc, "Diagnostic"},
    {0xe0, "Wireless"},
    {0xef, "Miscellaneous"},
    {0xfe, "Application Specific"},
    {0xff, "Vendor Specific"},
};

// A base class, its subclass 00 and that subclass's interface 00 share the
// same 24-bit code, so the byte above the code says which level a class
// entry names.
constexpr uint32_t LEVEL_BASE = 1u << 24;
constexpr uint32_t LEVEL_SUBCLASS = 2u << 24;
constexpr uint32_t LEVEL_PROG_IF = 3u << 24;

uint32_t base_key(uint32_t cls) { return LEVEL_BASE | cls << 16; }
uint32_t subclass_key(uint32_t cls, uint32_t sub) { return LEVEL_SUBCLASS | cls << 16 | sub << 8; }
uint32_t prog_if_key(uint32_t cls, uint32_t sub, uint32_t pi) { return LEVEL_PROG_IF | cls << 16 | sub << 8 | pi; }

uint64_t subsystem_key(uint32_t vendor, uint32_t device, uint32_t sub_vendor, uint32_t sub_device) {
    return static_cast<uint64_t>(vendor << 16 | device) << 32 | (sub_vendor << 16 | sub_device);
}

std::string find_ids_file(const std::string& name) {
    std::vector<std::string> dirs;
    // Inside a Snap the lists come with the Snap. secure_getenv: a program
    // started with raised rights never takes a folder from its caller.
    if (const char* snap = secure_getenv("SNAP")) {
        dirs.push_back(std::string(snap) + "/usr/share/hwdata");
        dirs.push_back(std::string(snap) + "/usr/share/misc");
    }
    for (const char* d : {"/usr/share/hwdata", "/usr/share/misc", "/usr/share", "/var/lib/usbutils",
                          "/usr/local/share/hwdata"})
        dirs.emplace_back(d);
    for (const auto& d : dirs) {
        std::string path = d + "/" + name;
        if (util::readable(path)) return path;
    }
    return "";
}

// The same characters util::trim removes, without copying (the ASCII
// test first: the locale's isspace is a call per byte).
bool is_trim_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) return u == 0 || u == ' ' || (u >= '\t' && u <= '\r');
    return std::isspace(u) != 0;
}

std::string_view trim_view(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_trim_char(s[b])) ++b;
    while (e > b && is_trim_char(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Exactly n hexadecimal digits at the start of s. An id with any other
// character in it is refused rather than read as some other number, so a
// damaged line never names the wrong vendor or device.
bool hex_id(std::string_view s, size_t n, uint32_t& out) {
    if (s.size() < n) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        v = v << 4 | d;
    }
    out = v;
    return true;
}

// An id of n hex digits, then blanks or TABs (none required), then a name
// that is not empty.
bool split_id(std::string_view s, size_t n, uint32_t& id, std::string_view& name) {
    if (!hex_id(s, n, id)) return false;
    size_t p = n;
    while (p < s.size() && is_blank(s[p])) ++p;
    name = trim_view(s.substr(p));
    return !name.empty();
}

// Calls fn(depth, body) for every line that says something: not empty, not
// a comment ("#" in the first column), not only TABs and blanks. depth is the
// number of leading TABs; a CR before the LF is dropped. The last line may
// lack its LF.
template <class Fn>
void each_line(std::string_view text, Fn&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t depth = 0;
        while (depth < line.size() && line[depth] == '\t') ++depth;
        std::string_view body = line.substr(depth);
        if (trim_view(body).empty()) continue;
        fn(depth, body);
    }
}

// Upper bounds of the entries of each depth, to size the maps once.
void count_depths(std::string_view text, size_t counts[3]) {
    counts[0] = counts[1] = counts[2] = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t depth = 0;
        while (pos + depth < text.size() && text[pos + depth] == '\t') ++depth;
        ++counts[depth < 2 ? depth : 2];
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
}

}  // namespace

struct Ids::Impl {
    // The lists as read; every name in the maps is a view into one of them
    // or into a built-in table.
    std::string pci_text;
    std::string usb_text;

    // Nothing is ever removed from the maps, so their nodes come from one
    // arena, given back in one piece.
    std::pmr::monotonic_buffer_resource arena{1 << 20};

    template <class Key>
    using Map = std::pmr::unordered_map<Key, std::string_view>;
    Map<uint32_t> pci_vendors{&arena};
    Map<uint32_t> pci_devices{&arena};
    Map<uint64_t> pci_subsys{&arena};
    Map<uint32_t> pci_classes{&arena};
    Map<uint32_t> usb_vendors{&arena};
    Map<uint32_t> usb_devices{&arena};

    void load_pci();
    void load_usb();
};

// A device line belongs to the vendor line above it and a subsystem line to
// the device line above it; a line that cannot be read leaves its children
// without a parent, so they are dropped instead of being filed elsewhere.
// The same holds for class, subclass and programming-interface lines.
void Ids::Impl::load_pci() {
    size_t counts[3];
    count_depths(pci_text, counts);
    pci_vendors.reserve(counts[0]);
    pci_devices.reserve(counts[1]);
    pci_subsys.reserve(counts[2]);
    pci_classes.reserve(512);

    uint32_t cur_vendor = 0, cur_device = 0, cur_class = 0, cur_subclass = 0;
    bool vendor_ok = false, device_ok = false, class_ok = false, subclass_ok = false;
    bool in_classes = false;

    each_line(pci_text, [&](size_t depth, std::string_view body) {
        uint32_t id = 0;
        std::string_view name;
        if (depth == 0) {
            if (body.size() > 2 && body[0] == 'C' && body[1] == ' ') {
                in_classes = true;
                subclass_ok = false;
                class_ok = split_id(body.substr(2), 2, id, name);
                if (class_ok) {
                    cur_class = id;
                    pci_classes[base_key(cur_class)] = name;
                }
                return;
            }
            in_classes = false;
            device_ok = false;
            vendor_ok = split_id(body, 4, id, name);
            if (vendor_ok) {
                cur_vendor = id;
                pci_vendors[cur_vendor] = name;
            }
            return;
        }
        if (in_classes) {
            if (depth == 1) {
                subclass_ok = class_ok && split_id(body, 2, id, name);
                if (subclass_ok) {
                    cur_subclass = id;
                    pci_classes[subclass_key(cur_class, cur_subclass)] = name;
                }
            } else if (depth == 2) {
                if (subclass_ok && split_id(body, 2, id, name))
                    pci_classes[prog_if_key(cur_class, cur_subclass, id)] = name;
            }
            return;
        }
        if (depth == 1) {
            device_ok = vendor_ok && split_id(body, 4, id, name);
            if (device_ok) {
                cur_device = id;
                pci_devices[cur_vendor << 16 | cur_device] = name;
            }
        } else if (depth == 2) {
            // "ssss dddd  name": subsystem vendor and device, one blank apart.
            uint32_t sv = 0, sd = 0;
            if (!device_ok || body.size() < 9 || !hex_id(body, 4, sv) || !is_blank(body[4]) ||
                !hex_id(body.substr(5), 4, sd))
                return;
            size_t p = 9;
            while (p < body.size() && is_blank(body[p])) ++p;
            name = trim_view(body.substr(p));
            if (!name.empty()) pci_subsys[subsystem_key(cur_vendor, cur_device, sv, sd)] = name;
        }
    });
}

// Only the vendor list is read; any other block ("C", "AT", "HID", "L",
// ...) ends it, and the lines under such a block are skipped.
void Ids::Impl::load_usb() {
    size_t counts[3];
    count_depths(usb_text, counts);
    usb_vendors.reserve(counts[0]);
    usb_devices.reserve(counts[1]);

    uint32_t cur_vendor = 0;
    bool in_vendors = false;  // no vendor line seen yet: products have no owner

    each_line(usb_text, [&](size_t depth, std::string_view body) {
        uint32_t id = 0;
        if (depth == 0) {
            in_vendors = body.size() >= 5 && hex_id(body, 4, id) && is_blank(body[4]);
            if (in_vendors) {
                cur_vendor = id;
                usb_vendors[cur_vendor] = trim_view(body.substr(5));
            }
        } else if (depth == 1 && in_vendors) {
            if (body.size() < 5 || !hex_id(body, 4, id) || !is_blank(body[4])) return;
            std::string_view name = trim_view(body.substr(5));
            if (!name.empty()) usb_devices[cur_vendor << 16 | id] = name;
        }
    });
}

namespace {

template <class Map, class Key>
std::string lookup(const Map& m, Key key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : std::string(it->second);
}

}  // namespace

Ids::Ids() : m_impl(std::make_unique<Impl>()) {
    for (const auto& row : PCI_BASE_CLASSES) m_impl->pci_classes[base_key(row.base)] = row.name;

    m_pci_path = find_ids_file("pci.ids");
    if (!m_pci_path.empty()) {
        m_impl->pci_text = util::read_file_raw(m_pci_path);
        m_impl->load_pci();
    }
    m_usb_path = find_ids_file("usb.ids");
    if (!m_usb_path.empty()) {
        m_impl->usb_text = util::read_file_raw(m_usb_path);
        m_impl->load_usb();
    }
}

Ids::~Ids() = default;

Ids& Ids::instance() {
    static Ids ids;
    return ids;
}

std::unique_ptr<Ids> IdsSeam::fresh() { return std::unique_ptr<Ids>(new Ids()); }

std::string Ids::pci_vendor(uint16_t vendor) const { return lookup(m_impl->pci_vendors, uint32_t{vendor}); }

std::string Ids::pci_device(uint16_t vendor, uint16_t device) const {
    return lookup(m_impl->pci_devices, uint32_t{vendor} << 16 | device);
}

std::string Ids::pci_subsystem(uint16_t sub_vendor, uint16_t sub_device, uint16_t vendor, uint16_t device) const {
    auto it = m_impl->pci_subsys.find(subsystem_key(vendor, device, sub_vendor, sub_device));
    if (it != m_impl->pci_subsys.end()) return std::string(it->second);
    return pci_vendor(sub_vendor);
}

std::string Ids::pci_class(uint32_t class_code) const {
    const uint32_t cls = class_code >> 16 & 0xff, sub = class_code >> 8 & 0xff, pi = class_code & 0xff;
    const auto& m = m_impl->pci_classes;
    // Interface 00 is the plain form of a subclass: its name ("Normal
    // decode", "VGA controller") never stands for the subclass.
    if (pi != 0) {
        auto it = m.find(prog_if_key(cls, sub, pi));
        if (it != m.end()) return std::string(it->second);
    }
    auto it = m.find(subclass_key(cls, sub));
    if (it != m.end()) return std::string(it->second);
    return lookup(m, base_key(cls));
}

std::string Ids::usb_vendor(uint16_t vendor) const { return lookup(m_impl->usb_vendors, uint32_t{vendor}); }

std::string Ids::usb_device(uint16_t vendor, uint16_t device) const {
    return lookup(m_impl->usb_devices, uint32_t{vendor} << 16 | device);
}

std::string Ids::usb_class(uint8_t cls) const {
    for (const auto& row : USB_CLASSES)
        if (row.cls == cls) return row.name;
    return "";
}

}  // namespace hw
