// The live views' text helper on image surfaces: shortening to a width,
// repairing invalid UTF-8, and measurements that follow the target's font
// options although shaped layouts are kept between draws.
#include <gtest/gtest.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "diskview.h"
#include "monitor_draw.h"
#include "netview.h"
#include "sensorview.h"
#include "usbview.h"
#include "util.h"
#include "viewdraw.h"
#include "viewdraw_seam.h"

namespace {

// The UTF-8 bytes of U+2026. They number three, and the tests subtract `ELL.size()` from a
// shortened text to get back the prefix that was kept.
const std::string ELL = "\xE2\x80\xA6";

// `cr` is initialised from `s`, and members are initialised in declaration order, so `s` has to
// stay declared first. The destructor releases both, so a copied Surface would release them twice.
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
    // The layout takes the transformation and font options that `cr` has at this moment, so the
    // result owes nothing to layouts kept from earlier draws. That makes it the reference for
    // KeptLayoutsFollowTheTarget.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("sans-serif");
    // Pango counts in units of 1/PANGO_SCALE, so a size of 10.5 is passed as 10.5 * 1024 = 10752.
    // The absolute size is in device units and is not converted from points by a font resolution.
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
    PangoRectangle logical;
    // The logical rectangle is taken rather than the ink rectangle: it covers the advance,
    // including spaces and side bearings that leave no ink.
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
    // The boundary case: a width equal to the text's own must count as fitting, so the comparison
    // in `elide` has to include equality.
    EXPECT_EQ(viewdraw::elide(cr, text, 11, false, whole), text) << "fits exactly";
    EXPECT_EQ(viewdraw::elide(cr, text, 11, false, 0), "");
    // A hundredth of a unit less than the ellipsis needs: the answer is then an empty text, not an
    // ellipsis that sticks out.
    EXPECT_EQ(viewdraw::elide(cr, text, 11, false, viewdraw::text_width(cr, ELL, 11, false) - 0.01), "")
        << "not even the ellipsis fits";
    // The widths cut at different places: one unit short of the whole, where the loss falls near
    // the two 3-byte characters, then half, then a narrow 30.
    for (double w : {whole - 1, whole / 2, 30.0}) {
        SCOPED_TRACE(w);
        const std::string cut = viewdraw::elide(cr, text, 11, false, w);
        // An ASSERT, because the subtraction on the next line relies on the ellipsis being there;
        // on a shorter text the unsigned size would wrap around.
        ASSERT_TRUE(util::ends_with(cut, ELL));
        const std::string kept = cut.substr(0, cut.size() - ELL.size());
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(util::starts_with(text, kept));
        EXPECT_TRUE(g_utf8_validate(cut.c_str(), -1, nullptr)) << "cut inside a character";
        EXPECT_LE(viewdraw::text_width(cr, cut, 11, false), w);
        // The longest prefix that fits: one character more would not.
        const char* next = g_utf8_next_char(text.c_str() + kept.size());
        // `next` points behind the first dropped character, so `next - text.c_str()` is a byte
        // length that ends on a character boundary. With the ellipsis added, that prefix must
        // exceed `w`, which proves the cut was not made too early.
        EXPECT_GT(viewdraw::text_width(cr, text.substr(0, next - text.c_str()) + ELL, 11, false), w);
    }
    // A text far wider than Pango's integer units can measure (a 300 KB
    // sensor label) is still cut, to the longest prefix that fits.
    const std::string huge(300 * 1024, 'W');
    // 307200 letters times 1024 units pass the 32-bit limit of 2147483647 as soon as one letter is
    // about 6.9 units wide. A whole-text measurement could therefore overflow and make the text
    // seem to fit.
    const std::string cut = viewdraw::elide(cr, huge, 11, false, 100);
    EXPECT_TRUE(util::ends_with(cut, ELL));
    EXPECT_LE(viewdraw::text_width(cr, cut, 11, false), 100);
    // 'W' is one byte, so adding 1 to the kept length adds exactly one character.
    EXPECT_GT(viewdraw::text_width(cr, huge.substr(0, cut.size() - ELL.size() + 1) + ELL, 11, false), 100);
    // A system text with a broken byte comes back repaired, cut or not.
    const std::string bad = "eth\xFF" "0";
    // At 1000 units nothing needs cutting, so the result must equal the repaired text exactly; the
    // next line takes three copies at 30 units to exercise the narrow case.
    EXPECT_EQ(viewdraw::elide(cr, bad, 11, false, 1000), util::valid_utf8(bad));
    EXPECT_TRUE(g_utf8_validate(viewdraw::elide(cr, bad + bad + bad, 11, false, 30).c_str(), -1, nullptr));
}

