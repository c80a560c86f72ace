// The values only root may read: four DMI attributes and the SMBIOS memory
// array (type 16) with its memory devices (type 17).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

struct MemoryModule {
    std::string locator;
    std::string bank;
    uint64_t size_bytes = 0;
    std::string type;
    std::string form_factor;
    std::string speed;
    std::string configured_speed;
    std::string manufacturer;
    std::string part_number;
    std::string serial;
    std::string asset_tag;
    std::string rank;
    std::string data_width;
    std::string total_width;
    // Configured voltage in millivolts, 0 when not reported. A number, not
    // a text: the privileged child runs without the user's language, so the
    // reader formats it with the decimal separator in force there.
    uint16_t voltage_mv = 0;
};

struct RootData {
    bool available = false;
    std::string error;
    std::vector<MemoryModule> memory;
    std::string product_serial;
    std::string product_uuid;
    std::string board_serial;
    std::string chassis_serial;
    uint64_t max_capacity = 0;
    std::string num_slots;

    static RootData& instance();

    // Reads the protected files (meant to run as root) into this record.
    void collect_as_root();

    // The exchange text the privileged child prints, and its reader.
    std::string serialize() const;
    bool parse(const std::string& text);

    // The one rule for "this record holds protected data": a memory device,
    // a product serial number or a board serial number. collect_as_root and
    // parse both set `available` from it, so the child's exit status and the
    // window's acceptance of its text always agree.
    bool has_protected_data() const;
};

// Decodes a raw SMBIOS structure table (the bytes of
// /sys/firmware/dmi/tables/DMI) into `rd`: `memory` becomes the table's
// memory devices in table order, and the memory arrays used as system memory
// set `max_capacity` and `num_slots` (added up over all such arrays; left
// alone when none reports them). Nothing else in `rd` changes.
void decode_smbios(std::string_view table, RootData& rd);

}  // namespace hw
