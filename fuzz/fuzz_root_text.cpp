// Arbitrary text handed to the reader of the root exchange text, as if a
// child had printed it. Whatever was read must survive its own text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "hw/root_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hw::RootData rd;
    const bool accepted = rd.parse(std::string(reinterpret_cast<const char*>(data), size));
    fuzz::require(accepted == rd.available);
    fuzz::require(!accepted || rd.has_protected_data());
    fuzz::check_round_trip(rd);
    return 0;
}
