// The window's geometry rules without a window: the minimum size a screen
// allows and whether a stored place still shows the window.
#include <gtest/gtest.h>

#include <vector>

#include "app_window.h"

namespace {

using window_geometry::min_size;

TEST(WindowMinimum, IsTheWorkAreaWhereThatIsSmaller) {
    // Each side is the smaller of the standard minimum and the work area less the frame, but at
    // least 1. For 1366x728 with a frame of 2 and 24, the width stays 1024 as 1364 is enough, and
    // the height becomes 728 - 24 = 704.
    const struct {
        const char* what;
        GdkRectangle work;
        int frame_w, frame_h;
        int want_w, want_h;
    } cases[] = {
        {"large screen", {0, 0, 1920, 1050}, 2, 24, 1024, 768},
        {"1366x768 with a 40 pixel panel and a title bar", {0, 0, 1366, 728}, 2, 24, 1024, 704},
        {"no frame known yet", {0, 0, 1366, 728}, 0, 0, 1024, 728},
        {"narrow screen", {0, 0, 800, 600}, 0, 0, 800, 600},
        {"exactly the minimum", {0, 0, 1024, 768}, 0, 0, 1024, 768},
        {"a frame larger than the work area", {0, 0, 10, 10}, 20, 20, 1, 1},
    };
    for (const auto& c : cases) {
        const window_geometry::Size s = min_size(c.work, c.frame_w, c.frame_h);
        EXPECT_EQ(s.width, c.want_w) << c.what;
        EXPECT_EQ(s.height, c.want_h) << c.what;
    }
}

TEST(WindowPlace, MostlyOnAMonitorOrNot) {
    const std::vector<GdkRectangle> one{{0, 0, 1920, 1080}};
    const std::vector<GdkRectangle> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // Half the window's area is enough: at x 1408, 1920 - 1408 = 512 of its 1024 columns show,
    // which just counts. best is the monitor with the largest share, even a small one such as
    // 100x35 pixels, and -1 when no monitor shows any of it.
    const struct {
        const char* what;
        GdkRectangle window;
        const std::vector<GdkRectangle>* monitors;
        bool mostly;
        int best;
    } cases[] = {
        {"inside", {300, 200, 1024, 768}, &one, true, 0},
        {"far outside, as from a larger setup", {5000, 3000, 1024, 768}, &one, false, -1},
        {"100x35 pixels on screen", {1820, 1045, 1024, 768}, &one, false, 0},
        {"just half on screen", {1408, 0, 1024, 768}, &one, true, 0},
        {"less than half", {1500, 700, 1024, 768}, &one, false, 0},
        {"across two monitors, mostly on the second", {1800, 100, 1024, 768}, &two, true, 1},
        {"on the second monitor", {2000, 100, 1024, 768}, &two, true, 1},
        {"negative place left of every monitor", {-2000, 0, 1024, 768}, &two, false, -1},
        {"no monitor at all", {0, 0, 1024, 768}, nullptr, false, -1},
    };
    const std::vector<GdkRectangle> none;
    for (const auto& c : cases) {
        // A null list in the table stands for a setup without monitors.
        const std::vector<GdkRectangle>& m = c.monitors ? *c.monitors : none;
        EXPECT_EQ(window_geometry::mostly_on(c.window, m), c.mostly) << c.what;
        EXPECT_EQ(window_geometry::best_monitor(c.window, m), c.best) << c.what;
        // The monitor holding most of the window decides alone.
        if (c.best >= 0)
            EXPECT_EQ(window_geometry::mostly_on(c.window, m[static_cast<std::size_t>(c.best)]), c.mostly) << c.what;
    }
}

// Half the spare room is added to the work area's own origin: (1920 - 1024) / 2 = 448 across and
// (1080 - 768) / 2 = 156 down. The second area starts at 1920, 30, which gives 1920 + 128 = 2048
// and 30 + 113 = 143.
TEST(WindowPlace, CentredInTheWorkArea) {
    const GdkPoint p = window_geometry::centred({0, 0, 1920, 1080}, 1024, 768);
    EXPECT_EQ(p.x, 448);
    EXPECT_EQ(p.y, 156);
    const GdkPoint q = window_geometry::centred({1920, 30, 1280, 994}, 1024, 768);
    EXPECT_EQ(q.x, 2048);
    EXPECT_EQ(q.y, 143);
}

}  // namespace
