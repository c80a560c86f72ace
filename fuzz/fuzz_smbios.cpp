// Arbitrary bytes as an SMBIOS structure table. The decoder reads straight
// from the fuzzer's buffer, so any read past the table's end is caught.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_common.h"
#include "hw/root_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hw::RootData rd;
    hw::decode_smbios(std::string_view(reinterpret_cast<const char*>(data), size), rd);
    for (const auto& m : rd.memory) {
        // A rank is one of 1..15, a width never 0 or 0xFFFF bits.
        fuzz::require(m.rank.empty() || (m.rank.size() <= 2 && m.rank != "0"));
        fuzz::require(m.data_width != "0 bit" && m.data_width != "65535 bit");
    }
    rd.available = rd.has_protected_data();
    fuzz::check_round_trip(rd);
    return 0;
}
