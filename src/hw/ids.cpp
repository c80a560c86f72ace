// PCI and USB names from the public identifier lists "pci.ids" and
// "usb.ids". Each list is read whole, once, and kept as read; one pass finds
// its vendor lines (and reads the small PCI class block), and the lines
// under a vendor are read the first time something under it is asked for.
// A machine asks for a few dozen of the lists' tens of thousands of names.
#include "hw/ids.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// Calls fn(depth, body, begin, next) for every line of `text` that says
// something and is at most `max_depth` TABs deep: not empty, not a comment
// ("#" in the first column), not only TABs and blanks. depth is the number
// of leading TABs; a CR before the LF is dropped; begin is the offset of the
// line, next that of the line after it. The last line may lack its LF.
// Deeper lines are passed over after looking at their first TABs, which is
// what makes an index of the vendor lines cheap.
template <class Fn>
void each_line(std::string_view text, size_t max_depth, Fn&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t depth = 0;
        while (depth <= max_depth && pos + depth < text.size() && text[pos + depth] == '\t') ++depth;
        const void* lf = std::memchr(text.data() + pos + depth, '\n', text.size() - pos - depth);
        size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        size_t begin = pos;
        pos = end + 1;
        if (depth > max_depth) continue;
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        std::string_view body = line.substr(depth);
        if (trim_view(body).empty()) continue;
        fn(depth, body, begin, std::min(pos, text.size()));
    }
}

// The entries of one level of a list: the vendors, or the devices of one
// vendor. Each keeps the lines under it (up to the next line of its own
// level or above), read only when somebody asks about them. Sorted by id;
// several lines with one id keep their list order, and the last one names it.
struct Level {
    struct Entry {
        uint16_t id;
        std::string_view name;
        std::string_view lines;
    };
    std::vector<Entry> entries;

    // Records a line; the lines under it run from `under` to the next call
    // of close().
    void open(uint16_t id, std::string_view name, std::string_view text, size_t under) {
        entries.push_back({id, name, text.substr(under)});
        m_open = true;
        m_under = under;
    }
    void close(size_t at) {
        if (m_open) entries.back().lines = entries.back().lines.substr(0, at - m_under);
        m_open = false;
    }
    // The lists come sorted, so this is one look in the usual case.
    void sort() {
        if (!std::is_sorted(entries.begin(), entries.end(), by_id))
            std::stable_sort(entries.begin(), entries.end(), by_id);
    }

    // Every entry of one id, in list order.
    std::pair<const Entry*, const Entry*> all(uint16_t id) const {
        return std::equal_range(entries.data(), entries.data() + entries.size(), Entry{id, {}, {}}, by_id);
    }
    std::string name(uint16_t id) const {
        auto [first, last] = all(id);
        return first == last ? std::string() : std::string((last - 1)->name);
    }

private:
    static bool by_id(const Entry& a, const Entry& b) { return a.id < b.id; }
    bool m_open = false;
    size_t m_under = 0;
};

// The devices of one PCI vendor, and the subsystem names of those devices
// whose subsystems have been asked for.
struct PciVendorLines {
    Level devices;
    std::unordered_map<uint64_t, std::string_view> subsystems;  // device << 32 | sv << 16 | sd
    std::unordered_set<uint16_t> subsystems_read;
};

Level& level_of(Level& products) { return products; }
Level& level_of(PciVendorLines& v) { return v.devices; }

// The lines under one vendor from `cache`, read on first demand: read(lines,
// block) for each of its blocks in list order, then sorted by id. nullptr,
// and nothing cached, for a vendor the list lacks.
template <class Lines, class Read>
Lines* vendor_lines(std::unordered_map<uint16_t, Lines>& cache, const Level& vendors, uint16_t vendor, Read&& read) {
    auto found = cache.find(vendor);
    if (found != cache.end()) return &found->second;
    auto [first, last] = vendors.all(vendor);
    if (first == last) return nullptr;
    Lines& lines = cache[vendor];
    for (const auto* block = first; block != last; ++block) read(lines, block->lines);
    level_of(lines).sort();
    return &lines;
}

}  // namespace