// An invalid byte would put cairo into an error state and blank everything
// drawn after it: the text is drawn repaired.
TEST(ViewDraw, InvalidTextIsDrawnRepaired) {
    Surface sf;
    cairo_set_source_rgb(sf.cr, 0, 0, 0);
    // 0xC3 opens a two-byte UTF-8 sequence, but a space follows where a continuation byte is
    // required, so the sequence is broken in the middle of the text.
    const std::string bad = "Core\xC3 0";
    const double advance = viewdraw::text(sf.cr, 4, 20, bad, 12, true);
    // A cairo context keeps its first error and ignores later drawing, so checking the status
    // after the call is enough to catch an error raised anywhere inside it.
    EXPECT_EQ(cairo_status(sf.cr), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(advance, 0);
    // Drawing and measuring must agree on the repaired form; otherwise a caller that places
    // something after the text by its measured width would misplace it.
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
    // Negative means no width recorded yet; a real advance is never below zero.
    double first = -1;
    bool differ = false;
    // The second round comes back to contexts already measured in the first, so a layout kept from
    // another scale or hinting and reused unchanged would show as a wrong width.
    for (int round = 0; round < 2; ++round)
        for (double scale : {1.0, 1.37, 2.5})
            for (cairo_hint_metrics_t m : {CAIRO_HINT_METRICS_ON, CAIRO_HINT_METRICS_OFF}) {
                SCOPED_TRACE(std::to_string(scale) + (m == CAIRO_HINT_METRICS_ON ? " hinted" : " unhinted"));
                // `cairo_scale` multiplies into the current matrix. Without the reset, 1.37
                // followed by 2.5 would measure at 3.425.
                cairo_identity_matrix(sf.cr);
                cairo_scale(sf.cr, scale, scale);
                cairo_font_options_set_hint_metrics(o, m);
                // Cairo copies the options into the context, so `o` can be changed for the next
                // pass and destroyed after the loop.
                cairo_set_font_options(sf.cr, o);
                const double want = fresh_width(sf.cr, s, 10.5);
                EXPECT_DOUBLE_EQ(viewdraw::text_width(sf.cr, s, 10.5, false), want);
                if (first < 0) first = want;
                // Remembers whether some context gave another width than the first one. If none
                // did, a cache that ignored the context would pass the comparison above, which is
                // why `differ` is required at the end.
                differ = differ || want != first;
            }
    cairo_font_options_destroy(o);
    EXPECT_TRUE(differ) << "no context here changes the advance: the check above shows nothing";
}

// ---- contrast of every drawn text ---------------------------------------------------------

namespace {

// Watches every text a view paints into one opaque image and measures it
// against what lay below: the strongest contrast between a pixel the text
// changed and that pixel before, as one reads it on a screenshot.
class ContrastProbe : public viewdraw::seam::TextProbe {
public:
    struct Seen {
        std::string text;
        double ratio;
    };
    // Registers itself as the text probe for as long as it lives. The destructor sets null rather
    // than an earlier probe, so two probes must not overlap in time.
    explicit ContrastProbe(cairo_surface_t* s) : m_s(s) { viewdraw::seam::set_text_probe(this); }
    ~ContrastProbe() override { viewdraw::seam::set_text_probe(nullptr); }
    void before(cairo_t* cr, const std::string&) override {
        // While a group is pushed, drawing goes to a temporary surface and leaves `m_s` untouched.
        // Such a text is skipped here and in `after`, so it gets no entry in `seen`.
        if (cairo_get_group_target(cr) != m_s) return;
        // Cairo may hold back drawing; the flush makes the pixel memory current before it is read
        // directly.
        cairo_surface_flush(m_s);
        const unsigned char* d = cairo_image_surface_get_data(m_s);
        // Copies the complete pixel memory, stride times height in real pixels, since the position
        // of the coming text is not known here. `after` relies on this copy, so the two calls must
        // come in pairs.
        m_before.assign(d, d + cairo_image_surface_get_stride(m_s) * cairo_image_surface_get_height(m_s));
    }
    void after(cairo_t* cr, const std::string& text) override {
        if (cairo_get_group_target(cr) != m_s) return;
        cairo_surface_flush(m_s);
        const auto* now = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(m_s));
        const auto* was = reinterpret_cast<const uint32_t*>(m_before.data());
        const size_t n = m_before.size() / 4;
        // 1 is the contrast of a colour with itself. A text that changes no pixel keeps this value
        // and so fails the 4.5 limit instead of passing unnoticed.
        double best = 1;
        for (size_t i = 0; i < n; ++i)
            if (now[i] != was[i]) best = std::max(best, contrast(rgb(now[i]), rgb(was[i])));
        seen.push_back({text, best});
    }
    std::vector<Seen> seen;

private:
    // Cairo stores a pixel as a native 32-bit word with red in bits 16 to 23, green in 8 to 15 and
    // blue in 0 to 7. The top byte is dropped: 0x3584E4 gives 53/255, 132/255 and 228/255.
    static Rgb rgb(uint32_t v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }
    cairo_surface_t* m_s;
    std::vector<unsigned char> m_before;
};

// An opaque image of the window's background at twice the pixels, as on a
// HiDPI screen, so that even the smallest text has pixels of full ink.
struct Shot {
    cairo_surface_t* s;
    cairo_t* cr;
    Shot(int w, int h, const std::string& ground) {
        s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w * 2, h * 2);
        // The device scale lets the views draw in `w` by `h` units while the memory holds twice as
        // many pixels each way: 1280 by 1500 units become 2560 by 3000 pixels.
        cairo_surface_set_device_scale(s, 2, 2);
        cr = cairo_create(s);
        viewdraw::set_hex(cr, ground, 1);
        cairo_paint(cr);
    }
    ~Shot() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
};

