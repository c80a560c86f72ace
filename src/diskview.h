// The drawn disk cards of the storage nodes: one card per disk with its
// path, model, size, a bar of its partitions with their use, a legend and
// the live read and write rates.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "diskrates.h"
#include "hw/hardware.h"
#include "theme.h"

namespace diskview {

// The height the cards need; the width is not used.
double height_for(const std::vector<hw::DiskVisual>& disks, double width);
// Draws one card per disk at x 10 from y 10, width − 20 wide, 12 apart, and
// returns the height used. Cards outside the clip are not drawn.
double draw(cairo_t* cr, double width, const std::vector<hw::DiskVisual>& disks, const Palette& p,
            const DiskRates& rates);
// What the cards show, for screen readers: per disk its path, model, kind,
// bus and size, each partition with its size, file system, mount point and
// use, and the rates.
std::string describe(const std::vector<hw::DiskVisual>& disks, const DiskRates& rates);

}  // namespace diskview