struct Ids::Impl {
    // The lists as read; every name kept is a view into one of them or
    // into a built-in table.
    std::string pci_text;
    std::string usb_text;

    Level pci_vendors;
    Level usb_vendors;
    std::unordered_map<uint32_t, std::string_view> pci_classes;

    // Filled as lookups ask: a vendor's lines are read the first time
    // anything under it is asked for, then kept.
    std::unordered_map<uint16_t, PciVendorLines> pci_vendor_lines;
    std::unordered_map<uint16_t, Level> usb_vendor_lines;

    void index_pci();
    void index_usb();
    void read_classes(uint32_t cls, std::string_view lines);
    PciVendorLines* pci_lines(uint16_t vendor);
    std::string pci_subsystem(uint16_t vendor, uint16_t device, uint16_t sub_vendor, uint16_t sub_device);
    const Level* usb_lines(uint16_t vendor);
};

// One pass over the vendor and class lines; what lies under a vendor is only
// located. A device line belongs to the vendor line above it and a
// subsystem line to the device line above it; a line that cannot be read
// leaves its children without a parent, so they are dropped instead of being
// filed elsewhere. The same holds for class, subclass and
// programming-interface lines. The class block is small and every PCI
// function asks for its class, so it is read here whole.
void Ids::Impl::index_pci() {
    std::vector<std::pair<uint32_t, std::string_view>> class_blocks;
    Level classes;  // only to find where each class block ends
    each_line(pci_text, 0, [&](size_t, std::string_view body, size_t begin, size_t next) {
        pci_vendors.close(begin);
        classes.close(begin);
        uint32_t id = 0;
        std::string_view name;
        if (body.size() > 2 && body[0] == 'C' && body[1] == ' ') {
            if (split_id(body.substr(2), 2, id, name)) {
                pci_classes[base_key(id)] = name;
                classes.open(static_cast<uint16_t>(id), name, pci_text, next);
            }
        } else if (split_id(body, 4, id, name)) {
            pci_vendors.open(static_cast<uint16_t>(id), name, pci_text, next);
        }
    });
    pci_vendors.close(pci_text.size());
    classes.close(pci_text.size());
    pci_vendors.sort();
    for (const auto& c : classes.entries) read_classes(c.id, c.lines);
}

void Ids::Impl::read_classes(uint32_t cls, std::string_view lines) {
    uint32_t cur_subclass = 0;
    bool subclass_ok = false;
    each_line(lines, 2, [&](size_t depth, std::string_view body, size_t, size_t) {
        uint32_t id = 0;
        std::string_view name;
        if (depth == 1) {
            subclass_ok = split_id(body, 2, id, name);
            if (subclass_ok) {
                cur_subclass = id;
                pci_classes[subclass_key(cls, cur_subclass)] = name;
            }
        } else if (depth == 2 && subclass_ok && split_id(body, 2, id, name)) {
            pci_classes[prog_if_key(cls, cur_subclass, id)] = name;
        }
    });
}

// The device lines of every block of the vendor, in list order; what lies
// under each device is only located.
PciVendorLines* Ids::Impl::pci_lines(uint16_t vendor) {
    return vendor_lines(pci_vendor_lines, pci_vendors, vendor, [](PciVendorLines& v, std::string_view block) {
        each_line(block, 1, [&](size_t, std::string_view body, size_t begin, size_t next) {
            v.devices.close(begin);
            uint32_t id = 0;
            std::string_view name;
            if (split_id(body, 4, id, name)) v.devices.open(static_cast<uint16_t>(id), name, block, next);
        });
        v.devices.close(block.size());
    });
}

