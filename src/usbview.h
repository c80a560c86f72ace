// The drawn USB controller cards of the USB node: one card per host
// controller with its buses and the device tree below each root hub.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "hw/hardware.h"
#include "theme.h"

namespace usbview {

// The height draw() needs for these records; the width is not used.
double height_for(const std::vector<hw::UsbControllerVisual>& controllers, double width);
// Draws one card per controller at x 10 from y 10, width − 20 wide, 12 apart,
// and returns the height used. Cards and rows outside the clip are not drawn.
double draw(cairo_t* cr, double width, const std::vector<hw::UsbControllerVisual>& controllers, const Palette& p);
// What the cards show, for screen readers: per controller its name, vendor,
// identifier and device count, per bus its label, and each device with its
// port, the names of the hubs it hangs from, its class, vendor, generation
// and power.
std::string describe(const std::vector<hw::UsbControllerVisual>& controllers);

}  // namespace usbview
