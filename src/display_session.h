// The desktop's display session as the toolkit reports it: backend, display
// name and one section per monitor.
#pragma once

#include "hw/hardware.h"

namespace hw {

// Fills `session` from the default display; leaves it empty without one.
void fill_display_session(Node& session);

}  // namespace hw