std::string Ids::Impl::pci_subsystem(uint16_t vendor, uint16_t device, uint16_t sub_vendor, uint16_t sub_device) {
    PciVendorLines* found = pci_lines(vendor);
    if (!found) return "";
    PciVendorLines& v = *found;
    if (v.subsystems_read.insert(device).second) {
        auto [first, last] = v.devices.all(device);
        for (const auto* dev = first; dev != last; ++dev) {
            each_line(dev->lines, 2, [&](size_t depth, std::string_view body, size_t, size_t) {
                // "ssss dddd  name": subsystem vendor and device, one blank apart.
                uint32_t sv = 0, sd = 0;
                if (depth != 2 || body.size() < 9 || !hex_id(body, 4, sv) || !is_blank(body[4]) ||
                    !hex_id(body.substr(5), 4, sd))
                    return;
                size_t p = 9;
                while (p < body.size() && is_blank(body[p])) ++p;
                std::string_view name = trim_view(body.substr(p));
                if (!name.empty()) v.subsystems[uint64_t{device} << 32 | sv << 16 | sd] = name;
            });
        }
    }
    auto it = v.subsystems.find(uint64_t{device} << 32 | uint32_t{sub_vendor} << 16 | sub_device);
    return it == v.subsystems.end() ? std::string() : std::string(it->second);
}

// Only the vendor list is read; any other block ("C", "AT", "HID", "L",
// ...) ends it, and the lines under such a block are skipped. A vendor line
// whose name is empty still owns its products.
void Ids::Impl::index_usb() {
    each_line(usb_text, 0, [&](size_t, std::string_view body, size_t begin, size_t next) {
        usb_vendors.close(begin);
        uint32_t id = 0;
        if (body.size() >= 5 && hex_id(body, 4, id) && is_blank(body[4]))
            usb_vendors.open(static_cast<uint16_t>(id), trim_view(body.substr(5)), usb_text, next);
    });
    usb_vendors.close(usb_text.size());
    usb_vendors.sort();
}

const Level* Ids::Impl::usb_lines(uint16_t vendor) {
    return vendor_lines(usb_vendor_lines, usb_vendors, vendor, [](Level& products, std::string_view block) {
        each_line(block, 1, [&](size_t, std::string_view body, size_t, size_t) {
            uint32_t id = 0;
            if (body.size() < 5 || !hex_id(body, 4, id) || !is_blank(body[4])) return;
            std::string_view name = trim_view(body.substr(5));
            if (!name.empty()) products.entries.push_back({static_cast<uint16_t>(id), name, {}});
        });
    });
}

Ids::Ids() : m_impl(std::make_unique<Impl>()) {
    for (const auto& row : PCI_BASE_CLASSES) m_impl->pci_classes[base_key(row.base)] = row.name;

    m_pci_path = find_ids_file("pci.ids");
    if (!m_pci_path.empty()) {
        m_impl->pci_text = util::read_file_raw(m_pci_path);
        m_impl->index_pci();
    }
    m_usb_path = find_ids_file("usb.ids");
    if (!m_usb_path.empty()) {
        m_impl->usb_text = util::read_file_raw(m_usb_path);
        m_impl->index_usb();
    }
}

Ids::~Ids() = default;

Ids& Ids::instance() {
    static Ids ids;
    return ids;
}

std::unique_ptr<Ids> IdsSeam::fresh() { return std::unique_ptr<Ids>(new Ids()); }

// The lookups are const to their callers; reading a vendor's lines on
// first demand only fills the database's own caches.

std::string Ids::pci_vendor(uint16_t vendor) const { return m_impl->pci_vendors.name(vendor); }

std::string Ids::pci_device(uint16_t vendor, uint16_t device) const {
    const PciVendorLines* v = m_impl->pci_lines(vendor);
    return v ? v->devices.name(device) : std::string();
}

std::string Ids::pci_subsystem(uint16_t sub_vendor, uint16_t sub_device, uint16_t vendor, uint16_t device) const {
    std::string name = m_impl->pci_subsystem(vendor, device, sub_vendor, sub_device);
    return name.empty() ? pci_vendor(sub_vendor) : name;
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
    it = m.find(base_key(cls));
    return it == m.end() ? std::string() : std::string(it->second);
}

std::string Ids::usb_vendor(uint16_t vendor) const { return m_impl->usb_vendors.name(vendor); }

std::string Ids::usb_device(uint16_t vendor, uint16_t device) const {
    const Level* products = m_impl->usb_lines(vendor);
    return products ? products->name(device) : std::string();
}

std::string Ids::usb_class(uint8_t cls) const {
    for (const auto& row : USB_CLASSES)
        if (row.cls == cls) return row.name;
    return "";
}

}  // namespace hw
