// The monitor bar's drawing on image surfaces: the processor panel's bar
// and heat-grid layouts, the title fitting, the gauges' colours at known
// pixels, and the logo panel's layers and pulses.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <string>
#include <vector>

#include "icon_data.h"
#include "monitor_draw.h"
#include "test_support.h"
#include "theme.h"
#include "util.h"
#include "viewdraw.h"

using namespace testing_support;

namespace {

struct Pixel {
    double r, g, b, a;  // not premultiplied
};

// An image surface with a context, read back pixel by pixel.
class Canvas {
public:
    Canvas(int w, int h) : m_w(w), m_h(h) {
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        m_cr = cairo_create(m_surface);
    }
    ~Canvas() {
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    cairo_t* cr() const { return m_cr; }
    int w() const { return m_w; }
    int h() const { return m_h; }
    Pixel at(int x, int y) const {
        cairo_surface_flush(m_surface);
        const unsigned char* data = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        const uint32_t v = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        const double a = ((v >> 24) & 0xFF) / 255.0;
        if (a == 0) return {0, 0, 0, 0};
        return {((v >> 16) & 0xFF) / 255.0 / a, ((v >> 8) & 0xFF) / 255.0 / a, (v & 0xFF) / 255.0 / a, a};
    }
    // How many pixels in the rectangle are clearly painted (more than the
    // faint panel background).
    int inked(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y).a > 0.3;
        return n;
    }
    // Mean colour of every painted pixel in the rectangle, weighted by alpha.
    Pixel mean(int x0, int y0, int x1, int y1) const {
        Pixel m{0, 0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Pixel p = at(x, y);
                m.r += p.r * p.a, m.g += p.g * p.a, m.b += p.b * p.a, m.a += p.a;
            }
        if (m.a > 0) m.r /= m.a, m.g /= m.a, m.b /= m.a;
        return m;
    }

private:
    int m_w, m_h;
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

void expect_colour(const Pixel& p, viewdraw::Ramp c, double tol = 0.02) {
    EXPECT_NEAR(p.r, c.r, tol);
    EXPECT_NEAR(p.g, c.g, tol);
    EXPECT_NEAR(p.b, c.b, tol);
}

const viewdraw::Ramp GREEN = viewdraw::load_color(0), RED = viewdraw::load_color(1);

// n processors with loads, each its own core, `packages` packages of equal size.
MonitorValues processors(size_t n, double load, int packages = 1, int threads_per_core = 1) {
    MonitorValues v;
    v.core_loads.assign(n, load);
    for (size_t i = 0; i < n; ++i) {
        v.core_of_cpu.push_back(static_cast<int>(i / threads_per_core));
        v.socket_of_cpu.push_back(static_cast<int>(i * packages / n));
        v.draw_order.push_back(i);
    }
    v.cores_physical = static_cast<int>(n / threads_per_core);
    v.cpus_present = static_cast<int>(n);
    v.sockets = packages;
    return v;
}

}  // namespace

// ---- processor panel ----------------------------------------------------------------------

TEST(MonitorCpuPanel, BarsOrHeatGrid) {
    struct Case {
        const char* what;
        MonitorValues v;
        double w;
        bool grid;
        int rows;
        double bar_w, row_h;
        size_t columns, grid_rows;
    } cases[] = {
        // Thread gap 1 inside each core, core gap 4 between cores.
        {"16 threads on 8 cores", processors(16, 0, 1, 2), 240, false, 1, (224.0 - 36) / 16, 74, 0, 0},
        {"16 processors in two packages: one package gap of 12", processors(16, 0, 2), 240, false, 1,
         (224.0 - 14 * 4 - 12) / 16, 74, 0, 0},
        // One row would give bars of 1.25 px; two rows of 64 give 3.01 px.
        {"128 processors", processors(128, 0), 240, false, 2, (224.0 - 63 * 0.5) / 64, 35.5, 0, 0},
        // 16 rows of 64 pass the width test, but rows of 1.8 px are too low.
        {"1024 processors", processors(1024, 0), 240, true, 16, 0, 0, 56, 19},
        {"a wide window fits 128 in one row", processors(128, 0), 1000, false, 1, (984.0 - 127 * 2) / 128, 74,
         0, 0},
        {"one processor", processors(1, 0), 240, false, 1, 224, 74, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const monitor_draw::CpuLayout l = monitor_draw::cpu_layout(c.v, c.w, 104);
        EXPECT_EQ(l.grid, c.grid);
        EXPECT_EQ(l.rows, c.rows);
        if (!c.grid) {
            EXPECT_DOUBLE_EQ(l.bar_w, c.bar_w);
            EXPECT_DOUBLE_EQ(l.row_h, c.row_h);
        } else {
            EXPECT_EQ(l.columns, c.columns);
            EXPECT_EQ(l.grid_rows, c.grid_rows);
            EXPECT_DOUBLE_EQ(l.cell_w, 224.0 / c.columns);
            EXPECT_DOUBLE_EQ(l.cell_h, 74.0 / c.grid_rows);
        }
    }
}

TEST(MonitorCpuPanel, GapsFollowTheTopology) {
    // A processor without topology (socket and core -1) never gets the
    // package gap; with the draw order incomplete the numbers decide.
    MonitorValues v = processors(2, 0, 2);
    v.socket_of_cpu[1] = v.core_of_cpu[1] = -1;
    v.draw_order = {0};
    EXPECT_DOUBLE_EQ(monitor_draw::cpu_layout(v, 240, 104).bar_w, (224.0 - 1) / 2);
    v.socket_of_cpu[1] = 1;
    v.core_of_cpu[1] = 1;
    EXPECT_DOUBLE_EQ(monitor_draw::cpu_layout(v, 240, 104).bar_w, (224.0 - 12) / 2);
}

TEST(MonitorCpuPanel, ProcessorsWithoutAReadingDrawAsIdle) {
    // A container's /proc/stat numbers its processors 0..2 while sysfs
    // shows cpu1..cpu3: the draw order names processor 3, which has no load.
    MonitorValues v;
    v.core_loads = {100, 100, 100, 100};
    v.core_loads.pop_back();  // the slot past the end still holds 100
    v.core_of_cpu = {-1, 0, 1, 2};
    v.socket_of_cpu = {-1, 0, 0, 0};
    v.draw_order = {1, 2, 3};
    v.cores_physical = v.cpus_present = 3;
    v.sockets = 1;
    for (bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "heat grid" : "bars");
        const int h = grid ? 36 : 104;  // a field 6 px high takes the heat grid
        Canvas c(240, h);
        monitor_draw::draw_cpu(c.cr(), v, Palette::light(), 240, h);
        ASSERT_EQ(monitor_draw::cpu_layout(v, 240, h).grid, grid);
        if (!grid) {
            // Bars of 72 px 4 apart: processors 1 and 2 full, 3 idle.
            expect_colour(c.at(120, 40), RED);
            EXPECT_LT(c.at(200, 40).a, 0.3) << "processor 3 has no reading";
            expect_colour(c.at(200, 95), GREEN);
        } else {
            // Three cells of 74.7 × 6 px from y 22.
            expect_colour(c.at(120, 25), RED);
            EXPECT_LT(c.at(200, 25).a, 0.35) << "processor 3 has no reading";
        }
    }
}

TEST(MonitorCpuPanel, BarsAndGridCellsInTheLoadColour) {
    const Palette p = Palette::light();
    {
        SCOPED_TRACE("bars");
        MonitorValues v = processors(2, 0);
        v.core_loads[1] = 100;
        v.core_loads[0] = -5;  // drawn as 0 %: a 1-pixel fill at the bottom
        Canvas c(240, 104);
        monitor_draw::draw_cpu(c.cr(), v, p, 240, 104);
        // Bar 1 spans x 8 .. 118, bar 2 from 122 (core gap 4); bottom at 96.
        expect_colour(c.at(200, 30), RED);
        expect_colour(c.at(60, 95), GREEN);
        EXPECT_LT(c.at(60, 60).a, 0.3) << "only the track above a bar at 0 %";
    }
    {
        SCOPED_TRACE("heat grid");
        MonitorValues v = processors(1024, 100);
        v.core_loads[1] = 0;
        Canvas c(240, 104);
        monitor_draw::draw_cpu(c.cr(), v, p, 240, 104);
        expect_colour(c.at(10, 24), RED);                // cell 0: 100 %, opaque
        EXPECT_NEAR(c.at(10, 24).a, 1.0, 0.02);
        const Pixel idle = c.at(14, 24);                  // cell 1: 0 %, faint
        EXPECT_LT(idle.a, 0.35);
        EXPECT_GT(idle.g, idle.r);
    }
}

TEST(MonitorCpuPanel, LoadLineClampedToTheField) {
    MonitorValues v = processors(1, 0);
    v.cpu_history = {150, 150, 150};
    Palette p = Palette::light();
    p.load_high = "#0000FF";
    Canvas c(240, 104);
    monitor_draw::draw_cpu(c.cr(), v, p, 240, 104);
    // 150 % is drawn at 100 %: the top of the field, y = 22.
    const Pixel line = c.at(228, 22);
    EXPECT_GT(line.b, 0.8);
    EXPECT_LT(line.r, 0.2);
    // A palette colour that does not parse falls back to the fixed red.
    p.load_high = "not a colour";
    Canvas d(240, 104);
    monitor_draw::draw_cpu(d.cr(), v, p, 240, 104);
    EXPECT_NEAR(d.at(228, 22).r, 0.90, 0.08);
    EXPECT_LT(d.at(228, 22).g, 0.4);
}

TEST(MonitorCpuPanel, InvalidModelNameLeavesTheFramePainted) {
    // An invalid byte would put cairo into an error state and blank what
    // follows; the bars after the title must still be there.
    MonitorValues v = processors(4, 100);
    v.cpu_name = "Xeon\xFF\xFE Gold";
    Canvas c(240, 104);
    monitor_draw::draw_cpu(c.cr(), v, Palette::dark_(), 240, 104);
    EXPECT_EQ(cairo_status(c.cr()), CAIRO_STATUS_SUCCESS);
    expect_colour(c.at(12, 90), RED);
    EXPECT_GT(c.inked(180, 2, 232, 18), 20) << "the load text is drawn";
}

TEST(MonitorCpuPanel, TitleFitsItsWidth) {
    Canvas c(10, 10);
    const std::string ell = "\xE2\x80\xA6";
    const std::string kanji = "\xE5\x87\xA6\xE7\x90\x86";  // two 3-byte characters
    std::string long_cjk = "CPU load   ";
    for (int i = 0; i < 20; ++i) long_cjk += kanji;
    const std::string ascii = "CPU load   8C/16T   AMD Ryzen 7 7840U w/ Radeon 780M Graphics";
    const double full = viewdraw::text_width(c.cr(), ascii + ell, 11, true);

    EXPECT_EQ(monitor_draw::fit_title(c.cr(), ascii, full), ascii) << "fits with room for the ellipsis";
    for (const std::string& title : {ascii, long_cjk}) {
        for (double width : {120.0, 160.0, 240.0}) {
            SCOPED_TRACE(title + " in " + std::to_string(width));
            const std::string cut = monitor_draw::fit_title(c.cr(), title, width);
            ASSERT_TRUE(util::ends_with(cut, ell));
            const std::string kept = cut.substr(0, cut.size() - ell.size());
            EXPECT_TRUE(util::starts_with(title, kept));
            EXPECT_TRUE(g_utf8_validate(cut.c_str(), -1, nullptr)) << "cut inside a character";
            EXPECT_LE(viewdraw::text_width(c.cr(), cut, 11, true), width);
            // The longest prefix that fits: one more character would not.
            const char* next = g_utf8_next_char(title.c_str() + kept.size());
            const std::string longer = title.substr(0, next - title.c_str()) + ell;
            EXPECT_GT(viewdraw::text_width(c.cr(), longer, 11, true), width);
        }
    }
    // Cutting stops at 11 bytes even when that is still too wide.
    EXPECT_EQ(monitor_draw::fit_title(c.cr(), ascii, 5), ascii.substr(0, 11) + ell);
    EXPECT_EQ(monitor_draw::fit_title(c.cr(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + ell)
        << "10 bytes: the floor lands on a character boundary";
}

TEST(MonitorCpuPanel, TitleTexts) {
    EnglishNumbers en;
    struct Case {
        int sockets, cores, present;
        size_t loads;
        const char* name;
        std::string title;
    } cases[] = {
        {1, 8, 16, 16, "Ryzen", "CPU load   8C/16T   Ryzen"},
        {2, 64, 128, 128, "", "CPU load   2 Sockets   64C/128T"},
        {0, 0, 0, 4, "", "CPU load   4T"},
        {0, 0, 0, 0, "", "CPU load"},
        {1, 1000, 2000, 2000, "", "CPU load   1,000C/2,000T"},
    };
    for (const Case& c : cases) {
        MonitorValues v;
        v.sockets = c.sockets, v.cores_physical = c.cores, v.cpus_present = c.present;
        v.core_loads.assign(c.loads, 0);
        v.cpu_name = c.name;
        EXPECT_EQ(monitor_draw::cpu_title(v), c.title);
    }
}

// ---- temperature and memory --------------------------------------------------------------------

TEST(MonitorTempPanel, ValueLabelAndGraph) {
    EnglishNumbers en;
    MonitorValues v;
    EXPECT_EQ(monitor_draw::temp_text(v), "no sensor");
    v.temp_now = 45;
    v.temp_history.assign(30, 45.0);
    EXPECT_EQ(monitor_draw::temp_text(v), "45.0 \xC2\xB0""C");
    Canvas c(132, 104);
    monitor_draw::draw_temp(c.cr(), v, Palette::light(), 132, 104);
    // A constant history is a flat line in the middle of its band (88).
    const viewdraw::Ramp heat = viewdraw::load_color((45.0 - 30) / 65);
    const Pixel line = c.at(120, 88);
    expect_colour(line, heat, 0.05);
    EXPECT_LT(c.at(120, 82).a, 0.2);
    EXPECT_LT(c.at(120, 94).a, 0.2);

    v.temp_now = 120;  // above 95 °C: red
    Canvas hot(132, 104);
    monitor_draw::draw_temp(hot.cr(), v, Palette::light(), 132, 104);
    const Pixel value = hot.mean(8, 28, 100, 46);
    EXPECT_GT(value.r, value.g);
}

TEST(MonitorRamPanel, FillMarksAndTexts) {
    const Palette p = Palette::light();
    MonitorValues v;
    v.ram_now = 0.5;  // a fill of 0.37 px is not drawn
    Canvas low(96, 104);
    monitor_draw::draw_ram(low.cr(), v, p, 96, 104);
    const Pixel trough = low.at(19, 94);
    EXPECT_LT(trough.a, 0.25) << "trough only";
    const Pixel mark = low.at(19, 77);  // the lowest scale mark, y = 22 + 74 - 74 / 4
    EXPECT_GT(mark.a, trough.a);

    v.ram_now = 100;
    v.ram_total = 16ull << 30;
    v.ram_used = 16ull << 30;
    Canvas full(96, 104);
    monitor_draw::draw_ram(full.cr(), v, p, 96, 104);
    expect_colour(full.at(19, 30), RED, 0.05);
    EXPECT_GT(full.inked(38, 44, 90, 66), 20) << "the byte counts are drawn";
    Canvas none(96, 104);
    v.ram_total = 0;
    monitor_draw::draw_ram(none.cr(), v, p, 96, 104);
    EXPECT_EQ(none.inked(38, 44, 90, 66), 0) << "no total: no byte lines";
}

// ---- logo panel ---------------------------------------------------------------------------------

TEST(MonitorLogo, LayersAndIcon) {
    const Palette p = Palette::dark_();
    Canvas below(258, 104);
    monitor_draw::draw_logo_below(below.cr(), p, 258, 104);
    EXPECT_EQ(below.at(0, 0).a, 1.0) << "the background is opaque";
    EXPECT_EQ(below.at(257, 103).a, 1.0);

    GdkPixbuf* icon = pixbuf_from_png(icon_data::PNG, icon_data::PNG_LEN);
    ASSERT_NE(icon, nullptr);
    Canvas above(258, 104);
    monitor_draw::draw_logo_above(above.cr(), p, icon, 258, 104);
    g_object_unref(icon);
    // The 56-pixel icon at (14, 24), the lettering from x = 84.
    EXPECT_GT(above.mean(14, 24, 70, 80).a, 500);
    EXPECT_LT(above.mean(0, 0, 10, 104).a, 0.01);
    EXPECT_GT(above.mean(84, 36, 160, 52).a, 20);

    Canvas no_icon(258, 104);
    monitor_draw::draw_logo_above(no_icon.cr(), p, nullptr, 258, 104);
    EXPECT_LT(no_icon.mean(14, 24, 70, 80).a, 0.01);
    EXPECT_GT(no_icon.mean(84, 36, 160, 52).a, 20) << "the lettering keeps its place";
}

TEST(MonitorLogo, PulsesFollowTheLoad) {
    for (double load : {0.0, 100.0}) {
        SCOPED_TRACE(load);
        Canvas c(258, 104);
        monitor_draw::paint_board_pulses(cairo_get_target(c.cr()), load, 0.2, 258, 104);
        const Pixel m = c.mean(0, 0, 258, 104);
        ASSERT_GT(m.a, 10);
        if (load == 0)
            EXPECT_GT(m.g, m.r);
        else
            EXPECT_GT(m.r, m.g + 0.2);
    }
    // Phase 0.03: the first trace's head is 3 % along it and its tail ends
    // at its start; nothing wraps to its far end at (258, 16.6).
    Canvas c(258, 104);
    monitor_draw::paint_board_pulses(cairo_get_target(c.cr()), 0, 0.03, 258, 104);
    EXPECT_GT(c.mean(0, 14, 20, 24).a, 1);
    EXPECT_LT(c.mean(240, 13, 257, 21).a, 0.01);
    // An area of size 0 draws nothing.
    Canvas empty(1, 1);
    monitor_draw::paint_board_pulses(cairo_get_target(empty.cr()), 0, 0.5, 0, 0);
    EXPECT_EQ(empty.at(0, 0).a, 0.0);
}

// The weighted centre and the total of the painted alpha, in device pixels.
struct Ink {
    double x, y, alpha;
};
Ink ink_of(const Canvas& c) {
    Ink k{0, 0, 0};
    for (int y = 0; y < c.h(); ++y)
        for (int x = 0; x < c.w(); ++x) {
            const double a = c.at(x, y).a;
            k.x += x * a, k.y += y * a, k.alpha += a;
        }
    if (k.alpha > 0) k.x /= k.alpha, k.y /= k.alpha;
    return k;
}

TEST(MonitorLogo, PulsesFollowTheDeviceScale) {
    // The logo's surface is scaled by the screen's scale times the text
    // scale, which may be below 1: the pulses land where the traces are at
    // that scale, and their dots shrink with it.
    Canvas one(258, 104);
    monitor_draw::paint_board_pulses(cairo_get_target(one.cr()), 50, 0.2, 258, 104);
    const Ink base = ink_of(one);
    ASSERT_GT(base.alpha, 10);
    for (double scale : {0.5, 0.75, 2.0}) {
        SCOPED_TRACE(scale);
        Canvas c(static_cast<int>(std::ceil(258 * scale)), static_cast<int>(std::ceil(104 * scale)));
        cairo_surface_set_device_scale(cairo_get_target(c.cr()), scale, scale);
        monitor_draw::paint_board_pulses(cairo_get_target(c.cr()), 50, 0.2, 258, 104);
        const Ink k = ink_of(c);
        EXPECT_NEAR(k.x, base.x * scale, 3);
        EXPECT_NEAR(k.y, base.y * scale, 3);
        EXPECT_NEAR(k.alpha, base.alpha * scale * scale, base.alpha * scale * scale * 0.25);
    }
}

TEST(MonitorLogo, PhaseSpeed) {
    EXPECT_NEAR(monitor_draw::next_phase(0, 0), 0.00231, 1e-12);
    EXPECT_NEAR(monitor_draw::next_phase(0, 100), 0.0132, 1e-12);
    EXPECT_NEAR(monitor_draw::next_phase(999.999, 100), 0.0122, 1e-9) << "wraps at 1000";
}