hw::PartitionVisual partition(const std::string& dev, uint64_t bytes, uint64_t used, bool usage) {
    hw::PartitionVisual p;
    p.device = dev;
    p.fstype = "ext4";
    p.mountpoint = "/" + dev;
    p.bytes = bytes;
    p.used = used;
    p.has_usage = usage;
    return p;
}

hw::UsbDeviceVisual usb_device(const std::string& name, const std::string& cls, double mbit, int depth = 0) {
    hw::UsbDeviceVisual d;
    d.port = "1-" + std::to_string(depth + 1);
    d.name = name;
    d.vendor = "Vendor";
    d.cls = cls;
    d.mbit = mbit;
    d.power_ma = 100;
    d.depth = depth;
    // The hub flag follows from the class text, so a caller gets a hub by passing exactly "Hub".
    d.is_hub = cls == "Hub";
    return d;
}

SensorChannel sensor(SensorKind kind, double value, const std::string& label) {
    SensorChannel c;
    c.kind = kind;
    c.label = label;
    c.chip = "chip";
    c.value = value;
    // Two samples, the older a tenth below the current value: 62.5 gives the history 56.25, 62.5.
    c.history = {value * 0.9, value};
    return c;
}

// Every view drawn once with values that bring out each of its texts and
// colours (each slice label case, each generation badge, the load ramp's
// three ends, valid and missing rates).
void draw_every_view(cairo_t* cr, const Palette& p) {
    hw::DiskVisual disk;
    disk.device = "sda";
    disk.model = "Disk Model";
    disk.type = "SSD";
    disk.bus = "SATA";
    disk.bytes = 300ull << 30;
    // The remainder of `i` by 3 selects the case: 0 has 32 of 40 GiB used (80 %), 1 has 8 of 40
    // (20 %), and 2 has `has_usage` false, so partitions 3 and 6 come without usage.
    for (int i = 0; i < 8; ++i)
        disk.partitions.push_back(partition("sda" + std::to_string(i + 1), 40ull << 30,
                                            (i % 3 == 0 ? 32ull : 8ull) << 30, i % 3 != 2));
    // Copied once `disk` is complete, so it shares the model and size and differs by its name and
    // the missing partitions.
    hw::DiskVisual bare = disk;
    bare.device = "sdb";
    bare.partitions.clear();
    const DiskRates rates;  // no rates yet: the labels with their dashes
    // Each view is drawn between save and restore, so its translation and drawing state do not
    // shift or colour the next one.
    cairo_save(cr);
    diskview::draw(cr, 640, {disk, bare}, p, rates);
    cairo_restore(cr);

    hw::UsbControllerVisual ctl;
    ctl.id = "0000:00:14.0";
    ctl.name = "xHCI Host Controller";
    ctl.vendor = "Maker";
    hw::UsbBusVisual bus;
    bus.number = "1";
    bus.gen = "USB 2.0";
    bus.devices = {usb_device("Hub", "Hub", 480), usb_device("Keyboard", "Human Interface Device", 1.5, 1),
                   usb_device("Mouse", "Human Interface Device", 12, 1), usb_device("Disk", "Mass Storage", 5000),
                   usb_device("Dock", "Vendor Specific", 10000), usb_device("Fast", "Video", 20000)};
    hw::UsbBusVisual empty_bus;
    empty_bus.number = "2";
    ctl.buses = {bus, empty_bus};
    // The count is a field of its own and does not follow the bus lists, so it is set after
    // `bus.devices` is filled.
    ctl.device_count = bus.devices.size();
    // The copy starts as the full controller; count and buses are then both replaced, giving a
    // controller with no devices and one empty bus.
    hw::UsbControllerVisual idle = ctl;
    idle.device_count = 0;
    idle.buses = {empty_bus};
    cairo_save(cr);
    cairo_translate(cr, 0, 480);
    usbview::draw(cr, 640, {ctl, idle}, p);
    cairo_restore(cr);

    NetIface net;
    net.name = net.shown = "eth0";
    net.speed = "1,000 Mbit/s";
    net.rx_rate = 2e6;
    net.tx_rate = 3e5;
    net.rx_history = {1e6, 2e6};
    net.tx_history = {1e5, 3e5};
    cairo_save(cr);
    cairo_translate(cr, 660, 0);
    netview::draw(cr, 600, {net}, p);
    // Translations add up within one save: the empty list is drawn at 660, 120, below the card at
    // 660, 0.
    cairo_translate(cr, 0, 120);
    netview::draw(cr, 600, {}, p);
    cairo_restore(cr);

    std::vector<SensorChannel> sensors = {
        sensor(SensorKind::Temperature, 30, "cool"), sensor(SensorKind::Temperature, 62.5, "warm"),
        sensor(SensorKind::Temperature, 95, "hot"),  sensor(SensorKind::Fan, 2000, "fan1"),
        sensor(SensorKind::Power, 65, "power1"),     sensor(SensorKind::Voltage, 1.2, "in0")};
    cairo_save(cr);
    cairo_translate(cr, 660, 200);
    sensorview::draw(cr, 600, sensors, p);
    cairo_translate(cr, 0, 300);
    sensorview::draw(cr, 600, {}, p);
    cairo_restore(cr);

    cairo_save(cr);
    cairo_translate(cr, 0, 1000);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, 258, 104);
    cairo_clip(cr);  // the lower layer paints its whole surface
    monitor_draw::draw_logo_below(cr, p, 258, 104);
    monitor_draw::draw_logo_above(cr, p, nullptr, 258, 104);
    cairo_restore(cr);
    for (double load : {0.0, 50.0, 100.0}) {
        MonitorValues v;
        v.cpu_now = load;
        v.core_loads = {load, load};
        v.cpu_name = "Processor";
        // Loads of 0, 50 and 100 give 30, 62.5 and 95 degrees, the same three temperatures as the
        // sensor cards above.
        v.temp_now = 30 + load * 0.65;
        v.temp_label = "Package id 0";
        v.temp_history = {v.temp_now, v.temp_now};
        v.ram_now = load;
        v.ram_total = 16ull << 30;
        v.ram_used = v.ram_total / 2;
        // This translation lies outside the inner save and restore, so it accumulates: the three
        // rows start at 1110, 1220 and 1330.
        cairo_translate(cr, 0, 110);
        using Gauge = void (*)(cairo_t*, const MonitorValues&, const Palette&, double, double);
        // Each entry holds the drawing function, its x offset and its width. The gauges cover 0 to
        // 240, 250 to 382 and 390 to 486, so they do not touch.
        const std::tuple<Gauge, int, int> gauges[] = {
            {monitor_draw::draw_cpu, 0, 240}, {monitor_draw::draw_temp, 250, 132}, {monitor_draw::draw_ram, 390, 96}};
        for (auto [draw, x, w] : gauges) {
            cairo_save(cr);
            cairo_translate(cr, x, 0);
            // The gauges draw over the window's background.
            viewdraw::set_hex(cr, p.background, 1);
            cairo_rectangle(cr, 0, 0, w, 104);
            cairo_fill(cr);
            draw(cr, v, p, w, 104);
            cairo_restore(cr);
        }
    }
    MonitorValues none;
    cairo_translate(cr, 0, 110);
    monitor_draw::draw_temp(cr, none, p, 132, 104);
    cairo_restore(cr);
}

}  // namespace

