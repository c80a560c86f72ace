// The plain rules of the window's geometry: how small it may become on a
// given screen and whether a stored place still shows it. app_window.cpp
// applies them to the window.
#pragma once

#include <gdk/gdk.h>

#include <vector>

namespace window_geometry {

// The smallest window the panes are laid out for.
inline constexpr int MIN_WIDTH = 1024;
inline constexpr int MIN_HEIGHT = 768;

struct Size {
    int width = 0;
    int height = 0;
};

// The minimum client size on a monitor whose work area is `work`, with the
// window manager's frame of `frame_w` by `frame_h` pixels around it:
// 1024 by 768, or what the work area leaves when that is less (at least 1).
Size min_size(const GdkRectangle& work, int frame_w, int frame_h);

// True when at least half of `window` lies on `monitor`.
bool mostly_on(const GdkRectangle& window, const GdkRectangle& monitor);
// True when at least half of `window` lies on one of `monitors`.
bool mostly_on(const GdkRectangle& window, const std::vector<GdkRectangle>& monitors);

// The index of the monitor that holds the largest part of `window`; -1 when
// it lies on none.
int best_monitor(const GdkRectangle& window, const std::vector<GdkRectangle>& monitors);

// The top-left corner that centres a window of `width` by `height` in `work`.
GdkPoint centred(const GdkRectangle& work, int width, int height);

}  // namespace window_geometry
