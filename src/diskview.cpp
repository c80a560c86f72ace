#include "diskview.h"

namespace diskview {

double height_for(const std::vector<hw::DiskVisual>& disks, double) { return disks.empty() ? 20 : 20; }
double draw(cairo_t*, double, const std::vector<hw::DiskVisual>&, const Palette&, const DiskRates&) { return 8; }

}  // namespace diskview
