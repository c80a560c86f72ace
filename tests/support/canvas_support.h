// Image surfaces for the tests of drawn views: a canvas to draw on, its
// pixels, the colour a fill should give, and comparing two drawings.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include <string>

#include "theme.h"

namespace testing_support {

// An opaque image filled with one colour.
struct Canvas {
    cairo_surface_t* s;
    cairo_t* cr;
    int w, h;
    Canvas(int width, int height, const std::string& fill);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // The pixel's channels, 0..255.
    Rgb at(int x, int y);
    // The source colour, as the views set it.
    void set(const std::string& hex, double alpha);
    // Text as the views draw it, in `hex` at `alpha`; `right` ends it there.
    void put(const std::string& s, double x, double y, double size, bool bold, const std::string& hex,
             double alpha = 1);
    void put_right(const std::string& s, double right, double y, double size, bool bold, const std::string& hex,
                   double alpha = 1);
    double width_of(const std::string& s, double size, bool bold);
};

// `fg` at `alpha` over `bg` (channels 0..255).
Rgb over(const std::string& fg, double alpha, const Rgb& bg);
Rgb solid(const std::string& hex);
// Every channel within `tol` of the wanted one.
::testing::AssertionResult near(const Rgb& got, const Rgb& want, double tol = 3);
// The largest channel difference between two canvases inside x0..x1 × y0..y1.
double region_diff(Canvas& a, Canvas& b, int x0, int y0, int x1, int y1);

}  // namespace testing_support
