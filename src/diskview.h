// The drawn disk cards of the storage nodes.
#pragma once

#include <cairo.h>

#include <vector>

#include "diskrates.h"
#include "hw/hardware.h"
#include "theme.h"

namespace diskview {

double height_for(const std::vector<hw::DiskVisual>& disks, double width);
double draw(cairo_t* cr, double width, const std::vector<hw::DiskVisual>& disks, const Palette& p,
            const DiskRates& rates);

}  // namespace diskview
