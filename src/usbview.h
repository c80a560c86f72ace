// The drawn USB controller cards of the USB node.
#pragma once

#include <cairo.h>

#include <vector>

#include "hw/hardware.h"
#include "theme.h"

namespace usbview {

double height_for(const std::vector<hw::UsbControllerVisual>& controllers, double width);
double draw(cairo_t* cr, double width, const std::vector<hw::UsbControllerVisual>& controllers, const Palette& p);

}  // namespace usbview
