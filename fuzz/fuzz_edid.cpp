// Arbitrary bytes as a connector's EDID attribute.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "hw/edid.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const hw::Edid e = hw::parse_edid(std::string(reinterpret_cast<const char*>(data), size));
    fuzz::require(e.valid || (e.manufacturer.empty() && e.monitor_name.empty() && e.pref_width == 0));
    fuzz::require(!e.valid || size >= 128);
    fuzz::require(util::valid_utf8(e.monitor_name) == e.monitor_name);
    fuzz::require(util::valid_utf8(e.serial_text) == e.serial_text);
    // A text may go on over all four descriptors: 4 x 13 bytes, each byte
    // at most the three of U+FFFD.
    fuzz::require(e.monitor_name.size() <= 4 * 13 * 3 && e.serial_text.size() <= 4 * 13 * 3);
    fuzz::require(e.pref_refresh >= 0);
    return 0;
}
