// Checks shared by the fuzz targets: a record must come back unchanged from
// its own exchange text, and the reader must accept the text exactly when
// the record holds protected data.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hw/root_data.h"

namespace fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

// A folder of the target's own for the files it writes, on tmpfs where
// there is one (a save flushes the file and its folder, which on a disk
// costs most of each run), removed when the run ends.
inline std::string work_folder(const char* what) {
    static std::string made;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string dir = std::string(base) + "/kestrova-fuzz-" + what + "-XXXXXX";
        if (!mkdtemp(dir.data())) continue;
        made = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return made;
    }
    std::abort();
}

inline bool same_module(const hw::MemoryModule& a, const hw::MemoryModule& b) {
    return a.locator == b.locator && a.bank == b.bank && a.size_bytes == b.size_bytes && a.type == b.type &&
           a.form_factor == b.form_factor && a.speed == b.speed && a.configured_speed == b.configured_speed &&
           a.manufacturer == b.manufacturer && a.part_number == b.part_number && a.serial == b.serial &&
           a.asset_tag == b.asset_tag && a.rank == b.rank && a.data_width == b.data_width &&
           a.total_width == b.total_width && a.voltage_mv == b.voltage_mv;
}

inline void check_round_trip(const hw::RootData& rd) {
    const std::string text = rd.serialize();
    hw::RootData back;
    const bool accepted = back.parse(text);
    require(accepted == rd.has_protected_data());
    require(back.error == rd.error && back.product_serial == rd.product_serial &&
            back.product_uuid == rd.product_uuid && back.board_serial == rd.board_serial &&
            back.chassis_serial == rd.chassis_serial && back.max_capacity == rd.max_capacity &&
            back.num_slots == rd.num_slots && back.memory.size() == rd.memory.size());
    for (size_t i = 0; i < rd.memory.size(); ++i) require(same_module(back.memory[i], rd.memory[i]));
    require(back.serialize() == text);
}

}  // namespace fuzz
