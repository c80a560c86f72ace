#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "canvas_support.h"
#include "i18n.h"
#include "test_support.h"
#include "usbview.h"
#include "util.h"
#include "viewdraw.h"

using namespace testing_support;

namespace {

const std::string DOT = "  \xC2\xB7  ";

hw::UsbDeviceVisual dev(const std::string& port, int depth, const std::string& cls = "Vendor Specific",
                        const std::string& name = "Device", double mbit = 0, int power = 0) {
    hw::UsbDeviceVisual d;
    d.port = port;
    d.name = name;
    d.cls = cls;
    d.mbit = mbit;
    d.power_ma = power;
    d.depth = depth;
    d.is_hub = util::lower(cls).find("hub") != std::string::npos;
    return d;
}

hw::UsbBusVisual bus(const std::string& number, std::vector<hw::UsbDeviceVisual> devices) {
    return {"usb" + number, number, "", 480, std::move(devices)};
}

hw::UsbControllerVisual controller(std::vector<hw::UsbBusVisual> buses, const std::string& name = "xHCI Host Controller",
                                   const std::string& vendor = "Example USB 3.1 controller",
                                   const std::string& id = "0000:00:14.0") {
    size_t n = 0;
    for (const auto& b : buses) n += b.devices.size();
    return {id, name, vendor, std::move(buses), n};
}

std::vector<hw::UsbDeviceVisual> devices(size_t n) {
    std::vector<hw::UsbDeviceVisual> v;
    for (size_t i = 0; i < n; ++i) v.push_back(dev("1-" + std::to_string(i + 1), 0));
    return v;
}

// Layout at width 600 with one card at y 10: inner left 22, inner width 556,
// right edge 578; the first bus block at 66, its rows from 92, 27 high; the
// tree column at 96, the line of depth k on pixel column 103 + 15 k.
constexpr int ROWS_Y = 92;
int row_top(int i) { return ROWS_Y + 27 * i; }
int mid_px(int i) { return row_top(i) + 13; }  // the pixel row holding y + 13.5
int line_col(int k) { return 103 + 15 * k; }

Rgb row_bg(const Palette& p, int i) {
    return i % 2 ? over(p.text, p.dark ? 0.055 : 0.035, solid(p.panel)) : solid(p.panel);
}

}  // namespace

// Bus blocks of 26 + 27 per device (48 when empty), 6 between buses, 72 of
// card around them; an empty controller is 90 high.
TEST(UsbView, Heights) {
    struct Case {
        const char* what;
        std::vector<hw::UsbControllerVisual> controllers;
        double height;
    };
    const Case cases[] = {
        {"none", {}, 20},
        {"one empty controller", {controller({bus("1", {})})}, 110},
        {"one empty controller of two buses", {controller({bus("1", {}), bus("2", {})})}, 110},
        {"three devices", {controller({bus("1", devices(3))})}, 8 + 179 + 12},
        {"an empty bus beside two devices", {controller({bus("1", {}), bus("2", devices(2))})},
         8 + 72 + 48 + 6 + 80 + 12},
        {"two controllers", {controller({bus("1", devices(3))}), controller({bus("2", {})})}, 8 + 191 + 102},
        {"forty devices", {controller({bus("1", devices(40))})}, 8 + 72 + 26 + 27 * 40 + 12},
    };
    const Palette p = Palette::light();
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(usbview::height_for(c.controllers, 600), c.height) << c.what;
        Canvas cv(600, 1400, p.background);
        EXPECT_DOUBLE_EQ(usbview::draw(cv.cr, 600, c.controllers, p), c.controllers.empty() ? 8 : c.height)
            << c.what;
    }
}

