// The privileged record: the root-only DMI attributes, the SMBIOS memory
// arrays and memory devices, and the line-based text in which the
// "--root-collect" child hands the record to the window.
#include "hw/root_data.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util.h"

namespace hw {

namespace {

// ---- the SMBIOS structure table ---------------------------------------------

// One structure of the table. `data` points into the raw table, which must
// outlive the record; the walk guarantees that `length` bytes lie there.
struct Structure {
    uint8_t type = 0;
    const unsigned char* data = nullptr;
    // Size of the formatted area, the four header bytes included; the strings that follow it are
    // not counted.
    size_t length = 0;
    // In table order. Fields refer to them by number, counted from 1, and string_at does that
    // translation.
    std::vector<std::string> strings;

    // Little-endian fields; a field that does not lie wholly inside the
    // formatted area reads as 0.
    uint32_t field(size_t offset, size_t width) const {
        // Structures vary in length, so a field near the end may be absent. With length 0x1B,
        // byte_at(0x1B) needs 0x1C bytes and gives 0, which the decoders below treat as "not
        // reported".
        if (offset + width > length) return 0;
        uint32_t v = 0;
        // Runs from the last byte to the first, so the byte at the highest offset ends up most
        // significant: the bytes 00 40 read as 0x4000. Going byte by byte also avoids unaligned
        // loads from the table.
        for (size_t i = width; i-- > 0;) v = (v << 8) | data[offset + i];
        return v;
    }
    uint8_t byte_at(size_t offset) const { return static_cast<uint8_t>(field(offset, 1)); }
    uint16_t word_at(size_t offset) const { return static_cast<uint16_t>(field(offset, 2)); }
    uint32_t dword_at(size_t offset) const { return field(offset, 4); }

