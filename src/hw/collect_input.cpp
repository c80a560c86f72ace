// Input devices from /proc/bus/input/devices, grouped per physical device.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hw/hardware.h"
#include "hw/ids.h"
#include "i18n.h"
#include "util.h"

namespace hw {

namespace {

// Turns the kernel's input listing into one tree node per physical device. The lines become
// InputDevice records, which are grouped by a key built from bus, ids and physical path; every
// group then gets a common name and a kind, a row in a ranked overview and a node of its own. The
// groups hold pointers into the parsed vector, so that vector must not change while they are in
// use. Kinds are handled as translated text, so the language has to stay the same from guessing a
// kind to ranking it.
const char KEYBOARD_ICON[] = "\xE2\x8C\xA8\xEF\xB8\x8F";  // U+2328 U+FE0F

// One record of the listing, kept as text. The ids stay in the kernel's hex form without a prefix,
// so they can be shown with their leading zeros and are parsed only where a number is needed.
struct InputDevice {
    std::string bus;
    std::string vendor;
    std::string product;
    std::string version;
    std::string name;
    std::string phys;
    std::string sysfs;
    std::string uniq;
    std::string handlers;
    // Left and right side of each "B:" line, for example "EV" and "120013", in the order of the
    // listing.
    std::vector<std::pair<std::string, std::string>> bits;
};

// One overview row. The rank serves only as the sort key and is not shown.
struct Row {
    int rank;
    std::string kind;
    std::string text;
};

// ---- kinds and names -----------------------------------------------------

const char* const KIND_KEYS[] = {
    "value.touchpad", "value.touchscreen", "value.gamepad",      "value.keyboard",    "value.mouse",
    "value.touch_device", "value.switch",  "value.button",       "value.input_device",
};

// Matched as substrings of a lower-cased name, so entries must be lower case. They are tried
// before the event bits: a headphone jack that reports only switch events is therefore a button
// here and not a switch.
const char* const BUTTON_WORDS[] = {
    "power button", "sleep button", "lid switch", "video bus",     "hotkey",          "wmi hotkeys",
    "headphone",    "hdmi",         "jack",       "pc speaker",    "audio device",    "usb audio",
    "consumer control", "system control",
};

struct Bit {
    int bit;
    const char* name;
};
// Bit positions in the EV mask. They are used to shift a 32-bit one, so they have to stay below
// 32, and their order here is the order of the names in the output.
const Bit EVENT_BITS[] = {
    {0, "SYN"},  {1, "KEY"},  {2, "REL"},  {3, "ABS"},  {4, "MSC"}, {5, "SW"},
    {17, "LED"}, {18, "SND"}, {20, "REP"}, {21, "FF"}, {22, "PWR"},
};

// The bus number is the index into the table, so the empty entries must stay to keep later names
// in place: 0x11 is entry 17, "i8042 (PS/2)". Gaps and numbers past the end both give "", which
// callers take as unknown.
std::string bus_name(uint32_t bus) {
    static const char* const NAMES[] = {
        "",     "PCI",  "ISA PnP", "USB",   "HIL",    "Bluetooth", "Virtual", "", "", "", "", "", "", "", "", "",
        "ISA",  "i8042 (PS/2)", "XT", "RS232", "Gameport", "Parport", "Amiga", "ADB", "I2C", "Host", "GSC",
        "Atari", "SPI", "RMI", "CEC", "Intel ISH",
    };
    return bus < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[bus] : "";
}

// For example, "120013" has bits 0, 1, 4, 17 and 20 set and gives "SYN, KEY, MSC, LED, REP". Bits
// without a table entry are left out.
std::string event_types(const std::string& mask_text) {
    uint32_t mask = util::parse_hex(mask_text, 0);
    std::vector<std::string> names;
    for (const Bit& b : EVENT_BITS)
        if (mask & (1u << b.bit)) names.push_back(b.name);
    return util::join(names, ", ");
}

// Gives 0 when the record has no EV line. All bit tests in guess_kind then fail and only the name
// can decide.
uint32_t ev_mask(const InputDevice& d) {
    for (const auto& kv : d.bits)
        if (kv.first == "EV") return util::parse_hex(kv.second, 0);
    return 0;
}

// The name decides first and the event bits only when no word matches. The order of the tests
// matters: force feedback (21) comes before the ABS and KEY pair, or a gamepad with sticks would
// be a touch device, and REL with KEY comes before KEY alone, or a mouse would be a keyboard. A
// mask of 17 hex has bits 0, 1, 2 and 4 and so means a mouse.
std::string guess_kind(const InputDevice& d) {
    uint32_t ev = ev_mask(d);
    std::string name = util::lower(d.name);
    auto has = [&](const char* w) { return name.find(w) != std::string::npos; };
    auto bit = [&](int b) { return (ev & (1u << b)) != 0; };
    const char* key = "value.input_device";
    if (has("touchpad")) key = "value.touchpad";
    else if (has("touchscreen")) key = "value.touchscreen";
    else if (has("keyboard")) key = "value.keyboard";
    else if (has("mouse")) key = "value.mouse";
    else if (std::any_of(std::begin(BUTTON_WORDS), std::end(BUTTON_WORDS), has)) key = "value.button";
    else if (bit(21)) key = "value.gamepad";
    else if (bit(3) && bit(1)) key = "value.touch_device";
    else if (bit(2) && bit(1)) key = "value.mouse";
    else if (bit(1)) key = "value.keyboard";
    else if (bit(5)) key = "value.switch";
    return tr(key);
}

// The rank is the position in KIND_KEYS, so reordering that list reorders the overview. The bound
// of 9 must follow the length of the list. Text that matches no entry gets 100 and sorts last.
int kind_rank(const std::string& kind) {
    for (int i = 0; i < 9; ++i)
        if (kind == tr(KIND_KEYS[i])) return i;
    return 100;
}

// Starts from the longest common prefix of the member names. "Desk Pad Mouse" and "Desk Pad
// Motion" share "Desk Pad Mo", which is cut back to "Desk Pad".
std::string group_name(const std::vector<const InputDevice*>& members) {
    if (members.empty()) return "";
    std::string prefix = members[0]->name;
    for (const InputDevice* m : members) {
        size_t n = 0;
        while (n < prefix.size() && n < m->name.size() && prefix[n] == m->name[n]) ++n;
        prefix.resize(n);
    }
    // A prefix that is one member's full name ends at a proper boundary and is kept whole. Any
    // other prefix may stop inside a word, so its last piece is dropped.
    bool whole = std::any_of(members.begin(), members.end(),
                             [&](const InputDevice* m) { return m->name == prefix; });
    if (!whole) {
        size_t blank = prefix.rfind(' ');
        prefix = blank == std::string::npos ? "" : prefix.substr(0, blank);
    }
    // Cutting can leave a separator at the end, as in "Desk Pad -".
    while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == ',' || prefix.back() == '-' ||
                               prefix.back() == '/'))
        prefix.pop_back();
    // One or two characters say too little as a name, so the shortest non-empty member name is
    // used instead.
    if (prefix.size() >= 3) return prefix;
    std::string shortest = members[0]->name;
    if (shortest.empty()) return shortest;
    for (const InputDevice* m : members)
        if (!m->name.empty() && m->name.size() < shortest.size()) shortest = m->name;
    return shortest;
}