// Tree lines: a line goes on below a row where a later row comes back to
// its depth before one climbs above it, and ends in an elbow at the row's
// own depth otherwise.
TEST(UsbView, TreeLines) {
    enum Line { NONE, FULL, ELBOW };
    struct Row {
        const char* port;
        int depth;
        Line at[3];  // depths 0, 1, 2
    };
    const std::vector<std::vector<Row>> trees = {
        // A hub, B a hub below A, C below B, D below A, E on the root hub.
        {{"A", 0, {FULL, NONE, NONE}},
         {"B", 1, {FULL, FULL, NONE}},
         {"C", 2, {FULL, FULL, ELBOW}},
         {"D", 1, {FULL, ELBOW, NONE}},
         {"E", 0, {ELBOW, NONE, NONE}}},
        // Two hubs with one device each: the first device's line stops at its
        // own hub's end, not at the next hub's device.
        {{"A", 0, {FULL, NONE, NONE}},
         {"B", 1, {FULL, ELBOW, NONE}},
         {"C", 0, {ELBOW, NONE, NONE}},
         {"D", 1, {NONE, ELBOW, NONE}}},
    };
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        for (const auto& rows : trees) {
            std::vector<hw::UsbDeviceVisual> devs;
            for (size_t i = 0; i < rows.size(); ++i)
                devs.push_back(dev(rows[i].port, rows[i].depth,
                                   i + 1 < rows.size() && rows[i + 1].depth > rows[i].depth ? "Hub" : "HID"));
            Canvas cv(600, 400, p.background);
            usbview::draw(cv.cr, 600, {controller({bus("1", devs)})}, p);
            const double alpha = p.dark ? 0.26 : 0.20;
            // The trunk from the bus label down to the first row.
            EXPECT_TRUE(near(cv.at(line_col(0), ROWS_Y - 3), over(p.text, alpha, solid(p.panel)))) << "trunk";
            for (int i = 0; i < int(rows.size()); ++i) {
                const Rgb bg = row_bg(p, i), line = over(p.text, alpha, bg);
                for (int k = 0; k < 3; ++k) {
                    const Line want = rows[i].at[k];
                    const std::string where = std::to_string(rows.size()) + " rows, " + rows[i].port + ", depth " +
                                              std::to_string(k);
                    EXPECT_TRUE(near(cv.at(line_col(k), row_top(i) + 3), want == NONE ? bg : line)) << where << " top";
                    EXPECT_TRUE(near(cv.at(line_col(k), row_top(i) + 24), want == FULL ? line : bg))
                        << where << " foot";
                    if (k == rows[i].depth)
                        EXPECT_TRUE(near(cv.at(line_col(k) + 5, mid_px(i)), line)) << where << " elbow";
                }
            }
        }
    }
}

// The class chip beside the tree: its colour by class keyword, paler for a
// hub; the generation badge at the row's right end by link speed.
TEST(UsbView, ChipAndBadgeColours) {
    struct Case {
        const char* cls;
        const char* chip;
        double mbit;
        const char* badge;  // nullptr: no badge
    };
    const Case cases[] = {
        {"Hub", "#7E9BB4", 480, "#3584E4"},
        {"Human Interface Device", "#C061CB", 1.5, "#9A9996"},
        {"Mass Storage", "#2EC27E", 5000, "#2EC27E"},
        {"Audio/Video", "#FF7800", 10000, "#C061CB"},  // "audio" comes before "video"
        {"Video", "#E5537B", 20000, "#C061CB"},
        {"Imaging", "#E5537B", 12, "#9A9996"},
        {"Wireless", "#33C7DE", 0, nullptr},
        {"Printer", "#F5C211", 479, "#9A9996"},
        {"CDC Data", "#62A0EA", 4999, "#3584E4"},
        {"Communications", "#62A0EA", 9999, "#2EC27E"},
        {"Smart Card", "#B5835A", 0, nullptr},
        {"Personal Healthcare", "#33D17A", 0, nullptr},
        {"Physical", "#33D17A", 0, nullptr},
        {"Vendor Specific", "#3584E4", 0, nullptr},
        {"", "#3584E4", 0, nullptr},
    };
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        std::vector<hw::UsbDeviceVisual> devs;
        for (const Case& c : cases) devs.push_back(dev("1-1", 0, c.cls, "D", c.mbit));
        Canvas cv(600, 600, p.background);
        usbview::draw(cv.cr, 600, {controller({bus("1", devs)})}, p);
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const Case& c = cases[i];
            const Rgb bg = row_bg(p, i);
            const double a = std::string(c.cls) == "Hub" ? 0.55 : 0.95;
            EXPECT_TRUE(near(cv.at(118, mid_px(i)), over(c.chip, a, bg))) << c.cls << " chip";
            // Between the badge text's end and the pill's end (578 − 4).
            const Rgb want = c.badge ? over(c.badge, p.dark ? 0.28 : 0.18, bg) : bg;
            EXPECT_TRUE(near(cv.at(570, mid_px(i)), want)) << c.cls << " badge at " << c.mbit;
        }
    }
}