    std::string string_at(size_t offset) const;
};

// Filler texts that count as no value. string_at compares them with the lower-cased string, so an
// entry with a capital letter would never match.
const char* const PLACEHOLDERS[] = {
    "not specified", "unknown", "none", "to be filled by o.e.m.", "no module installed",
    "empty", "not available", "default string",
};

std::string Structure::string_at(size_t offset) const {
    unsigned idx = byte_at(offset);
    // 0 means the field names no string, and is also what a field outside the structure reads as.
    // A number beyond the strings found is treated the same way.
    if (idx == 0 || idx > strings.size()) return "";
    std::string s = util::trim(strings[idx - 1]);
    std::string low = util::lower(s);
    // The whole string has to match: "Unknown" is dropped, while a longer name that merely
    // contains the word stays.
    for (const char* p : PLACEHOLDERS)
        if (low == p) return "";
    return s;
}

// Splits the raw table into its structures. A damaged table ends the walk
// at the first header that cannot be right; what came before stays.
std::vector<Structure> parse_smbios(std::string_view raw) {
    std::vector<Structure> out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t n = raw.size();
    // The loop reads a header before it checks anything, so at least four bytes must be left at
    // pos on entry. This test ensures it for the first structure, the one at the loop's end for
    // the later ones.
    if (n <= 3) return out;
    size_t pos = 0;
    for (;;) {
        const uint8_t type = bytes[pos];
        const size_t length = bytes[pos + 1];
        // A length below 4 could not even cover its own header. The second test gives Structure
        // its guarantee that the formatted area lies inside the table.
        if (length < 4 || pos + length > n) break;

        Structure st;
        st.type = type;
        st.data = bytes + pos;
        st.length = length;

        // The string set: NUL-terminated strings, ended by a double NUL.
        size_t s = pos + length;
        // Stays here when the table ends right after the formatted area and the string loop never
        // runs.
        size_t next = s;
        while (s < n) {
            if (bytes[s] != 0) {
                size_t e = raw.find('\0', s);
                if (e == std::string_view::npos) e = n;
                st.strings.emplace_back(raw, s, e - s);
                s = e;
                // The last string runs to the end of the table without its NUL. It is kept, and
                // the walk ends after this structure.
                if (s >= n) {
                    next = s;
                    break;
                }
                continue;
            }
            // A single NUL as the table's last byte also closes the set; looking at the byte after
            // it would read past the end.
            if (s + 1 >= n) {
                next = s + 1;
                break;
            }
            // A structure without strings has the two NULs directly after its formatted area: with
            // pos 0 and length 4 they are bytes 4 and 5, and the next structure starts at 6.
            if (bytes[s + 1] == 0) {
                next = s + 2;
                break;
            }
            // A lone NUL only separates two strings. For "A", NUL, "B", NUL, NUL the loop steps
            // over offset 1, reads "B" at 2, and finds the closing pair at 3 and 4.
            ++s;
        }

        if (next <= pos) break;
        out.push_back(std::move(st));
        if (type == 127) break;  // end of table
        pos = next;
        if (pos >= n || n - pos < 4) break;
    }
    return out;
}

const char* memory_type_name(uint8_t code) {
    // The position is the code, so 0x1A gives "DDR4" and 0x22 gives "DDR5". The nullptr entries
    // hold the places of codes without a name here; removing one would shift all names after it.
    static const char* const NAMES[] = {
        nullptr, "Other", "Unknown", "DRAM", "EDRAM", "VRAM", "SRAM", "RAM", "ROM",
        "FLASH", "EEPROM", "FEPROM", "EPROM", "CDRAM", "3DRAM", "SDRAM", "SGRAM",
        "RDRAM", "DDR", "DDR2", "DDR2 FB-DIMM", nullptr, nullptr, nullptr, "DDR3",
        "FBD2", "DDR4", "LPDDR", "LPDDR2", "LPDDR3", "LPDDR4", "Logical non-volatile", "HBM",
        "HBM2", "DDR5", "LPDDR5", "HBM3",
    };
    return code < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[code] : nullptr;
}

const char* form_factor_name(uint8_t code) {
    static const char* const NAMES[] = {
        nullptr, "Other", "Unknown", "SIMM", "SIP", "Chip", "DIP", "ZIP", "Proprietary Card",
        "DIMM", "TSOP", "Row of chips", "RIMM", "SODIMM", "SRIMM", "FB-DIMM", "Die",
    };
    return code < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[code] : nullptr;
}

// Building a std::string from a null pointer is undefined, and both name tables return nullptr for
// codes they do not name.
std::string name_or_empty(const char* name) { return name ? name : ""; }

// 1 to 0xFFFE is a value; 0 and 0xFFFF mean "not reported".
std::string word_value(uint16_t w, const char* unit) {
    if (w == 0 || w == 0xFFFF) return "";
    return std::to_string(w) + unit;
}

uint64_t add_saturating(uint64_t a, uint64_t b) {
    // Compares with the room left above a, because a + b itself could wrap before it was tested.
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The maximum capacity of one memory array in bytes; 0 = not reported.
uint64_t array_capacity(const Structure& st) {
    // For example 0x02000000 KiB is 32 GiB. The value 0x80000000 is a marker instead of a size and
    // sends the reader to the 64-bit field, whose low half is at 0x0F and high half at 0x13.
    uint32_t cap = st.dword_at(0x07);  // KiB
    if (cap == 0x80000000u)            // the extended capacity counts bytes
        return (static_cast<uint64_t>(st.dword_at(0x13)) << 32) | st.dword_at(0x0F);
    return static_cast<uint64_t>(cap) * 1024;
}

uint64_t device_size(const Structure& st) {
    uint16_t w = st.word_at(0x0C);
    // 0x7FFF says the size does not fit here and stands as MiB in the extended field, whose top
    // bit is not part of the number: 0x8000 there is 32 GiB.
    if (w == 0x7FFF) return static_cast<uint64_t>(st.dword_at(0x1C) & 0x7FFFFFFFu) * 1048576ULL;
    // Must come before the unit bit is masked off, or the unknown size 0xFFFF would turn into
    // 32767 KiB. A size of 0 is an empty slot.
    if (w == 0xFFFF || w == 0) return 0;
    uint64_t v = w & 0x7FFF;
    // Bit 15 chooses the unit: 0x4000 is 16384 MiB, or 16 GiB, while 0x8200 is 512 KiB.
    return (w & 0x8000) ? v * 1024 : v * 1048576ULL;
}

MemoryModule decode_device(const Structure& st) {
    MemoryModule m;
    m.total_width = word_value(st.word_at(0x08), " bit");
    m.data_width = word_value(st.word_at(0x0A), " bit");
    m.size_bytes = device_size(st);
    m.form_factor = name_or_empty(form_factor_name(st.byte_at(0x0E)));
    m.locator = st.string_at(0x10);
    m.bank = st.string_at(0x11);
    m.type = name_or_empty(memory_type_name(st.byte_at(0x12)));
    m.speed = word_value(st.word_at(0x15), " MT/s");
    m.manufacturer = st.string_at(0x17);
    m.serial = st.string_at(0x18);
    m.asset_tag = st.string_at(0x19);
    m.part_number = st.string_at(0x1A);
    // Only the low four bits hold the rank; 0 means unknown and leaves the text empty.
    unsigned rank = st.byte_at(0x1B) & 0x0F;
    if (rank != 0) m.rank = std::to_string(rank);
    m.configured_speed = word_value(st.word_at(0x20), " MT/s");
    m.voltage_mv = st.word_at(0x26);
    return m;
}

// ---- the exchange text ----------------------------------------------------------

std::string escape_field(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // A field must not contain a raw '|' or line feed, since parse cuts the text at those before
    // it unescapes. The backslash is escaped too, so that a literal "\n" in a name comes back as
    // two characters and not as a line feed.
    for (char c : s) {
        if (c == '|') out += "\\p";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string unescape_field(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // One pass from left to right, so each escape is consumed whole: two backslashes followed by n
    // give a backslash and an n. Replacing one kind of escape after another would misread that.
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A backslash at the very end has no partner and is kept as it is.
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char d = s[i + 1];
        if (d == 'p') out += '|';
        else if (d == 'n') out += '\n';
        else if (d == '\\') out += '\\';
        else {
            out += '\\';  // unknown escape: the backslash stays, d is read next
            continue;
        }
        // Skips the second character of the pair; the loop's own step skips the backslash.
        ++i;
    }
    return out;
}

// The Use byte (0x05) of a memory array that holds system memory.
constexpr uint8_t ARRAY_USE_SYSTEM_MEMORY = 0x03;

}  // namespace

void decode_smbios(std::string_view table, RootData& rd) {
    rd.memory.clear();
    uint64_t capacity = 0, slots = 0;
    bool have_capacity = false, have_slots = false;
    for (const Structure& st : parse_smbios(table)) {
        if (st.type == 16) {
            // Only the arrays that hold system memory count; flash or cache
            // arrays of the same machine are no memory the user installs.
            if (st.byte_at(0x05) != ARRAY_USE_SYSTEM_MEMORY) continue;
            uint64_t cap = array_capacity(st);
            if (st.dword_at(0x07) != 0) {
                // A machine can have several arrays, and their capacities and slot counts add up:
                // two arrays of 64 GiB are reported as 128 GiB.
                capacity = add_saturating(capacity, cap);
                have_capacity = true;
            }
            if (uint16_t n = st.word_at(0x0D)) {
                slots += n;
                have_slots = true;
            }
        } else if (st.type == 17) {
            // Empty slots are recorded as well, with size_bytes 0, so the number of records is not
            // the number of installed modules.
            rd.memory.push_back(decode_device(st));
        }
    }
    if (have_capacity) rd.max_capacity = capacity;
    if (have_slots) rd.num_slots = std::to_string(slots);
}

RootData& RootData::instance() {
    static RootData r;
    return r;
}

bool RootData::has_protected_data() const {
    // A product UUID or chassis serial alone does not make the record available, and neither does
    // an error text.
    return !memory.empty() || !product_serial.empty() || !board_serial.empty();
}

void RootData::collect_as_root() {
    // Cleared first and set last, so the record does not count as available while it is being
    // refilled.
    available = false;
    error.clear();
    memory.clear();
    product_serial = util::read_file("/sys/class/dmi/id/product_serial");
    product_uuid = util::read_file("/sys/class/dmi/id/product_uuid");
    board_serial = util::read_file("/sys/class/dmi/id/board_serial");
    chassis_serial = util::read_file("/sys/class/dmi/id/chassis_serial");

    const std::string raw = util::read_file_raw("/sys/firmware/dmi/tables/DMI");
    // Not fatal: the serials read above can still make the record available, with this error
    // beside them.
    if (raw.empty())
        error = "SMBIOS table not readable";
    else
        decode_smbios(raw, *this);
    available = has_protected_data();
}

std::string RootData::serialize() const {
    // Each line is a tag letter, a blank and a body, the shape parse relies on when it takes the
    // body from the third character.
    std::string out = "V 1\n";
    if (!error.empty()) out += "E " + escape_field(error) + "\n";
    out += "D product_serial|" + escape_field(product_serial) + "\n";
    out += "D product_uuid|" + escape_field(product_uuid) + "\n";
    out += "D board_serial|" + escape_field(board_serial) + "\n";
    out += "D chassis_serial|" + escape_field(chassis_serial) + "\n";
    out += "A " + std::to_string(max_capacity) + "|" + escape_field(num_slots) + "\n";
    for (const MemoryModule& m : memory) {
        // The order is the format: parse picks these fifteen fields by index, so both places must
        // change together. The numbers are plain digits and need no escaping.
        const std::string fields[] = {
            escape_field(m.locator),      escape_field(m.bank),
            std::to_string(m.size_bytes), escape_field(m.type),
            escape_field(m.form_factor),  escape_field(m.speed),
            escape_field(m.configured_speed), escape_field(m.manufacturer),
            escape_field(m.part_number),  escape_field(m.serial),
            escape_field(m.asset_tag),    escape_field(m.rank),
            escape_field(m.data_width),   escape_field(m.total_width),
            std::to_string(m.voltage_mv),
        };
        out += "M ";
        for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
            if (i) out += '|';
            out += fields[i];
        }
        out += '\n';
    }
    return out;
}

bool RootData::parse(const std::string& text) {
    // The M lines append, so modules from an earlier call would otherwise stay. The error goes
    // too, because serialize writes no E line when there is none.
    memory.clear();
    error.clear();
    bool saw_version = false;

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const size_t len = end - start;
        const size_t line_start = start;
        start = end + 1;
        // Too short for a tag and its blank. Without this test len - 2 would wrap around for a
        // shorter line.
        if (len < 2) continue;

        const char tag = text[line_start];
        const std::string body = text.substr(line_start + 2, len - 2);
        switch (tag) {
        case 'V':
            saw_version = true;
            break;
        case 'E':
            error = unescape_field(body);
            break;
        case 'D': {
            // Split first, unescape afterwards: the other way round, a '|' inside a value would
            // cut it in two.
            std::vector<std::string> f = util::split(body, '|');
            if (f.size() < 2) break;
            std::string* target = nullptr;
            if (f[0] == "product_serial") target = &product_serial;
            else if (f[0] == "product_uuid") target = &product_uuid;
            else if (f[0] == "board_serial") target = &board_serial;
            else if (f[0] == "chassis_serial") target = &chassis_serial;
            if (target) *target = unescape_field(f[1]);
            break;
        }
        case 'A': {
            std::vector<std::string> f = util::split(body, '|');
            max_capacity = util::to_u64(f[0], 0);
            if (f.size() >= 2) num_slots = unescape_field(f[1]);
            break;
        }
        case 'M': {
            std::vector<std::string> f = util::split(body, '|');
            // A line with too few fields is dropped whole, so no module is half filled; fields
            // beyond the fifteenth are ignored.
            if (f.size() < 15) break;
            MemoryModule m;
            m.locator = unescape_field(f[0]);
            m.bank = unescape_field(f[1]);
            m.size_bytes = util::to_u64(f[2], 0);
            m.type = unescape_field(f[3]);
            m.form_factor = unescape_field(f[4]);
            m.speed = unescape_field(f[5]);
            m.configured_speed = unescape_field(f[6]);
            m.manufacturer = unescape_field(f[7]);
            m.part_number = unescape_field(f[8]);
            m.serial = unescape_field(f[9]);
            m.asset_tag = unescape_field(f[10]);
            m.rank = unescape_field(f[11]);
            m.data_width = unescape_field(f[12]);
            m.total_width = unescape_field(f[13]);
            // Millivolts, digits only: anything else is no voltage.
            const bool digits = !f[14].empty() && f[14].find_first_not_of("0123456789") == std::string::npos;
            const uint64_t mv = digits ? util::to_u64(f[14], 0) : 0;
            // A number too large for 16 bits becomes 0 instead of being cut: 70000 would otherwise
            // turn up as 4464 mV.
            m.voltage_mv = mv <= 0xFFFF ? static_cast<uint16_t>(mv) : 0;
            memory.push_back(std::move(m));
            break;
        }
        default:
            break;
        }
    }

    // Text without a V line never yields an available record, even if its other lines were read
    // into the fields.
    available = saw_version && has_protected_data();
    return available;
}

}  // namespace hw