// Expects at least one member. The group name is judged first; if it says nothing, the member kind
// with the lowest rank wins, so a group of a button (7) and a mouse (4) is a mouse.
std::string group_kind(const std::vector<const InputDevice*>& members, const std::string& gname) {
    // The probe has a name but no bits, so the generic kind comes back exactly when no word in the
    // name matched.
    InputDevice probe;
    probe.name = gname;
    std::string kind = guess_kind(probe);
    if (kind != tr("value.input_device")) return kind;
    kind = guess_kind(*members[0]);
    int rank = kind_rank(kind);
    for (const InputDevice* m : members) {
        std::string k = guess_kind(*m);
        int r = kind_rank(k);
        if (r < rank) {
            kind = k;
            rank = r;
        }
    }
    return kind;
}

// ---- parsing ---------------------------------------------------------------

std::string field(const std::string& line, const std::string& key) {
    // Takes the text between "key=" and the next blank or the end of the line: "Bus" in "Bus=0003
    // Vendor=1234" gives "0003". A missing key gives "".
    size_t pos = line.find(key + "=");
    if (pos == std::string::npos) return "";
    pos += key.size() + 1;
    size_t end = line.find(' ', pos);
    return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string unquote(const std::string& text) {
    std::string t = util::trim(text);
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

std::string after_eq(const std::string& body) {
    // Splits at the first "=", so further ones stay part of the value. Text without "=" is
    // returned whole.
    size_t eq = body.find('=');
    return eq == std::string::npos ? body : body.substr(eq + 1);
}

std::string device_key(const InputDevice& d) {
    std::string path = d.phys;
    // Interfaces of one device differ only in the tail of the path: "usb-1/input0" and
    // "usb-1/input1" both become "usb-1". Records with the same ids and no path share one key too.
    size_t pos = path.rfind("/input");
    if (pos != std::string::npos) path.erase(pos);
    return d.bus + ":" + d.vendor + ":" + d.product + ":" + path;
}

// Finds the first handler that starts with "event", so "kbd event3" gives "event3". The result is
// "" if there is none.
std::string event_node(const InputDevice& d) {
    for (const auto& piece : util::split(d.handlers, ' ')) {
        std::string t = util::trim(piece);
        if (util::starts_with(t, "event")) return t;
    }
    return "";
}

std::vector<InputDevice> parse_devices(const std::vector<std::string>& lines) {
    std::vector<InputDevice> list;
    InputDevice cur;
    // Set once the current record has a tagged line, so repeated blank lines do not produce empty
    // devices.
    bool open = false;
    for (const auto& line : lines) {
        if (util::trim(line).empty()) {
            if (open) list.push_back(cur);
            // A full reset, since a record may lack some lines and would otherwise keep the values
            // of the one before it.
            cur = InputDevice();
            open = false;
            continue;
        }
        if (line.size() < 3 || line[1] != ':') continue;
        open = true;
        char tag = line[0];
        std::string body = util::trim(line.substr(2));
        switch (tag) {
            case 'I':
                cur.bus = field(body, "Bus");
                cur.vendor = field(body, "Vendor");
                cur.product = field(body, "Product");
                cur.version = field(body, "Version");
                break;
            case 'N': cur.name = unquote(after_eq(body)); break;
            case 'P': cur.phys = after_eq(body); break;
            case 'S': cur.sysfs = after_eq(body); break;
            case 'U': cur.uniq = after_eq(body); break;
            case 'H': cur.handlers = after_eq(body); break;
            case 'B': {
                size_t eq = body.find('=');
                if (eq != std::string::npos) cur.bits.emplace_back(body.substr(0, eq), body.substr(eq + 1));
                break;
            }
            default: break;
        }
    }
    // The last record may end with the input instead of a blank line.
    if (open) list.push_back(cur);
    return list;
}

void fill_group(Node& g, const std::vector<const InputDevice*>& members, const std::string& gname) {
    // The first member speaks for the group. Bus, vendor and product are part of the key and hence
    // equal in all members; version, unique id and paths are those of the first one only.
    const InputDevice& first = *members[0];
    std::vector<std::string> kinds;
    // Runs parallel to members by index, while kinds holds each kind once in order of appearance.
    std::vector<std::string> member_kinds;
    for (const InputDevice* m : members) {
        std::string k = guess_kind(*m);
        member_kinds.push_back(k);
        if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
    }
    g.summary = util::join(kinds, ", ");

    uint32_t busnum = util::parse_hex(first.bus, 0);
    {
        Section& s = g.section(tr("sec.identification"));
        s.add(tr("f.name"), gname, "");
        s.add(tr("f.type"), util::join(kinds, ", "), "");
        std::string bn = bus_name(busnum);
        s.add(tr("f.bus"), bn.empty() ? first.bus : bn + "  (0x" + first.bus + ")", "");
        std::string vname, pname;
        // 3 is USB and 5 is Bluetooth in bus_name. Only for these are the ids looked up in the USB
        // list; other buses show the bare numbers.
        if (busnum == 3 || busnum == 5) {
            uint16_t v = static_cast<uint16_t>(util::parse_hex(first.vendor, 0));
            uint16_t p = static_cast<uint16_t>(util::parse_hex(first.product, 0));
            vname = Ids::instance().usb_vendor(v);
            pname = Ids::instance().usb_device(v, p);
        }
        s.add(tr("f.vendor_id"), "0x" + first.vendor + (vname.empty() ? "" : "  (" + vname + ")"), "");
        s.add(tr("f.product_id"), "0x" + first.product + (pname.empty() ? "" : "  (" + pname + ")"), "");
        s.add(tr("f.version"), "0x" + first.version, "");
        s.add(tr("f.unique_id"), first.uniq, "");
    }
    {
        Section& s = g.section(tr("sec.connection"));
        s.add(tr("f.phys"), first.phys, "");
        s.add(tr("f.sysfs"), first.sysfs, "");
        s.add(tr("f.interfaces"), util::fmt_int(members.size()), "");
        for (size_t i = 0; i < members.size(); ++i) {
            std::string ev = event_node(*members[i]);
            // A member without an event node gets no row, so there can be fewer rows than the
            // interface count above says.
            if (!ev.empty()) s.add("/dev/input/" + ev, members[i]->name + DOT + member_kinds[i], members[i]->handlers);
        }
    }
    {
        Section& s = g.section(tr("sec.capabilities"));
        for (const InputDevice* m : members) {
            std::string ev = event_node(*m);
            for (const auto& kv : m->bits) {
                if (kv.first != "EV") continue;
                s.add(ev.empty() ? m->name : ev, event_types(kv.second) + "  (0x" + kv.second + ")",
                      tr("f.event_types"));
            }
        }
    }
}

}  // namespace

void collect_input(Node& root) {
    std::vector<std::string> lines = util::read_lines("/proc/bus/input/devices");
    if (lines.empty()) return;
    std::vector<InputDevice> devices = parse_devices(lines);
    if (devices.empty()) return;

    // Remembers the order in which groups were first seen, because the map sorts by key.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<const InputDevice*>> groups;
    for (const InputDevice& d : devices) {
        std::string k = device_key(d);
        auto it = groups.find(k);
        if (it == groups.end()) {
            keys.push_back(k);
            it = groups.emplace(k, std::vector<const InputDevice*>{}).first;
        }
        // The pointer stays valid because devices is not modified after parsing.
        it->second.push_back(&d);
    }

    Node& input = root.add_child("input", tr("tree.input"), KEYBOARD_ICON);
    // Counts groups, not records of the listing.
    input.summary = I18n::instance().trf("summary.n_devices", static_cast<int>(keys.size()));

    std::vector<std::string> names;
    std::vector<Row> rows;
    for (const auto& k : keys) {
        const auto& members = groups[k];
        std::string name = group_name(members);
        std::string kind = group_kind(members, name);
        std::string bus = bus_name(util::parse_hex(members[0]->bus, 0));
        rows.push_back(Row{kind_rank(kind), kind, bus.empty() ? name : name + DOT + bus});
        names.push_back(name);
    }
    // Stable, so devices of equal rank keep the order of the listing. Only rows is sorted: names
    // must stay aligned with keys for the loop below.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.rank < b.rank; });
    {
        Section& ov = input.section(tr("sec.overview"));
        for (const Row& r : rows) ov.add(r.kind, r.text, "");
    }

    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& name = names[i];
        // The node number follows the order of the listing and not the ranked order of the
        // overview.
        Node& g = input.add_child("input." + std::to_string(i), name.empty() ? tr("value.input_device") : name,
                                  KEYBOARD_ICON);
        fill_group(g, groups[keys[i]], name);
    }
}

}  // namespace hw