TEST(ViewDraw, EveryDrawnTextReadsAtFourAndAHalfToOne) {
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        SCOPED_TRACE(p.dark ? "dark palette" : "light palette");
        Shot shot(1280, 1500, p.background);
        // Declared after `shot`, so it is destroyed first: the probe is unregistered while the
        // surface it points to still exists.
        ContrastProbe probe(shot.s);
        draw_every_view(shot.cr, p);
        // Without a minimum count, the loop below would pass if the probe had recorded nothing.
        EXPECT_GT(probe.seen.size(), 80u) << "every view drew its texts";
        for (const auto& t : probe.seen) EXPECT_GE(t.ratio, 4.5) << '"' << t.text << '"';
        // HasFailure looks at the whole test, not at this pass: once the light palette has failed,
        // the dark image is written as well.
        if (::testing::Test::HasFailure()) {
            const std::string out = std::string("/tmp/kestrova-contrast-") + (p.dark ? "dark" : "light") + ".png";
            cairo_surface_write_to_png(shot.s, out.c_str());
        }
    }
}

TEST(ViewDraw, ReadableKeepsTheHue) {
    struct Case {
        const char* fg;
        const char* ground;
    } cases[] = {{"#3BE08C", "#FFFFFF"}, {"#4FD2FF", "#FFFFFF"}, {"#FFFFFF", "#F5C211"},
                 {"#E62600", "#212126"}, {"#3584E4", "#212126"}, {"#9A9996", "#F0F0F0"}};
    // Each pair starts below 4.5, which the first EXPECT in the loop confirms; a pair that already
    // read well would not exercise the adjustment.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fg) + " on " + c.ground);
        Rgb fg, ground, got;
        ASSERT_TRUE(hex_to_rgb(c.fg, fg) && hex_to_rgb(c.ground, ground));
        const std::string out = viewdraw::readable(c.fg, c.ground);
        ASSERT_TRUE(hex_to_rgb(out, got)) << out;
        EXPECT_LT(contrast(fg, ground), 4.5);
        EXPECT_GE(contrast(got, ground), 4.5) << out;
        // The same hue: the channels keep their order and their proportions
        // between the largest and the smallest.
        auto span = [](const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); };
        // Greys have no hue, and the proportions divide by the span. White has span 0 and #9A9996
        // has 4/255, about 0.016, so both are left out here.
        if (span(fg) > 0.05) {
            auto hue_of = [&](const Rgb& c) {
                const double lo = std::min({c.r, c.g, c.b});
                // Subtracting the smallest channel and dividing by the span removes lightness and
                // strength. #3BE08C is 59, 224, 140, so it becomes 0, 1 and 81/165, about 0.49.
                return std::array<double, 3>{(c.r - lo) / span(c), (c.g - lo) / span(c), (c.b - lo) / span(c)};
            };
            const auto a = hue_of(fg), b = hue_of(got);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 0.03);
        }
    }
    // A colour that already reads well is left as it is.
    EXPECT_EQ(viewdraw::readable("#1A5FB4", "#FFFFFF"), "#1A5FB4");
    // A text that cannot be parsed as a colour is handed back unchanged.
    EXPECT_EQ(viewdraw::readable("not a colour", "#FFFFFF"), "not a colour");
}

