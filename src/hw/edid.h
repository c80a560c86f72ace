// Decoding of a monitor's EDID base block (128 bytes), as the kernel hands
// it over in a DRM connector's "edid" attribute.
#pragma once

#include <cstdint>
#include <string>

namespace hw {

struct Edid {
    bool valid = false;
    std::string manufacturer;
    uint16_t product_code = 0;
    uint32_t serial_number = 0;
    int week = 0;
    int year = 0;
    int version = 0;
    int revision = 0;
    bool digital = false;
    int width_cm = 0;
    int height_cm = 0;
    double gamma = 0.0;
    std::string monitor_name;
    std::string serial_text;
    int pref_width = 0;
    int pref_height = 0;
    double pref_refresh = 0.0;
};

// Any bytes in; a record with valid false unless size, header and checksum
// of the base block are right.
Edid parse_edid(const std::string& raw);

}  // namespace hw