// The texts of a row: port right-aligned before the tree, name and
// description after the chip, badge and power at the right end.
TEST(UsbView, RowTexts) {
    EnglishNumbers en;
    struct Case {
        hw::UsbDeviceVisual d;
        std::string vendor;
        std::string port, name, desc, badge, power;
    };
    const std::string long_name(200, 'N');
    const Case cases[] = {
        {dev("1-1.4", 0, "Human Interface Device", "Mouse", 12, 100), "Logitech", "1-1.4", "Mouse",
         "Human Interface Device" + DOT + "Logitech", "USB 1.1", "100 mA"},
        // A device named like its vendor does not repeat it.
        {dev("1-2", 0, "Mass Storage", "SanDisk", 480, 2000), "SANDISK", "1-2", "SanDisk", "Mass Storage",
         "USB 2.0", "2,000 mA"},
        {dev("2-1", 1, "", "Reader", 5000, 0), "Acme", "2-1", "Reader", "Acme", "USB 3.0", ""},
        // No speed: no badge, the power text moves to the right end.
        {dev("1-3", 0, "Vendor Specific", "Dongle", 0, 500), "", "1-3", "Dongle", "Vendor Specific", "", "500 mA"},
        {dev("1-1.2.3.4.1.2.3.4.5.6", 0, "Audio", long_name, 480, 0), "", "1-1.2.3.4.1.2.3.4.5.6", long_name, "",
         "USB 2.0", ""},
    };
    const Palette p = Palette::light();
    for (const Case& c : cases) {
        hw::UsbDeviceVisual d = c.d;
        d.vendor = c.vendor;
        Canvas card(600, 200, p.background), want(600, 200, p.panel);
        usbview::draw(card.cr, 600, {controller({bus("1", {d})})}, p);
        const double mid = row_top(0) + 13.5;
        want.put_right(want.width_of(c.port, 9.5, false) > 62 ? viewdraw::elide(want.cr, c.port, 9.5, false, 62)
                                                                : c.port,
                       88, mid + 3.5, 9.5, false, p.dim);
        const double name_x = 96 + 15.0 * d.depth + 17 + 18;
        const double avail = 578 - 126 - name_x;
        const std::string name = viewdraw::elide(want.cr, c.name, 11.5, true, avail);
        want.put(name, name_x, mid + 4, 11.5, true, p.text);
        const double used = want.width_of(name, 11.5, true);
        if (!c.desc.empty() && avail - used > 40)
            want.put(viewdraw::elide(want.cr, c.desc, 9.5, false, avail - used - 10), name_x + used + 10, mid + 4,
                     9.5, false, p.dim);
        double pill_left = 574;
        if (!c.badge.empty()) {
            const double pw = want.width_of(c.badge, 9.5, true) + 14;
            pill_left = 574 - pw;
            const std::string colour = d.mbit >= 5000 ? "#2EC27E" : d.mbit >= 480 ? "#3584E4" : "#9A9996";
            cairo_new_path(want.cr);
            cairo_arc(want.cr, pill_left + 7.5, mid, 7.5, M_PI / 2, 3 * M_PI / 2);
            cairo_arc(want.cr, pill_left + pw - 7.5, mid, 7.5, -M_PI / 2, M_PI / 2);
            cairo_close_path(want.cr);
            want.set(colour, 0.18);
            cairo_fill(want.cr);
            // The badge's text in its colour as dark as reads on the pill.
            want.put(c.badge, pill_left + 7, mid + 3.5, 9.5, true,
                     viewdraw::readable(colour, mix_hex(colour, p.panel, 0.18)));
        }
        if (!c.power.empty()) want.put_right(c.power, pill_left - 8, mid + 3.5, 9.5, false, p.dim);
        EXPECT_LE(region_diff(card, want, 24, row_top(0) + 1, 90, row_top(0) + 26), 2) << c.port << ": port";
        EXPECT_LE(region_diff(card, want, int(name_x) - 1, row_top(0) + 1, 580, row_top(0) + 26), 2)
            << c.port << ": name, description, badge, power";
    }
}

// The card's header and, for a controller without devices, its one line of
// buses.
TEST(UsbView, HeaderAndEmptyController) {
    EnglishNumbers en;
    struct Case {
        hw::UsbControllerVisual c;
        std::string count, title, subtitle, empty_line;
    };
    const Case cases[] = {
        {controller({bus("1", devices(3))}), "3 devices", "xHCI Host Controller",
         "Example USB 3.1 controller" + DOT + "0000:00:14.0", ""},
        {controller({bus("1", devices(1))}, "", "", "usb3"), "1 device", "USB controller", "usb3", ""},
        {controller({bus("1", {}), {"usb2", "", "", 0, {}}}, "EHCI Host Controller", "Acme", ""), "0 devices",
         "EHCI Host Controller", "Acme", "Bus 1, Bus usb2" + DOT + "no devices"},
        {controller({bus("1", devices(2))}, std::string(300, 'T')), "2 devices", std::string(300, 'T'),
         "Example USB 3.1 controller" + DOT + "0000:00:14.0", ""},
    };
    const Palette p = Palette::light();
    for (const Case& c : cases) {
        Canvas card(600, 300, p.background), want(600, 300, p.panel);
        usbview::draw(card.cr, 600, {c.c}, p);
        want.put_right(c.count, 578, 35, 11, true, c.c.device_count ? p.accent : p.dim);
        const double cw = want.width_of(c.count, 11, true);
        want.put(viewdraw::elide(want.cr, c.title, 14, true, 556 - cw - 16), 22, 36, 14, true, p.text);
        want.put(viewdraw::elide(want.cr, c.subtitle, 10, false, 556), 22, 54, 10, false, p.dim);
        EXPECT_LE(region_diff(card, want, 14, 16, 586, 60), 2) << c.title;
        if (!c.empty_line.empty()) {
            want.put(c.empty_line, 22, 79, 9.5, false, p.dim);
            EXPECT_LE(region_diff(card, want, 14, 62, 586, 92), 2) << c.title << ": bus line";
        }
    }
}

