/*
 * Draws on in-memory cairo images through the viewdraw helpers and turns the pixels into numbers a
 * test can compare. Canvas::at and over both give channels in 0..255, so a pixel read back can go
 * straight into near beside a computed colour.
 */
#include "canvas_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "viewdraw.h"

namespace testing_support {

// The opaque fill gives every pixel full alpha, so ordinary blending on top keeps the
// premultiplied channels equal to the visible colour.
Canvas::Canvas(int width, int height, const std::string& fill) : w(width), h(height) {
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr = cairo_create(s);
    set(fill, 1);
    cairo_paint(cr);
}

Canvas::~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

Rgb Canvas::at(int x, int y) {
    // Cairo may hold drawing back; the flush completes it before the memory is read directly.
    cairo_surface_flush(s);
    // The stride counts bytes, so it is applied before the cast to 32-bit pixels; x and y must lie
    // inside the canvas.
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    const uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
    return {double((px >> 16) & 255), double((px >> 8) & 255), double(px & 255)};
}

void Canvas::set(const std::string& hex, double alpha) { viewdraw::set_hex(cr, hex, alpha); }

void Canvas::put(const std::string& text, double x, double y, double size, bool bold, const std::string& hex,
                 double alpha) {
    set(hex, alpha);
    viewdraw::text(cr, x, y, text, size, bold);
}

void Canvas::put_right(const std::string& text, double right, double y, double size, bool bold,
                       const std::string& hex, double alpha) {
    // With right = 100 and an advance of 30, the text starts at x = 70.
    put(text, right - width_of(text, size, bold), y, size, bold, hex, alpha);
}

double Canvas::width_of(const std::string& text, double size, bool bold) {
    return viewdraw::text_width(cr, text, size, bold);
}

Rgb over(const std::string& fg, double alpha, const Rgb& bg) {
    Rgb f{};
    hex_to_rgb(fg, f);
    // White at alpha 0.5 over a channel of 100 gives 127.5 + 50 = 177.5.
    return {f.r * 255 * alpha + bg.r * (1 - alpha), f.g * 255 * alpha + bg.g * (1 - alpha),
            f.b * 255 * alpha + bg.b * (1 - alpha)};
}

Rgb solid(const std::string& hex) { return over(hex, 1, {0, 0, 0}); }

::testing::AssertionResult near(const Rgb& got, const Rgb& want, double tol) {
    if (std::fabs(got.r - want.r) <= tol && std::fabs(got.g - want.g) <= tol && std::fabs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    char buf[160];
    std::snprintf(buf, sizeof buf, "got (%.0f, %.0f, %.0f), want (%.0f, %.0f, %.0f)", got.r, got.g, got.b, want.r,
                  want.g, want.b);
    return ::testing::AssertionFailure() << buf;
}

double region_diff(Canvas& a, Canvas& b, int x0, int y0, int x1, int y1) {
    double worst = 0;
    // x1 and y1 are exclusive; an empty region gives 0.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = a.at(x, y), q = b.at(x, y);
            worst = std::max({worst, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
        }
    return worst;
}

}  // namespace testing_support
