// The pictures the details pane shows, greyed and crossed out, where a Snap
// without its hardware-observe permission would show empty sensor graphs or
// no disk cards: 336 x 130 RGB PNGs drawn by scripts/make_previews.c (rerun
// it to change them), one for each palette.
#pragma once

#include <cstddef>

namespace preview_data {
extern const unsigned char SENSORS_LIGHT[];
extern const std::size_t SENSORS_LIGHT_LEN;
extern const unsigned char SENSORS_DARK[];
extern const std::size_t SENSORS_DARK_LEN;
extern const unsigned char DISKS_LIGHT[];
extern const std::size_t DISKS_LIGHT_LEN;
extern const unsigned char DISKS_DARK[];
extern const std::size_t DISKS_DARK_LEN;
}  // namespace preview_data