// A bus without devices on a controller with devices elsewhere: its label
// pill and the "no devices" text at the tree column.
TEST(UsbView, EmptyBusBlock) {
    EnglishNumbers en;
    const Palette p = Palette::light();
    Canvas card(600, 300, p.background), want(600, 300, p.panel);
    usbview::draw(card.cr, 600, {controller({bus("3", devices(1)), bus("4", {})})}, p);
    // Second block at 66 + 53 + 6 = 125; its text at the tree column + 18.
    want.put("no devices", 96 + 18, 125 + 26 + 13, 9.5, false, p.dim);
    EXPECT_LE(region_diff(card, want, 100, 125 + 26, 586, 125 + 48), 2);
    const double lw = want.width_of("Bus 4", 10, true);
    EXPECT_TRUE(near(card.at(24, 125 + 11), over(p.accent, 0.14, solid(p.panel)))) << "label pill";
    EXPECT_TRUE(near(card.at(int(22 + lw + 16) + 2, 125 + 11), solid(p.panel))) << "past the pill";
}

// A clip showing part of the tree draws those rows exactly as a full
// drawing does.
TEST(UsbView, ClippedDrawing) {
    const Palette p = Palette::dark_();
    std::vector<hw::UsbDeviceVisual> devs = devices(20);
    devs[3].depth = 1;
    devs[4].depth = 2;
    const std::vector<hw::UsbControllerVisual> cs = {controller({bus("1", devs)}), controller({bus("2", devices(4))})};
    Canvas full(600, 900, p.background), clipped(600, 900, p.background);
    usbview::draw(full.cr, 600, cs, p);
    cairo_rectangle(clipped.cr, 0, 150, 600, 300);
    cairo_clip(clipped.cr);
    usbview::draw(clipped.cr, 600, cs, p);
    EXPECT_EQ(region_diff(full, clipped, 0, 150, 600, 450), 0);
}

// Screen readers get each controller with its buses and every device with
// the hubs it hangs from, as the drawn tree lines show it.
TEST(UsbView, Description) {
    EnglishNumbers en;
    hw::UsbDeviceVisual keyboard = dev("1-1.2", 1, "Human Interface Device", "Keyboard", 1.5, 100);
    keyboard.vendor = "Maker";
    hw::UsbDeviceVisual maker = dev("1-2", 0, "Mass Storage", "Maker", 5000);
    maker.vendor = "MAKER";  // named like its vendor: not repeated
    const std::vector<hw::UsbControllerVisual> cards = {
        controller({bus("1", {dev("1-1", 0, "Hub", "Hub", 480), keyboard,
                              dev("1-1.3", 1, "Hub", "Inner hub", 480), dev("1-1.3.1", 2, "Audio", "Headset", 12),
                              maker}),
                    bus("2", {})}),
        controller({bus("3", {})}, "", "", "")};
    EXPECT_EQ(usbview::describe(cards),
              "xHCI Host Controller" + DOT + "Example USB 3.1 controller" + DOT + "0000:00:14.0" + DOT + "5 devices\n"
              "Bus 1\n"
              "1-1" + DOT + "Hub" + DOT + "Hub" + DOT + "USB 2.0\n"
              "1-1.2" + DOT + "Hub \xE2\x80\xBA Keyboard" + DOT + "Human Interface Device" + DOT + "Maker" + DOT +
                  "USB 1.0" + DOT + "100 mA\n"
              "1-1.3" + DOT + "Hub \xE2\x80\xBA Inner hub" + DOT + "Hub" + DOT + "USB 2.0\n"
              "1-1.3.1" + DOT + "Hub \xE2\x80\xBA Inner hub \xE2\x80\xBA Headset" + DOT + "Audio" + DOT + "USB 1.1\n"
              "1-2" + DOT + "Maker" + DOT + "Mass Storage" + DOT + "USB 3.0\n"
              "Bus 2" + DOT + "no devices\n"
              "USB controller" + DOT + "0 devices\n"
              "Bus 3" + DOT + "no devices");
}
