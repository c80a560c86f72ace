// The live views' text helper on image surfaces: shortening to a width,
// repairing invalid UTF-8, and measurements that follow the target's font
// options although shaped layouts are kept between draws.
#include <gtest/gtest.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "util.h"
#include "viewdraw.h"

namespace {

const std::string ELL = "\xE2\x80\xA6";

struct Surface {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* cr = cairo_create(s);
    ~Surface() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
};

// The advance of `s` from a layout made just now for this context.
double fresh_width(cairo_t* cr, const std::string& s, double size) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("sans-serif");
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    pango_font_description_free(d);
    g_object_unref(layout);
    return logical.width / static_cast<double>(PANGO_SCALE);
}

}  // namespace

TEST(ViewDraw, ElideToAWidth) {
    Surface sf;
    cairo_t* cr = sf.cr;
    const std::string text = "Samsung SSD 990 PRO 2TB \xE5\x87\xA6\xE7\x90\x86";  // ends in two 3-byte characters
    const double whole = viewdraw::text_width(cr, text, 11, false);
    EXPECT_EQ(viewdraw::elide(cr, text, 11, false, whole), text) << "fits exactly";
    EXPECT_EQ(viewdraw::elide(cr, text, 11, false, 0), "");
    EXPECT_EQ(viewdraw::elide(cr, text, 11, false, viewdraw::text_width(cr, ELL, 11, false) - 0.01), "")
        << "not even the ellipsis fits";
    for (double w : {whole - 1, whole / 2, 30.0}) {
        SCOPED_TRACE(w);
        const std::string cut = viewdraw::elide(cr, text, 11, false, w);
        ASSERT_TRUE(util::ends_with(cut, ELL));
        const std::string kept = cut.substr(0, cut.size() - ELL.size());
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(util::starts_with(text, kept));
        EXPECT_TRUE(g_utf8_validate(cut.c_str(), -1, nullptr)) << "cut inside a character";
        EXPECT_LE(viewdraw::text_width(cr, cut, 11, false), w);
        // The longest prefix that fits: one character more would not.
        const char* next = g_utf8_next_char(text.c_str() + kept.size());
        EXPECT_GT(viewdraw::text_width(cr, text.substr(0, next - text.c_str()) + ELL, 11, false), w);
    }
    // A system text with a broken byte comes back repaired, cut or not.
    const std::string bad = "eth\xFF" "0";
    EXPECT_EQ(viewdraw::elide(cr, bad, 11, false, 1000), util::valid_utf8(bad));
    EXPECT_TRUE(g_utf8_validate(viewdraw::elide(cr, bad + bad + bad, 11, false, 30).c_str(), -1, nullptr));
}

// An invalid byte would put cairo into an error state and blank everything
// drawn after it: the text is drawn repaired.
TEST(ViewDraw, InvalidTextIsDrawnRepaired) {
    Surface sf;
    cairo_set_source_rgb(sf.cr, 0, 0, 0);
    const std::string bad = "Core\xC3 0";
    const double advance = viewdraw::text(sf.cr, 4, 20, bad, 12, true);
    EXPECT_EQ(cairo_status(sf.cr), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(advance, 0);
    EXPECT_DOUBLE_EQ(advance, viewdraw::text_width(sf.cr, util::valid_utf8(bad), 12, true));
    EXPECT_DOUBLE_EQ(viewdraw::text(sf.cr, 4, 20, "", 12, true), 0.0);
}

// The same text measured at another scale (the positions are rounded in
// device pixels) or under other font options gives what a layout made for
// that context gives, back and forth.
TEST(ViewDraw, KeptLayoutsFollowTheTarget) {
    Surface sf;
    const std::string s = "RX 1.50 KiB/s  TX 3.00 MiB/s";
    cairo_font_options_t* o = cairo_font_options_create();
    double first = -1;
    bool differ = false;
    for (int round = 0; round < 2; ++round)
        for (double scale : {1.0, 1.37, 2.5})
            for (cairo_hint_metrics_t m : {CAIRO_HINT_METRICS_ON, CAIRO_HINT_METRICS_OFF}) {
                SCOPED_TRACE(std::to_string(scale) + (m == CAIRO_HINT_METRICS_ON ? " hinted" : " unhinted"));
                cairo_identity_matrix(sf.cr);
                cairo_scale(sf.cr, scale, scale);
                cairo_font_options_set_hint_metrics(o, m);
                cairo_set_font_options(sf.cr, o);
                const double want = fresh_width(sf.cr, s, 10.5);
                EXPECT_DOUBLE_EQ(viewdraw::text_width(sf.cr, s, 10.5, false), want);
                if (first < 0) first = want;
                differ = differ || want != first;
            }
    cairo_font_options_destroy(o);
    EXPECT_TRUE(differ) << "no context here changes the advance: the check above shows nothing";
}
