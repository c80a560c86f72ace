// The privileged record: SMBIOS decoding (checked against dmidecode on the
// same tables), collection from a fixture tree, and the exchange text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hw/root_data.h"
#include "test_support.h"
#include "util.h"

namespace {

using hw::MemoryModule;
using hw::RootData;

// ---- building SMBIOS tables -----------------------------------------------------

// One SMBIOS structure: a formatted area of `length` bytes (header included)
// and its string set. Fields that do not fit the area are dropped, as an
// older, shorter structure would lack them.
struct Smbios {
    // The formatted area starts with the four header bytes: type, length and the handle in
    // little-endian order. The vector's size equals the declared length, and set() relies on that
    // to decide which fields exist.
    std::vector<uint8_t> area;
    // The string set in the order of insertion. A field refers to an entry by its number counted
    // from 1, so the order of the str() calls decides the numbers.
    std::vector<std::string> strings;

    // The length must be at least 1, because the type byte is written without a check. The other
    // header bytes are written only where the area has room for them, and everything not set later
    // stays zero.
    Smbios(uint8_t type, uint8_t length, uint16_t handle) : area(length, 0) {
        area[0] = type;
        if (length > 1) area[1] = length;
        if (length > 3) {
            area[2] = static_cast<uint8_t>(handle);
            area[3] = static_cast<uint8_t>(handle >> 8);
        }
    }
    // Writes the value little-endian, lowest byte first, and checks the bounds for each byte. A
    // field that straddles the end of the area is therefore cut, not dropped whole. Returning the
    // object lets the builders chain their fields.
    Smbios& set(size_t off, uint64_t v, size_t width) {
        for (size_t i = 0; i < width; ++i)
            if (off + i < area.size()) area[off + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    Smbios& b(size_t off, uint64_t v) { return set(off, v, 1); }
    Smbios& w(size_t off, uint64_t v) { return set(off, v, 2); }
    Smbios& d(size_t off, uint64_t v) { return set(off, v, 4); }
    Smbios& q(size_t off, uint64_t v) { return set(off, v, 8); }
    // A string field: the text joins the set and the field gets its number;
    // an empty text leaves the number 0.
    Smbios& str(size_t off, const std::string& s) {
        // Nothing is pushed for an empty text, because an empty entry would put two NULs in a row
        // and end the string set early.
        if (s.empty()) return b(off, 0);
        // The text joins the set even when the field lies past the area and b() drops its number.
        // The string is then present in the table but no field refers to it.
        strings.push_back(s);
        return b(off, strings.size());
    }
    // Emits the area and then the set: each string with its own NUL, and one more NUL to close the
    // set. With the single string "A" the tail is 41 00 00. Without strings the tail must still be
    // two NULs, or a reader would take the next structure's first bytes for text.
    std::string bytes() const {
        std::string out(area.begin(), area.end());
        if (strings.empty()) return out + std::string(2, '\0');
        for (const auto& s : strings) out += s + '\0';
        return out + '\0';
    }
};

// Type 127 marks the end of the table. Decoding stops there, so a structure placed behind it must
// not show up in the result.
Smbios end_of_table(uint16_t handle = 0xFEFF) { return Smbios(127, 4, handle); }

// Joins the structures in the given order, which is also the order of the decoded modules. Passing
// false for with_end lets a test leave the end marker out or place it in the middle.
std::string table(const std::vector<Smbios>& structures, bool with_end = true) {
    std::string out;
    for (const auto& s : structures) out += s.bytes();
    if (with_end) out += end_of_table().bytes();
    return out;
}

// A physical memory array (type 16).
struct Array {
    uint8_t use = 0x03;  // system memory
    // The value 0x80000000 does not count KiB but refers the reader to ext_bytes.
    uint32_t cap_kib = 0;
    uint64_t ext_bytes = 0;
    uint16_t devices = 0;
    // 0x17 is the smallest length that holds the extended capacity, since eight bytes from 0x0F
    // end exactly there. A length of 0x0F drops that field and keeps the device count at 0x0D.
    uint8_t length = 0x17;
};

// Lays out a type 16 structure. All fields are written whatever the length is, and set() discards
// what does not fit, so a shorter array needs only another length.
Smbios array(const Array& a, uint16_t handle) {
    Smbios s(16, a.length, handle);
    s.b(0x04, 0x03).b(0x05, a.use).b(0x06, 0x03).d(0x07, a.cap_kib).w(0x0B, 0xFFFE);
    s.w(0x0D, a.devices).q(0x0F, a.ext_bytes);
    return s;
}

// A memory device (type 17).
struct Device {
    // 0x28 ends right after the last of the three voltage words, which starts at 0x26. A greater
    // length leaves the additional bytes zero.
    uint8_t length = 0x28;
    uint16_t array = 0x0010;
    uint16_t total_width = 64, data_width = 64;
    // Without bit 15 the word counts MiB, with it the low bits count KiB. Three values are
    // special: 0 is an empty slot, 0x7FFF sends the reader to ext_size, and 0xFFFF means the size
    // is not reported.
    uint16_t size = 0;
    uint32_t ext_size = 0;  // MiB
    uint8_t form = 0x09;
    uint8_t type = 0x1A;
    uint16_t speed = 0, configured_speed = 0;
    std::string locator, bank, manufacturer, serial, asset_tag, part_number;
    // The low four bits hold the rank; the high bits must not leak into it.
    uint8_t attributes = 0;
    uint16_t voltage = 0;  // mV
};

// Lays out a type 17 structure. Strings are numbered in call order: locator, bank, manufacturer,
// serial, asset tag, part number, with empty ones taking no number. A test that overwrites a
// string number afterwards has to count them this way.
Smbios device(const Device& dv, uint16_t handle) {
    Smbios s(17, dv.length, handle);
    s.w(0x04, dv.array).w(0x06, 0xFFFE).w(0x08, dv.total_width).w(0x0A, dv.data_width);
    s.w(0x0C, dv.size).b(0x0E, dv.form).str(0x10, dv.locator).str(0x11, dv.bank).b(0x12, dv.type);
    s.w(0x13, 0x0080).w(0x15, dv.speed).str(0x17, dv.manufacturer).str(0x18, dv.serial);
    s.str(0x19, dv.asset_tag).str(0x1A, dv.part_number).b(0x1B, dv.attributes).d(0x1C, dv.ext_size);
    // All three voltage words get the same value, so a test cannot tell which of them the decoder
    // reads.
    s.w(0x20, dv.configured_speed).w(0x22, dv.voltage).w(0x24, dv.voltage).w(0x26, dv.voltage);
    return s;
}

// Decodes into a fresh record. Tests of what decoding leaves untouched call decode_smbios on a
// record of their own, because it does not clear the earlier capacity and slot count.
RootData decoded(const std::string& raw) {
    RootData rd;
    hw::decode_smbios(raw, rd);
    return rd;
}

// The number format of the program before any language is applied.
struct NumberFormat {
    // The format is global state, so the object has to be a named local that lives as long as the
    // code that depends on it. The destructor sets the fixed pair "," and "." and not whatever was
    // set before, so nested objects would not restore the outer format.
    NumberFormat(const char* dec, const char* group) { util::set_number_format(dec, group); }
    ~NumberFormat() { util::set_number_format(",", "."); }
};

// ---- the tables compared with dmidecode ---------------------------------------------

// Two sockets with their own arrays, one of them with an extended capacity,
// plus a flash and a cache array that must not count; populated modules of
// every size form, an empty slot, placeholder and padded strings.
std::string two_sockets_table() {
    // This module has the extended size form: 0x7FFF in the size word and 32768 MiB, which is 32
    // GiB, in ext_size. Its structure is longer than the fields written here, and the part number
    // ends in a space that decoding has to trim.
    Device ddr5;
    ddr5.length = 0x54;
    ddr5.size = 0x7FFF;
    ddr5.ext_size = 32768;
    ddr5.type = 0x22;
    ddr5.speed = 4800;
    ddr5.configured_speed = 4400;
    ddr5.locator = "CPU0_DIMM_A1";
    ddr5.bank = "NODE 0";
    ddr5.manufacturer = "Samsung";
    ddr5.serial = "80CE0123";
    ddr5.asset_tag = "A1-Asset";
    ddr5.part_number = "M321R4GA3BB6-CQKET ";
    ddr5.attributes = 0x02;
    ddr5.voltage = 1100;
    ddr5.total_width = 80;

    // The size stays 0, which marks the slot as empty. The strings hold placeholder texts and the
    // widths 0xFFFF, so nothing here describes a real module.
    Device empty_slot;
    empty_slot.array = 0x0011;
    empty_slot.locator = "CPU1_DIMM_A1";
    empty_slot.bank = "NODE 1";
    empty_slot.manufacturer = "NO DIMM";
    empty_slot.serial = "Not Specified";
    empty_slot.part_number = "Unknown";
    empty_slot.type = 0x02;
    empty_slot.form = 0x02;
    empty_slot.total_width = 0xFFFF;
    empty_slot.data_width = 0xFFFF;

    Device ddr4;
    ddr4.array = 0x0011;
    // Bit 15 is clear, so 0x4000 counts 16384 MiB, which is 16 GiB.
    ddr4.size = 0x4000;
    ddr4.speed = 3200;
    ddr4.configured_speed = 2933;
    ddr4.locator = "CPU1_DIMM_B1";
    ddr4.bank = "NODE 1";
    ddr4.manufacturer = "  Micron Technology  ";
    ddr4.serial = "To Be Filled By O.E.M.";
    ddr4.asset_tag = "Default string";
    ddr4.part_number = "18ASF2G72PDZ-3G2E1";
    ddr4.attributes = 0x01;
    ddr4.voltage = 1200;

    Device flash;
    flash.array = 0x0012;
    flash.size = 0x8000 | 512;  // KiB
    flash.type = 0x09;
    flash.form = 0x05;
    flash.total_width = 8;
    flash.data_width = 8;
    flash.locator = "SPI";
    flash.voltage = 3300;

    // Only the first two arrays are system memory: 268435456 KiB is 256 GiB and 1 << 41 bytes is 2
    // TiB, with 4 + 4 = 8 slots. The order of the devices matters too, since
    // EmptySlotKeepsItsPlace expects the empty slot at index 1 and the DDR4 module at index 2.
    return table({
        array({.cap_kib = 268435456, .devices = 4}, 0x0010),
        array({.cap_kib = 0x80000000u, .ext_bytes = 1ULL << 41, .devices = 4}, 0x0011),
        array({.use = 0x05, .cap_kib = 16384, .devices = 1}, 0x0012),
        array({.use = 0x07, .cap_kib = 4096, .devices = 1}, 0x0013),
        device(ddr5, 0x0020),
        device(empty_slot, 0x0021),
        device(ddr4, 0x0022),
        device(flash, 0x0023),
    });
}

// Older and odd layouts: structures of the SMBIOS 2.1, 2.3 and 2.7 sizes,
// string numbers past the set, a structure without strings, codes without
// a name, sizes not reported, and arrays of every kind of use.
std::string old_layouts_table() {
    Device v21;
    // An area of 0x15 bytes ends after the word at 0x13. Speed, manufacturer and everything later
    // do not exist in it.
    v21.length = 0x15;
    v21.size = 256;
    v21.type = 0x12;
    v21.form = 0x0B;
    v21.locator = "Bank 0";
    v21.bank = "ROW 0";

    Device v23;
    // 0x1B bytes end just after the part number at 0x1A, so the rank byte at 0x1B is the first
    // field missing.
    v23.length = 0x1B;
    v23.size = 0xFFFF;
    v23.type = 0x16;
    v23.form = 0x11;
    v23.speed = 0xFFFF;
    v23.locator = "DIMM1";
    v23.manufacturer = "Kingston";
    v23.serial = "none";
    v23.part_number = "KVR";

    Device v27;
    // 0x22 bytes include the extended size at 0x1C and the configured speed at 0x20, but none of
    // the voltages. The size is 65536 MiB, which is 64 GiB.
    v27.length = 0x22;
    v27.size = 0x7FFF;
    v27.ext_size = 65536;
    v27.type = 0x1F;
    v27.form = 0x0F;
    v27.speed = 2133;
    v27.configured_speed = 1866;
    v27.locator = "NV-DIMM";
    v27.attributes = 0x04;

    Device missing;
    missing.size = 0x2000;
    missing.type = 0x18;
    missing.voltage = 1350;
    missing.locator = "ChannelA";
    missing.bank = "BANK 0";
    // Locator and bank took the numbers 1 and 2. Changing the bank's number to 5 leaves "BANK 0"
    // in the set with no field that refers to it, so the bank must read as absent.
    Smbios missing_strings = device(missing, 0x0033);
    missing_strings.b(0x11, 5).b(0x17, 3);  // past the two strings of the set

    // No text is set, so the structure ends in the bare double NUL. The size has bit 15 set and
    // counts 1024 KiB, and the attributes give the highest rank the four bits can hold, 15.
    Device bare;
    bare.size = 0x8000 | 1024;
    bare.type = 0x23;
    bare.form = 0x10;
    bare.voltage = 1500;
    bare.attributes = 0x0F;

    // The first array is not system memory. The others add up to 2 + 0 + 3 = 5 slots, and only the
    // last reports a usable capacity, 33554432 KiB or 32 GiB: the second says 0, and the third
    // refers to an extended field its 0x0F bytes do not include.
    return table({
        array({.use = 0x01, .cap_kib = 1048576, .devices = 2}, 0x0010),
        array({.cap_kib = 0, .devices = 2}, 0x0011),
        array({.cap_kib = 0x80000000u, .devices = 0, .length = 0x0F}, 0x0012),
        array({.cap_kib = 33554432, .devices = 3}, 0x0013),
        device(v21, 0x0030),
        device(v23, 0x0031),
        device(v27, 0x0032),
        missing_strings,
        device(bare, 0x0034),
    });
}

// A table whose only array is video memory: nothing counts as the
// system's memory array.
std::string video_only_table() {
    // The device is still expected in the module list, although its array adds neither capacity
    // nor slots. The comparison takes in all type 17 structures, whatever their array is used for.
    Device vram;
    vram.array = 0x0010;
    vram.size = 0x0800;
    vram.type = 0x05;
    vram.form = 0x05;
    vram.locator = "VRAM";
    return table({array({.use = 0x04, .cap_kib = 2097152, .devices = 1}, 0x0010), device(vram, 0x0020)});
}

// ---- dmidecode as the reference ------------------------------------------------------

const char* const DMIDECODE = "/usr/sbin/dmidecode";

// The dump-file form dmidecode reads: a 24-byte SMBIOS 3 entry point whose
// table address is 32, then the table at offset 32.
std::string dump_file(const std::string& tbl) {
    // The entry point fills 24 bytes, and the zero padding up to 32 makes the table start at the
    // address written into the entry point.
    std::string ep(32, '\0');
    std::memcpy(&ep[0], "_SM3_", 5);
    ep[6] = 0x18;  // entry point length
    ep[7] = 3;     // SMBIOS 3.2
    ep[8] = 2;
    ep[10] = 1;  // entry point revision
    // Stores a little-endian number in the entry point. It has no bounds check, so offset plus
    // width must stay within the 32 bytes.
    auto put = [&](size_t off, uint64_t v, size_t width) {
        for (size_t i = 0; i < width; ++i) ep[off + i] = static_cast<char>(v >> (8 * i));
    };
    put(12, tbl.size(), 4);
    put(16, 32, 8);
    // The checksum makes the 24 bytes add up to 0 modulo 256. Byte 5 is still zero while the sum
    // is taken, and all other fields must already be in place. A sum of 0x1A3, for example, gives
    // 0x5D, and 0xA3 + 0x5D = 0x100.
    unsigned sum = 0;
    for (size_t i = 0; i < 24; ++i) sum += static_cast<unsigned char>(ep[i]);
    ep[5] = static_cast<char>(-sum & 0xFF);
    return ep + tbl;
}

struct DmiBlock {
    int type = -1;
    // Values by the label dmidecode prints, with the surrounding blanks removed. Lines that
    // continue a list are not kept.
    std::map<std::string, std::string> fields;
};

// dmidecode -t 16,17 of the table, split into its structures.
std::vector<DmiBlock> dmidecode_blocks(const std::string& tbl) {
    // The tree has to outlive the run, since dmidecode reads the dump file from it.
    testing_support::TempTree tmp;
    tmp.write("table.dump", dump_file(tbl));
    auto r = testing_support::run({DMIDECODE, "-t", "16,17", "--from-dump", tmp.path() + "/table.dump"},
                                  {"LC_ALL=C"});
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failed run the blocks may be empty, and the caller's size check then reports
    // that as well.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<DmiBlock> blocks;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        int type = 0;
        // The handle is matched but not stored, so a successful match yields exactly one
        // conversion, the type.
        if (std::sscanf(line.c_str(), "Handle 0x%*x, DMI type %d,", &type) == 1) {
            blocks.push_back({type, {}});
            continue;
        }
        // A field line starts with exactly one tab. Titles have none, list entries have two, and
        // anything before the first handle belongs to no structure.
        if (blocks.empty() || line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : "";
        // The split is at the first colon, so later colons stay in the value. For "\tSize: 8 GB"
        // the colon is at 5, and the four characters from index 1 give the key "Size".
        blocks.back().fields[line.substr(1, colon - 1)] = util::trim(value);
    }
    return blocks;
}

// dmidecode's words for "the table does not say" become an empty text.
std::string dmi_text(const DmiBlock& b, const std::string& key) {
    auto it = b.fields.find(key);
    if (it == b.fields.end()) return "";
    std::string v = util::trim(it->second);
    static const char* const NOTHING[] = {
        "not specified", "unknown", "none", "to be filled by o.e.m.", "no module installed", "empty",
        "not available", "default string", "<bad index>", "<out of spec>", "reserved",
    };
    // The whole text has to match, without regard to case, so "Unknown part" is kept as a real
    // value.
    for (const char* n : NOTHING)
        if (util::lower(v) == n) return "";
    return v;
}

// "8 GB", "512 kB", "2 TB" and the like, in bytes.
uint64_t dmi_size(const std::string& v) {
    // The units are powers of 1024, so "32 GB" becomes 32 << 30 = 34359738368. An empty text, a
    // text without a number or an unlisted unit gives 0, the same value the decoder uses for a
    // size not reported.
    std::istringstream in(v);
    uint64_t n = 0;
    std::string unit;
    if (!(in >> n >> unit)) return 0;
    static const std::map<std::string, int> SHIFT = {
        {"bytes", 0}, {"kB", 10}, {"MB", 20}, {"GB", 30}, {"TB", 40}, {"PB", 50}, {"EB", 60},
    };
    auto it = SHIFT.find(unit);
    return it == SHIFT.end() ? 0 : n << it->second;
}

// Names compared without case, "Unknown" as not reported, and dmidecode's
// "Logical non-volatile device" as the shorter name.
std::string name_spelling(const std::string& v) {
    std::string s = util::lower(util::trim(v));
    if (s == "unknown") return "";
    // Seven is the length of " device" with its leading space, so "logical non-volatile device"
    // becomes "logical non-volatile".
    if (util::ends_with(s, " device")) s.resize(s.size() - 7);
    return s;
}

// "64 bit" / "64 bits" -> "64"; "1.2 V" -> 1.2.
std::string leading_number(const std::string& v) { return v.substr(0, v.find(' ')); }
// strtod stops at the blank before the unit.
double volts(const std::string& v) { return std::strtod(v.c_str(), nullptr); }

// Decodes the table with the program and with dmidecode and compares the two field by field. It
// contains fatal assertions, which leave only this helper, so the calling test goes on.
void expect_agrees_with_dmidecode(const std::string& tbl) {
    // Set before decoding and kept until the end of the function, so no text is compared under the
    // program's decimal comma.
    NumberFormat point(".", "");
    RootData rd = decoded(tbl);
    std::vector<DmiBlock> blocks = dmidecode_blocks(tbl);

    uint64_t capacity = 0, slots = 0;
    // The pointers refer into blocks, which must not change from here on.
    std::vector<const DmiBlock*> devices;
    for (const auto& b : blocks) {
        if (b.type == 16 && dmi_text(b, "Use") == "System Memory") {
            // A capacity dmidecode calls unknown becomes an empty text and adds 0, as does a
            // missing device count below.
            capacity += dmi_size(dmi_text(b, "Maximum Capacity"));
            slots += std::strtoull(dmi_text(b, "Number Of Devices").c_str(), nullptr, 10);
        }
        if (b.type == 17) devices.push_back(&b);
    }
    EXPECT_EQ(rd.max_capacity, capacity);
    // A total of zero slots is an empty text in the record, not "0".
    EXPECT_EQ(rd.num_slots, slots ? std::to_string(slots) : "");

    // Fatal, because the loop uses one index for both lists. It also shows that empty slots are
    // listed and that the order is the same.
    ASSERT_EQ(rd.memory.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        const DmiBlock& b = *devices[i];
        const MemoryModule& m = rd.memory[i];
        SCOPED_TRACE("memory device " + std::to_string(i) + " (" + dmi_text(b, "Locator") + ")");
        // dmidecode stops describing an empty slot after its type; what it
        // leaves out there is not compared. Anywhere else a missing line
        // means the structure is too short for the field.
        const bool empty_slot = b.fields.count("Size") && b.fields.at("Size") == "No Module Installed";
        auto same = [&](const std::string& ours, const std::string& key) {
            if (empty_slot && !b.fields.count(key)) return;
            EXPECT_EQ(ours, dmi_text(b, key)) << key;
        };
        EXPECT_EQ(m.size_bytes, dmi_size(dmi_text(b, "Size")));
        EXPECT_EQ(name_spelling(m.form_factor), name_spelling(dmi_text(b, "Form Factor")));
        EXPECT_EQ(name_spelling(m.type), name_spelling(dmi_text(b, "Type")));
        same(m.locator, "Locator");
        same(m.bank, "Bank Locator");
        same(m.speed, "Speed");
        same(m.configured_speed, "Configured Memory Speed");
        same(m.manufacturer, "Manufacturer");
        same(m.serial, "Serial Number");
        same(m.asset_tag, "Asset Tag");
        same(m.part_number, "Part Number");
        same(m.rank, "Rank");
        EXPECT_EQ(leading_number(m.data_width), leading_number(dmi_text(b, "Data Width")));
        EXPECT_EQ(leading_number(m.total_width), leading_number(dmi_text(b, "Total Width")));
        // The voltage is the last comparison in the loop, so continue skips nothing else.
        if (empty_slot && !b.fields.count("Configured Voltage")) continue;
        std::string v = dmi_text(b, "Configured Voltage");
        // First both sides must agree on whether a voltage is reported at all. The value follows
        // with a tolerance of half a millivolt, so 1200 matches "1.2 V" while 1201 does not.
        EXPECT_EQ(m.voltage_mv == 0, v.empty()) << m.voltage_mv << " / " << v;
        if (!v.empty()) {
            EXPECT_NEAR(m.voltage_mv / 1000.0, volts(v), 0.0005) << m.voltage_mv << " / " << v;
        }
    }
}

// Only checks that the file exists. The tests that need the program are skipped without it, not
// failed.
bool have_dmidecode() { return std::filesystem::exists(DMIDECODE); }

TEST(RootDataDmidecode, RealLaptopTable) {
    if (!have_dmidecode()) GTEST_SKIP() << "dmidecode not installed";
    std::string path = testing_support::shared_data("smbios/laptop-smbios-3.2.DMI");
    if (path.empty()) GTEST_SKIP() << "shared data absent";
    std::string raw = util::read_file_raw(path);
    // An unreadable file would give an empty table, on which both decoders could agree without
    // comparing anything.
    ASSERT_FALSE(raw.empty());
    expect_agrees_with_dmidecode(raw);
    // Not an empty comparison: the laptop has one 64 GiB array and two modules.
    RootData rd = decoded(raw);
    EXPECT_EQ(rd.max_capacity, 64ULL << 30);
    EXPECT_EQ(rd.num_slots, "2");
    ASSERT_EQ(rd.memory.size(), 2u);
    EXPECT_EQ(rd.memory[0].part_number, "HMAA1GS6CMR6N-UH");
}

TEST(RootDataDmidecode, BuiltTables) {
    if (!have_dmidecode()) GTEST_SKIP() << "dmidecode not installed";
    const std::pair<const char*, std::string> tables[] = {
        {"two sockets", two_sockets_table()},
        {"old layouts", old_layouts_table()},
        {"video memory only", video_only_table()},
    };
    for (const auto& [name, tbl] : tables) {
        // The helper reports the same source lines for each table, so the trace is what tells the
        // failures apart.
        SCOPED_TRACE(name);
        expect_agrees_with_dmidecode(tbl);
    }
}

// ---- decoding -----------------------------------------------------------------------------

TEST(RootDataDecode, ArraysUsedAsSystemMemoryAddUp) {
    RootData rd = decoded(two_sockets_table());
    EXPECT_EQ(rd.max_capacity, (256ULL << 30) + (2ULL << 40));  // not the flash or cache array
    EXPECT_EQ(rd.num_slots, "8");

    // Arrays of other uses, or reporting nothing, leave earlier values alone.
    RootData kept;
    // The preset values show that decoding changes capacity and slots only when an array has
    // something to contribute, and does not reset them at the start.
    kept.max_capacity = 123;
    kept.num_slots = "7";
    hw::decode_smbios(video_only_table(), kept);
    EXPECT_EQ(kept.max_capacity, 123u);
    EXPECT_EQ(kept.num_slots, "7");
    hw::decode_smbios(table({array({.cap_kib = 0, .devices = 0}, 1)}), kept);
    EXPECT_EQ(kept.max_capacity, 123u);
    EXPECT_EQ(kept.num_slots, "7");
}

TEST(RootDataDecode, ArrayCapacity) {
    // 16777216 KiB times 1024 is 17179869184 bytes. The length of 15 cuts off the extended field,
    // which leaves the capacity unknown and gives 0. The largest KiB count needs 64-bit
    // arithmetic, because its product does not fit 32 bits.
    struct Case {
        const char* name;
        Array a;
        uint64_t bytes;
    } cases[] = {
        {"KiB", {.cap_kib = 16777216}, 17179869184ULL},
        {"extended", {.cap_kib = 0x80000000u, .ext_bytes = 3ULL << 40}, 3ULL << 40},
        {"extended, too short for it", {.cap_kib = 0x80000000u, .ext_bytes = 3ULL << 40, .length = 15}, 0},
        {"largest KiB count", {.cap_kib = 0xFFFFFFFFu}, 0xFFFFFFFFULL * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootData rd;
        // Differs from every expected value, so the case expecting 0 passes only if the decoder
        // really writes 0. An array with a plain capacity of 0 and no devices, as in the test
        // above, leaves the old value in place.
        rd.max_capacity = 99;
        hw::decode_smbios(table({array(c.a, 1)}), rd);
        EXPECT_EQ(rd.max_capacity, c.bytes);
    }
    // Extended capacities near the top do not wrap around when added.
    RootData rd = decoded(table({array({.cap_kib = 0x80000000u, .ext_bytes = ~0ULL - 5}, 1),
                                 array({.cap_kib = 0x80000000u, .ext_bytes = 1ULL << 40}, 2)}));
    // The first array holds 2^64 - 6 bytes, so adding 2^40 would wrap to a small number. The sum
    // has to stop at the largest value instead.
    EXPECT_EQ(rd.max_capacity, std::numeric_limits<uint64_t>::max());
}

TEST(RootDataDecode, DeviceSize) {
    // 0x4000 is 16384 MiB, and 0x8000 | 1024 is 1024 KiB or 1048576 bytes. In the extended form
    // the top bit is masked off, so 0x80000000 | 1024 means 1024 MiB or 1 GiB. A length of 0x1C
    // ends just before the extended field, and the size is then unknown.
    struct Case {
        const char* name;
        uint16_t word;
        uint32_t ext;
        uint8_t length;
        uint64_t bytes;
    } cases[] = {
        {"MiB", 0x4000, 0, 0x28, 17179869184ULL},
        {"KiB", 0x8000 | 1024, 0, 0x28, 1048576},
        {"extended", 0x7FFF, 65536, 0x28, 68719476736ULL},
        {"extended, reserved top bit", 0x7FFF, 0x80000000u | 1024, 0x28, 1ULL << 30},
        {"extended, structure too short", 0x7FFF, 65536, 0x1C, 0},
        {"not reported", 0xFFFF, 0, 0x28, 0},
        {"no module", 0, 0, 0x28, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootData rd = decoded(table({device({.length = c.length, .size = c.word, .ext_size = c.ext}, 1)}));
        // An empty slot and an unreported size still produce a module, so the list has one entry
        // in each case.
        ASSERT_EQ(rd.memory.size(), 1u);
        EXPECT_EQ(rd.memory[0].size_bytes, c.bytes);
    }
}

TEST(RootDataDecode, DeviceFields) {
    // With "." as the group separator the speed must still read "2666 MT/s", so it is not
    // formatted as a grouped number.
    NumberFormat comma(",", ".");
    Device dv;
    dv.size = 0x2000;
    dv.type = 0x1A;
    dv.form = 0x0B;
    dv.speed = 2666;
    dv.configured_speed = 2400;
    dv.total_width = 72;
    dv.data_width = 64;
    dv.locator = "DIMM_A1";
    dv.bank = "BANK 0";
    dv.manufacturer = "\tSK Hynix  ";
    // Placeholder texts are recognised in any case and become empty. The part number below
    // contains one but is longer, so it stays.
    dv.serial = "NOT SPECIFIED";
    dv.asset_tag = "to be filled by o.e.m.";
    dv.part_number = "Unknown part";
    // 0xF2 & 0x0F = 2, the rank expected below.
    dv.attributes = 0xF2;  // the high bits are not the rank
    dv.voltage = 1200;
    RootData rd = decoded(table({device(dv, 1)}));
    ASSERT_EQ(rd.memory.size(), 1u);
    const MemoryModule& m = rd.memory[0];
    EXPECT_EQ(m.locator, "DIMM_A1");
    EXPECT_EQ(m.bank, "BANK 0");
    EXPECT_EQ(m.size_bytes, 8ULL << 30);
    EXPECT_EQ(m.type, "DDR4");
    EXPECT_EQ(m.form_factor, "Row of chips");
    EXPECT_EQ(m.speed, "2666 MT/s");
    EXPECT_EQ(m.configured_speed, "2400 MT/s");
    EXPECT_EQ(m.manufacturer, "SK Hynix");
    EXPECT_EQ(m.serial, "");
    EXPECT_EQ(m.asset_tag, "");
    EXPECT_EQ(m.part_number, "Unknown part");
    EXPECT_EQ(m.rank, "2");
    EXPECT_EQ(m.total_width, "72 bit");
    EXPECT_EQ(m.data_width, "64 bit");
    EXPECT_EQ(m.voltage_mv, 1200);
}

TEST(RootDataDecode, CodesWithoutName) {
    struct Case {
        uint8_t type, form;
        const char* type_name;
        const char* form_name;
    } cases[] = {
        {0x16, 0x00, "", ""},
        {0x30, 0x11, "", ""},
        {0x24, 0x10, "HBM3", "Die"},
        {0x15, 0x01, "", "Other"},
        {0x18, 0x0D, "DDR3", "SODIMM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The size is left at 0, so these are empty slots. Type and form factor are decoded from
        // their codes all the same.
        RootData rd = decoded(table({device({.form = c.form, .type = c.type}, 1)}));
        ASSERT_EQ(rd.memory.size(), 1u);
        EXPECT_EQ(rd.memory[0].type, c.type_name);
        EXPECT_EQ(rd.memory[0].form_factor, c.form_name);
    }
}

TEST(RootDataDecode, FieldsPastTheStructureReadAsAbsent) {
    // An SMBIOS 2.1 device ends at 0x15: no speed, strings past the bank,
    // rank, widths beyond, voltage.
    Device dv;
    dv.length = 0x15;
    dv.size = 0x0400;
    dv.speed = 1600;
    dv.locator = "A0";
    dv.bank = "B0";
    // The text still enters the string set as number 3, but the byte at 0x17 that would refer to
    // it does not exist. The decoder must not assign leftover strings by their position.
    dv.manufacturer = "Acme";
    dv.attributes = 1;
    dv.voltage = 1500;
    RootData rd = decoded(table({device(dv, 1)}));
    ASSERT_EQ(rd.memory.size(), 1u);
    const MemoryModule& m = rd.memory[0];
    EXPECT_EQ(m.size_bytes, 1ULL << 30);
    EXPECT_EQ(m.locator, "A0");
    EXPECT_EQ(m.bank, "B0");
    EXPECT_EQ(m.speed, "");
    EXPECT_EQ(m.manufacturer, "");
    EXPECT_EQ(m.rank, "");
    EXPECT_EQ(m.configured_speed, "");
    EXPECT_EQ(m.voltage_mv, 0);
}

TEST(RootDataDecode, EmptySlotKeepsItsPlace) {
    RootData rd = decoded(two_sockets_table());
    ASSERT_EQ(rd.memory.size(), 4u);
    EXPECT_EQ(rd.memory[1].size_bytes, 0u);
    // The empty slot keeps the texts that name its place, so a reader can tell which slot is free.
    EXPECT_EQ(rd.memory[1].locator, "CPU1_DIMM_A1");
    EXPECT_EQ(rd.memory[1].bank, "NODE 1");
    EXPECT_EQ(rd.memory[2].locator, "CPU1_DIMM_B1");
}

// Damaged tables: the walk keeps what lies before the damage and never
// reads past the end.
TEST(RootDataDecode, DamagedTables) {
    // The complete structure is 0x28 bytes of area, "A" with its NUL, and the NUL that closes the
    // set. The cases below cut or extend this text.
    const std::string dev = device({.size = 0x0400, .locator = "A"}, 1).bytes();
    std::string unterminated = device({.size = 0x0400, .locator = "A", .bank = "BANK-TAIL"}, 1).bytes();
    unterminated.resize(unterminated.size() - 2);  // neither the NUL of "BANK-TAIL" nor the set's end
    // The end marker comes first, so the automatic one is left out.
    std::string after_end = table({end_of_table(), device({.size = 0x0400}, 2)}, false);
    std::string no_strings_no_end = Smbios(17, 0x28, 1).w(0x0C, 0x0400).bytes();
    no_strings_no_end.resize(0x28);  // the table ends right after the formatted area

    // The explicit lengths keep the NULs inside the literals. A structure that declares fewer than
    // 4 bytes, or more than remain, ends the walk: 0x20 bytes of a 0x28 area give no module, and a
    // good device after a bad header is not searched for. Damage in the string set alone does not
    // cost the module, since its area is complete.
    struct Case {
        const char* name;
        std::string raw;
        size_t modules;
    } cases[] = {
        {"empty", "", 0},
        {"three bytes", std::string("\x11\x28\x00", 3), 0},
        {"length below 4", std::string("\x11\x03\x00\x00\x00\x00", 6) + dev, 0},
        {"length past the end", dev.substr(0, 0x20), 0},
        {"good, then length past the end", dev + dev.substr(0, 0x27), 1},
        {"good, then a zero length", dev + std::string(8, '\0'), 1},
        {"good, then fewer than 4 bytes", dev + std::string("\x11\x28", 2), 1},
        {"unterminated strings", unterminated, 1},
        {"structures after the end of table", after_end, 0},
        {"no string set at the end", no_strings_no_end, 1},
        {"single NUL at the end", dev.substr(0, dev.size() - 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.raw).memory.size(), c.modules);
    }

    RootData rd = decoded(unterminated);
    ASSERT_EQ(rd.memory.size(), 1u);
    EXPECT_EQ(rd.memory[0].bank, "BANK-TAIL");  // the last string is kept
}

TEST(RootDataDecode, StringNumbers) {
    Smbios s = device({.size = 0x0400, .locator = "First", .bank = "Second"}, 1);
    // The set has two strings, so 3 and 255 point past it, 0 means no string and 2 refers to the
    // bank's text a second time. These writes replace the zeros that device() stored for the empty
    // texts.
    s.b(0x17, 3).b(0x18, 255).b(0x19, 0).b(0x1A, 2);
    RootData rd = decoded(table({s}));
    ASSERT_EQ(rd.memory.size(), 1u);
    EXPECT_EQ(rd.memory[0].locator, "First");
    EXPECT_EQ(rd.memory[0].manufacturer, "");  // past the set
    EXPECT_EQ(rd.memory[0].serial, "");
    EXPECT_EQ(rd.memory[0].asset_tag, "");
    EXPECT_EQ(rd.memory[0].part_number, "Second");  // numbers may repeat
}

// ---- collection from the kernel's files ------------------------------------------------

struct Files {
    std::string table;  // "" = no table file
    // An empty text means the attribute file is not created, as with the table.
    std::string product_serial, product_uuid, board_serial, chassis_serial;
};

// Builds a file tree, makes it the root for the program's paths and runs the collection on it. The
// attribute directory exists even when none of its files do.
RootData collected(const Files& f) {
    testing_support::TempTree tree;
    tree.mkdir("sys/class/dmi/id");
    if (!f.table.empty()) tree.write("sys/firmware/dmi/tables/DMI", f.table);
    auto attr = [&](const char* name, const std::string& v) {
        if (!v.empty()) tree.write(std::string("sys/class/dmi/id/") + name, v);
    };
    attr("product_serial", f.product_serial);
    attr("product_uuid", f.product_uuid);
    attr("board_serial", f.board_serial);
    attr("chassis_serial", f.chassis_serial);
    // Declared after the tree, so it is destroyed first and the root never points to a directory
    // that has been removed.
    testing_support::ScopedRoot root(tree.path());
    RootData rd;
    // Leftovers from an earlier collection. They must be gone afterwards, which the error and
    // module count checks of the tests rely on.
    rd.error = "old";
    rd.memory.resize(3);
    rd.collect_as_root();
    return rd;
}

TEST(RootDataCollect, ReadsAttributesAndTable) {
    // The attributes carry a trailing newline or blanks, as text read from the kernel's files
    // does, and must arrive trimmed.
    RootData rd = collected({two_sockets_table(), "PS-1\n", " 4C4C4544-0031 \n", "BS-2\n", "CS-3\n"});
    EXPECT_TRUE(rd.available);
    EXPECT_EQ(rd.error, "");
    EXPECT_EQ(rd.product_serial, "PS-1");
    EXPECT_EQ(rd.product_uuid, "4C4C4544-0031");
    EXPECT_EQ(rd.board_serial, "BS-2");
    EXPECT_EQ(rd.chassis_serial, "CS-3");
    EXPECT_EQ(rd.memory.size(), 4u);  // replaced, not appended
    EXPECT_EQ(rd.num_slots, "8");
}

// Whether the record holds protected data is decided once, and the child's
// exit status (available after collecting) and the window's acceptance of
// the child's text always agree.
TEST(RootDataCollect, AvailableAgreesWithTheReader) {
    const std::string end_only = end_of_table().bytes();
    const std::string arrays_only = table({array({.cap_kib = 8388608, .devices = 2}, 1)});
    // A module, a product serial or a board serial makes the record available; a uuid, a chassis
    // serial or arrays alone do not. The error is independent of that and only says whether the
    // table could be read. The garbage table is readable, but its first length byte, 255, exceeds
    // the 64 bytes present, so it gives neither modules nor an error.
    struct Case {
        const char* name;
        Files files;
        bool available;
        const char* error;
    } cases[] = {
        {"modules, no serials", {two_sockets_table()}, true, ""},
        {"no table, product serial", {"", "PS"}, true, "SMBIOS table not readable"},
        {"no table, board serial", {"", "", "", "BS"}, true, "SMBIOS table not readable"},
        {"no table, only uuid and chassis", {"", "", "UUID", "", "CS"}, false, "SMBIOS table not readable"},
        {"nothing readable", {}, false, "SMBIOS table not readable"},
        {"only the end of table", {end_only}, false, ""},
        {"only the end of table, board serial", {end_only, "", "", "BS"}, true, ""},
        {"arrays without devices", {arrays_only, "", "UUID"}, false, ""},
        {"garbage table", {std::string(64, '\xFF')}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootData rd = collected(c.files);
        EXPECT_EQ(rd.available, c.available);
        EXPECT_EQ(rd.error, c.error);
        RootData window;
        // The reader derives availability again from the text, so both sides must apply the same
        // rule.
        EXPECT_EQ(window.parse(rd.serialize()), rd.available);
    }
}

// ---- the exchange text ---------------------------------------------------------------

RootData sample_record() {
    // The texts contain the bar, the backslash and the newline that the format itself uses. The
    // board serial starts with a literal backslash and p, which must not come back as a bar. The
    // flag for availability is not set, since it follows from the content when read.
    RootData rd;
    rd.error = "SMBIOS table not readable";
    rd.product_serial = "A|B\\C";
    rd.product_uuid = "line1\nline2";
    rd.board_serial = "\\p is not a bar";
    rd.chassis_serial = "ends with \\";
    rd.max_capacity = std::numeric_limits<uint64_t>::max();
    rd.num_slots = "4";
    // The initialiser depends on the order of the members in MemoryModule; texts put in the wrong
    // place would still compile.
    MemoryModule full{"DIMM|A", "BANK\\0", 17179869184ULL, "DDR4", "SODIMM", "3200 MT/s", "2933 MT/s",
                      "Maker\nLtd", "PN||", "SN\\n", "AT", "2", "64 bit", "72 bit", 1200};
    MemoryModule empty_slot;
    empty_slot.locator = "DIMM B";
    // The empty module between two full ones shows that a line without content neither vanishes
    // nor shifts its neighbours.
    rd.memory = {full, empty_slot, full};
    return rd;
}

void expect_same_record(const RootData& a, const RootData& b) {
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.product_serial, b.product_serial);
    EXPECT_EQ(a.product_uuid, b.product_uuid);
    EXPECT_EQ(a.board_serial, b.board_serial);
    EXPECT_EQ(a.chassis_serial, b.chassis_serial);
    EXPECT_EQ(a.max_capacity, b.max_capacity);
    EXPECT_EQ(a.num_slots, b.num_slots);
    // Fatal, because the loop indexes both lists. It leaves only this helper, not the calling
    // test.
    ASSERT_EQ(a.memory.size(), b.memory.size());
    for (size_t i = 0; i < a.memory.size(); ++i) {
        const MemoryModule &x = a.memory[i], &y = b.memory[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.locator, y.locator);
        EXPECT_EQ(x.bank, y.bank);
        EXPECT_EQ(x.size_bytes, y.size_bytes);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.form_factor, y.form_factor);
        EXPECT_EQ(x.speed, y.speed);
        EXPECT_EQ(x.configured_speed, y.configured_speed);
        EXPECT_EQ(x.manufacturer, y.manufacturer);
        EXPECT_EQ(x.part_number, y.part_number);
        EXPECT_EQ(x.serial, y.serial);
        EXPECT_EQ(x.asset_tag, y.asset_tag);
        EXPECT_EQ(x.rank, y.rank);
        EXPECT_EQ(x.data_width, y.data_width);
        EXPECT_EQ(x.total_width, y.total_width);
        EXPECT_EQ(x.voltage_mv, y.voltage_mv);
    }
}

TEST(RootDataText, Layout) {
    RootData rd;
    rd.error = "E|1";
    rd.product_serial = "A|B\\C";
    rd.max_capacity = 34359738368ULL;
    rd.num_slots = "2";
    MemoryModule m{"DIMM 0", "P0 CHANNEL A", 8589934592ULL, "DDR4", "SODIMM", "2400 MT/s", "2400 MT/s",
                   "Hynix", "HMAA1GS6CMR6N-UH", "00000000", "", "1", "64 bit", "64 bit", 1200};
    rd.memory = {m, MemoryModule{}};
    EXPECT_EQ(rd.serialize(),
              "V 1\n"
              "E E\\p1\n"
              "D product_serial|A\\pB\\\\C\n"
              "D product_uuid|\n"
              "D board_serial|\n"
              "D chassis_serial|\n"
              "A 34359738368|2\n"
              "M DIMM 0|P0 CHANNEL A|8589934592|DDR4|SODIMM|2400 MT/s|2400 MT/s|Hynix|HMAA1GS6CMR6N-UH|"
              "00000000||1|64 bit|64 bit|1200\n"
              "M ||0||||||||||||0\n");
    rd.error.clear();
    // Index 0 is the version line. With the error cleared, its line is left out completely, so the
    // first D line moves up to index 1.
    EXPECT_EQ(util::split(rd.serialize(), '\n')[1], "D product_serial|A\\pB\\\\C");  // no error line
}

TEST(RootDataText, RoundTripIsLossless) {
    RootData out = sample_record();
    // One MiB of text followed by all three special characters, to rule out a fixed line buffer or
    // an escape lost at the end.
    out.product_serial += std::string(1 << 20, 'x') + "|\\\n";  // a very long line
    RootData in;
    EXPECT_TRUE(in.parse(out.serialize()));
    EXPECT_TRUE(in.available);
    expect_same_record(out, in);

    // Every byte value survives, the separators and escapes included.
    RootData bytes;
    for (int c = 0; c < 256; ++c) bytes.board_serial += static_cast<char>(c);
    // Two backslashes, a p and a final backslash: a reader that replaced escapes in separate
    // passes could mistake parts of this for an escaped bar.
    bytes.board_serial += "\\\\p\\";
    RootData back;
    EXPECT_TRUE(back.parse(bytes.serialize()));
    EXPECT_EQ(back.board_serial, bytes.board_serial);
}

TEST(RootDataText, Reading) {
    // One field short of a complete module. The cases show that a line with 14 fields is ignored
    // and that fields after the fifteenth are dropped.
    const std::string fields14 = "M a|b|1|c|d|e|f|g|h|i|j|k|l|m";
    // A version line is required but may stand anywhere. The first character of a line is its tag
    // and the content starts at the third. Error and modules are cleared before reading, while
    // uuid, capacity and slots keep their old values unless a line sets them. 99999999999999999999
    // exceeds 64 bits and reads as 0.
    struct Case {
        const char* name;
        std::string text;
        bool available;
        size_t modules;
        std::string error, product_serial, product_uuid, board_serial;
        uint64_t max_capacity;
        std::string num_slots;
    } cases[] = {
        // Before each case: uuid "old-uuid", capacity 7, slots "3", an error and one module.
        {"empty text", "", false, 0, "", "", "old-uuid", "", 7, "3"},
        {"only V", "V\n", false, 0, "", "", "old-uuid", "", 7, "3"},
        {"no version line", "D board_serial|B\n", false, 0, "", "", "old-uuid", "B", 7, "3"},
        {"only a uuid", "V 1\nD product_uuid|U", false, 0, "", "", "U", "", 7, "3"},
        {"board serial, last line without LF", "V 1\nD board_serial|B", true, 0, "", "", "old-uuid", "B", 7, "3"},
        {"version line last", "D product_serial|P\nV 1\n", true, 0, "", "P", "old-uuid", "", 7, "3"},
        {"D line without bar", "V 1\nD product_serial\n", false, 0, "", "", "old-uuid", "", 7, "3"},
        {"D line with another key", "V 1\nD serial|X\nD Product_serial|X\n", false, 0, "", "", "old-uuid", "", 7, "3"},
        {"D line with extra fields", "V 1\nD product_serial|S|T\n", true, 0, "", "S", "old-uuid", "", 7, "3"},
        {"escaped key is not unescaped", "V 1\nD product\\pserial|S\n", false, 0, "", "", "old-uuid", "", 7, "3"},
        {"A without bar", "V 1\nA 123\n", false, 0, "", "", "old-uuid", "", 123, "3"},
        {"A with only a bar", "V 1\nA |\n", false, 0, "", "", "old-uuid", "", 0, ""},
        {"A not a number", "V 1\nA abc|2|9\n", false, 0, "", "", "old-uuid", "", 0, "2"},
        {"A out of range", "V 1\nA 99999999999999999999|2\n", false, 0, "", "", "old-uuid", "", 0, "2"},
        {"M with 14 fields", "V 1\n" + fields14 + "\n", false, 0, "", "", "old-uuid", "", 7, "3"},
        {"M with 16 fields", "V 1\n" + fields14 + "|n|o\n", true, 1, "", "", "old-uuid", "", 7, "3"},
        {"unknown escapes stay", "V 1\nE a\\qb\\", false, 0, "a\\qb\\", "", "old-uuid", "", 7, "3"},
        {"unknown tags and short lines", "X 1\n\n?\nV 1\nZ|||\nD board_serial|B\n", true, 0, "", "", "old-uuid", "B", 7,
         "3"},
        {"second character not tested", "V1\nDxboard_serial|B\n", true, 0, "", "", "old-uuid", "B", 7, "3"},
        {"CR LF lines keep the CR", "V 1\r\nD board_serial|B\r\n", true, 0, "", "", "old-uuid", "B\r", 7, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootData rd;
        rd.product_uuid = "old-uuid";
        rd.max_capacity = 7;
        rd.num_slots = "3";
        rd.error = "old error";
        rd.memory.resize(1);
        // Starts as true, so the cases expecting false show that parse() sets the flag itself and
        // does not leave it alone.
        rd.available = true;
        EXPECT_EQ(rd.parse(c.text), c.available);
        EXPECT_EQ(rd.available, c.available);
        EXPECT_EQ(rd.memory.size(), c.modules);
        EXPECT_EQ(rd.error, c.error);
        EXPECT_EQ(rd.product_serial, c.product_serial);
        EXPECT_EQ(rd.product_uuid, c.product_uuid);
        EXPECT_EQ(rd.board_serial, c.board_serial);
        EXPECT_EQ(rd.max_capacity, c.max_capacity);
        EXPECT_EQ(rd.num_slots, c.num_slots);
    }
}

TEST(RootDataText, ModuleFieldsInOrder) {
    RootData rd;
    // Each field has a different text, so two fields swapped in the reader cannot go unnoticed.
    ASSERT_TRUE(rd.parse("V 1\nM loc|bank|4096|type|form|speed|cspeed|maker|part|serial|asset|rank|dw|tw|1350\n"));
    ASSERT_EQ(rd.memory.size(), 1u);
    const MemoryModule& m = rd.memory[0];
    // The numbers are turned into text so that one loop can compare all fields in the order of the
    // line.
    const std::string got[] = {m.locator, m.bank, std::to_string(m.size_bytes), m.type, m.form_factor,
                               m.speed, m.configured_speed, m.manufacturer, m.part_number, m.serial,
                               m.asset_tag, m.rank, m.data_width, m.total_width, std::to_string(m.voltage_mv)};
    const std::string want[] = {"loc", "bank", "4096", "type", "form", "speed", "cspeed", "maker",
                                "part", "serial", "asset", "rank", "dw", "tw", "1350"};
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

// The voltage travels as millivolts: a formatted text ("1,20 V", the
// child's start-up separator) is no number and reads as not reported, as
// does one beyond the 16 bits of the table's field.
TEST(RootDataText, VoltageIsMillivolts) {
    // 65535 is the largest value that fits. 65536 must become 0 through a range check; "-5" must
    // not wrap around to a large positive number either.
    const std::pair<const char*, uint16_t> cases[] = {
        {"1200", 1200}, {"65535", 65535}, {"65536", 0}, {"1,20 V", 0}, {"", 0}, {"-5", 0},
    };
    for (const auto& [field, want] : cases) {
        RootData rd;
        // Fourteen bars put the tested text in the fifteenth field. The module alone makes the
        // record available, so parse() succeeds even when the voltage is unusable.
        ASSERT_TRUE(rd.parse("V 1\nM ||1||||||||||||" + std::string(field) + "\n")) << field;
        EXPECT_EQ(rd.memory.at(0).voltage_mv, want) << field;
    }
}

}  // namespace
