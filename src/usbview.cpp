#include "usbview.h"

namespace usbview {

double height_for(const std::vector<hw::UsbControllerVisual>& c, double) { return c.empty() ? 20 : 20; }
double draw(cairo_t*, double, const std::vector<hw::UsbControllerVisual>&, const Palette&) { return 8; }

}  // namespace usbview