// ---- hostile texts stay in their room ----------------------------------------------------

namespace {

// The rectangle each painted text inked, in the surface's user units.
class InkProbe : public viewdraw::seam::TextProbe {
public:
    struct Box {
        std::string text;
        double x0, y0, x1, y1;
    };
    explicit InkProbe(cairo_surface_t* s) : m_s(s) { viewdraw::seam::set_text_probe(this); }
    ~InkProbe() override { viewdraw::seam::set_text_probe(nullptr); }
    void before(cairo_t*, const std::string&) override {
        cairo_surface_flush(m_s);
        const unsigned char* d = cairo_image_surface_get_data(m_s);
        m_before.assign(d, d + cairo_image_surface_get_stride(m_s) * cairo_image_surface_get_height(m_s));
    }
    void after(cairo_t*, const std::string& text) override {
        cairo_surface_flush(m_s);
        const auto* now = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(m_s));
        const auto* was = reinterpret_cast<const uint32_t*>(m_before.data());
        // The width is taken from the stride, so `y * w + x` finds the right pixel even if rows
        // carry padding.
        const int w = cairo_image_surface_get_stride(m_s) / 4, h = cairo_image_surface_get_height(m_s);
        double sx = 1, sy = 1;
        cairo_surface_get_device_scale(m_s, &sx, &sy);
        // Long texts are reduced to their first and last 12 bytes to keep failure messages
        // legible. The box starts inside out, so the first changed pixel sets all four edges.
        Box b{text.size() > 40 ? text.substr(0, 12) + "…" + text.substr(text.size() - 12) : text, 1e9, 1e9, -1e9, -1e9};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (now[y * w + x] != was[y * w + x]) {
                    // The right edge is that of the pixel, hence `x + 1`. At device scale 2,
                    // changed pixels 20 to 29 give a box from 10 to 15 units.
                    b.x0 = std::min(b.x0, x / sx), b.x1 = std::max(b.x1, (x + 1) / sx);
                    b.y0 = std::min(b.y0, y / sy), b.y1 = std::max(b.y1, (y + 1) / sy);
                }
        // A text without ink leaves the box inside out and is not recorded, so the counts the
        // tests check are of texts that left visible pixels.
        if (b.x1 > b.x0) boxes.push_back(b);
    }
    // No text inks outside x0..x1, and no two texts ink the same place (a
    // pixel of antialiasing aside).
    void expect_apart(double x0, double x1) const {
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& a = boxes[i];
            EXPECT_GE(a.x0, x0 - 1) << '"' << a.text << "\" runs out on the left";
            EXPECT_LE(a.x1, x1 + 1) << '"' << a.text << "\" runs out on the right at " << a.y0;
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const Box& b = boxes[j];
                // Boxes must overlap by more than one unit in both directions. Spans 10 to 20 and
                // 19 to 30 pass because 19 + 1 is not below 20; 18 to 30 would count as
                // overlapping if the rows met too.
                const bool overlap = a.x0 + 1 < b.x1 && b.x0 + 1 < a.x1 && a.y0 + 1 < b.y1 && b.y0 + 1 < a.y1;
                EXPECT_FALSE(overlap) << '"' << a.text << "\" over \"" << b.text << '"';
            }
        }
    }
    std::vector<Box> boxes;

private:
    cairo_surface_t* m_s;
    std::vector<unsigned char> m_before;
};

}  // namespace

TEST(ViewDraw, HostileTextsStayInTheirRoom) {
    const std::string huge(100 * 1024, 'W');
    const Palette p = Palette::light();
    {
        SCOPED_TRACE("disk card");
        hw::DiskVisual d;
        d.device = d.model = d.type = d.bus = huge;
        d.bytes = UINT64_MAX;
        for (int i = 0; i < 3; ++i) {
            // Each partition takes a quarter of the largest 64-bit size and is half used, so three
            // together stay below the disk's own size while the figures are as long as they get.
            hw::PartitionVisual part = partition(huge, UINT64_MAX / 4, UINT64_MAX / 8, true);
            part.fstype = part.mountpoint = huge;
            d.partitions.push_back(part);
        }
        Shot shot(640, 240, p.background);
        InkProbe probe(shot.s);
        diskview::draw(shot.cr, 640, {d}, p, DiskRates());
        // The minimum keeps the card from passing by drawing nothing, since `expect_apart` accepts
        // an empty list.
        EXPECT_GE(probe.boxes.size(), 8u);
        // The card is 640 wide, so ink has to keep 10 units from either edge, give or take the one
        // unit of tolerance.
        probe.expect_apart(10, 630);
    }
    {
        SCOPED_TRACE("USB card");
        hw::UsbDeviceVisual dev = usb_device(huge, huge, 480);
        dev.port = dev.vendor = huge;
        dev.power_ma = INT32_MAX;
        hw::UsbBusVisual bus;
        bus.number = bus.gen = huge;
        bus.devices = {dev, dev};
        hw::UsbControllerVisual ctl;
        ctl.id = ctl.name = ctl.vendor = huge;
        ctl.buses = {bus};
        ctl.device_count = INT32_MAX;
        // Unlike the idle controller of the contrast test, this one keeps its filled buses while
        // its count is zero.
        hw::UsbControllerVisual idle = ctl;
        idle.device_count = 0;
        Shot shot(640, 400, p.background);
        InkProbe probe(shot.s);
        usbview::draw(shot.cr, 640, {ctl, idle}, p);
        EXPECT_GE(probe.boxes.size(), 12u);
        probe.expect_apart(10, 630);
    }
    {
        SCOPED_TRACE("network card");
        NetIface f;
        f.name = f.shown = f.speed = huge;
        // Finite but far beyond any unit prefix, so the formatted rates become extremely long
        // unless the view limits them.
        f.rx_rate = f.tx_rate = 1e300;
        f.rx_total = f.tx_total = UINT64_MAX;
        f.rx_history = f.tx_history = {1e300, 1e300};
        Shot shot(640, 120, p.background);
        InkProbe probe(shot.s);
        netview::draw(shot.cr, 640, {f}, p);
        EXPECT_GE(probe.boxes.size(), 5u);
        probe.expect_apart(10, 630);
    }
    {
        SCOPED_TRACE("sensor cards");
        SensorChannel c = sensor(SensorKind::Temperature, 1e300, huge);
        c.chip = huge;
        Shot shot(640, 100, p.background);
        InkProbe probe(shot.s);
        // Two identical cards, so that a text running out of the first would meet the second.
        sensorview::draw(shot.cr, 640, {c, c}, p);
        EXPECT_GE(probe.boxes.size(), 8u);
        probe.expect_apart(10, 630);
    }
    {
        SCOPED_TRACE("monitor gauges");
        MonitorValues v;
        v.cpu_name = v.temp_label = huge;
        v.core_loads = {50};
        v.temp_now = 1e300;
        v.ram_now = 50;
        v.ram_total = v.ram_used = UINT64_MAX;
        using Gauge = void (*)(cairo_t*, const MonitorValues&, const Palette&, double, double);
        const std::pair<Gauge, int> gauges[] = {
            {monitor_draw::draw_cpu, 240}, {monitor_draw::draw_temp, 132}, {monitor_draw::draw_ram, 96}};
        for (auto [draw, w] : gauges) {
            // Each gauge gets an image of exactly its own width and a new probe, so boxes from one
            // gauge are not compared with those of another.
            Shot shot(w, 104, p.background);
            InkProbe probe(shot.s);
            draw(shot.cr, v, p, w, 104);
            EXPECT_GE(probe.boxes.size(), 2u);  // a title and a figure at least
            probe.expect_apart(0, w);
        }
    }
}
