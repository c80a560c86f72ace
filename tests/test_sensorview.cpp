#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "canvas_support.h"
#include "hw/hardware.h"
#include "i18n.h"
#include "sensorview.h"
#include "test_support.h"
#include "util.h"

using namespace testing_support;

namespace {

const std::string DEG = " \xC2\xB0" "C";
const std::string DASH = "\xE2\x80\x93";

// A hwmon chip as the kernel lays it out: the class folder links to the
// device's hwmon folder. files: {name, content}.
struct Hwmon {
    TempTree t;
    std::string chip(const std::string& dir, std::initializer_list<std::pair<std::string, std::string>> files) {
        const std::string dev = "sys/devices/platform/" + dir + "/hwmon/" + dir;
        for (const auto& [name, text] : files) t.write(dev + "/" + name, text + "\n");
        t.link("sys/class/hwmon/" + dir, "../../devices/platform/" + dir + "/hwmon/" + dir);
        return t.path() + "/" + dev;
    }
    void write(const std::string& dev_dir, const std::string& file, const std::string& text) {
        t.write(dev_dir.substr(t.path().size() + 1) + "/" + file, text);
    }
};

SensorChannel channel(SensorKind kind, std::deque<double> history, double crit = 0, const std::string& label = "temp1",
                      const std::string& chip = "coretemp") {
    SensorChannel c;
    c.kind = kind;
    c.label = label;
    c.chip = chip;
    c.crit = crit;
    c.value = history.empty() ? 0 : history.back();
    c.history = std::move(history);
    return c;
}

Rgb ramp(double r, double g, double b) { return {r * 255, g * 255, b * 255}; }

std::string hex_of(const viewdraw::Ramp& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", int(c.r * 255 + 0.5), int(c.g * 255 + 0.5), int(c.b * 255 + 0.5));
    return buf;
}

}  // namespace

// Chip by chip in natural order; within a chip temperatures, fans, power
// meters, voltages, each in natural order of the files; a label or the file
// stem; the critical point in degrees; inputs unreadable now left out.
TEST(SensorView, ScanOrderLabelsAndCrit) {
    Hwmon h;
    h.chip("hwmon10", {{"name", "nvme"}, {"temp1_input", "38850"}, {"temp1_label", "Composite"}});
    h.chip("hwmon2", {{"name", "nct6798"},
                      {"in1_input", "1000"},
                      {"in0_input", "1200"},
                      {"in0_label", "Vcore"},
                      {"fan2_input", "900"},
                      {"power1_input", "12500000"},
                      {"curr1_input", "500"},
                      {"temp10_input", "30000"},
                      {"temp2_input", "40000"},
                      {"temp2_crit", "100000"},
                      {"temp3_input", ""},
                      {"temp2_max", "80000"},
                      {"intrusion0_alarm", "0"}});
    h.chip("hwmon3", {{"temp1_input", "25000"}});  // no name file
    ScopedRoot root(h.t.path());
    const auto got = sensorview::scan_channels();
    struct Want {
        std::string label, chip;
        SensorKind kind;
        double crit;
        std::string path;
    };
    const std::vector<Want> want = {
        {"temp2", "nct6798", SensorKind::Temperature, 100, "/sys/class/hwmon/hwmon2/temp2_input"},
        {"temp10", "nct6798", SensorKind::Temperature, 0, "/sys/class/hwmon/hwmon2/temp10_input"},
        {"fan2", "nct6798", SensorKind::Fan, 0, "/sys/class/hwmon/hwmon2/fan2_input"},
        {"power1", "nct6798", SensorKind::Power, 0, "/sys/class/hwmon/hwmon2/power1_input"},
        {"Vcore", "nct6798", SensorKind::Voltage, 0, "/sys/class/hwmon/hwmon2/in0_input"},
        {"in1", "nct6798", SensorKind::Voltage, 0, "/sys/class/hwmon/hwmon2/in1_input"},
        {"temp1", "", SensorKind::Temperature, 0, "/sys/class/hwmon/hwmon3/temp1_input"},
        {"Composite", "nvme", SensorKind::Temperature, 0, "/sys/class/hwmon/hwmon10/temp1_input"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].label, want[i].label) << i;
        EXPECT_EQ(got[i].chip, want[i].chip) << i;
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_DOUBLE_EQ(got[i].crit, want[i].crit) << i;
        EXPECT_EQ(got[i].path, want[i].path) << i;
        EXPECT_TRUE(got[i].history.empty());
    }
}

// Labels and chip names are the chip driver's bytes: valid UTF-8 before
// they are drawn or handed to the accessibility tree.
TEST(SensorView, LabelsMadeValid) {
    Hwmon h;
    h.chip("hwmon0", {{"name", "chip\xFF"}, {"temp1_input", "1000"}, {"temp1_label", "Core \xC3"}});
    ScopedRoot root(h.t.path());
    const auto got = sensorview::scan_channels();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].chip, util::valid_utf8("chip\xFF"));
    EXPECT_EQ(got[0].label, util::valid_utf8("Core \xC3"));
    EXPECT_TRUE(g_utf8_validate(sensorview::describe(got).c_str(), -1, nullptr));
}

// Units of the kernel to the card's: millidegrees, rpm, microwatts,
// millivolts; a rewritten file shows at the next reading; an input that
// gives nothing three times in a row is not live, and is again once it
// answers.
TEST(SensorView, ReadingsAndInputsThatStopAnswering) {
    EnglishNumbers en;
    Hwmon h;
    const std::string dev = h.chip("hwmon0", {{"name", "it8792"},
                                              {"temp1_input", "62500"},
                                              {"fan1_input", "1234"},
                                              {"power1_input", "12345678"},
                                              {"in0_input", "1205"}});
    ScopedRoot root(h.t.path());
    auto c = sensorview::scan_channels();
    sensorview::sample(c);
    ASSERT_EQ(c.size(), 4u);
    const std::vector<std::string> texts = {"62.5" + DEG, "1,234 rpm", "12.3 W", "1.21 V"};
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(sensorview::value_text(c[i]), texts[i]) << i;
    EXPECT_DOUBLE_EQ(c[0].value, 62.5);
    EXPECT_DOUBLE_EQ(c[2].value, 12.345678);

    h.write(dev, "temp1_input", "70000\n");
    sensorview::sample(c);
    EXPECT_DOUBLE_EQ(c[0].value, 70.0);
    EXPECT_EQ(c[0].history, (std::deque<double>{62.5, 70.0}));

    h.write(dev, "temp1_input", "");
    for (int i = 1; i <= 3; ++i) {
        sensorview::sample(c);
        EXPECT_EQ(sensorview::live(c[0]), i < 3) << i << " failed reads";
        EXPECT_EQ(c[0].history.size(), 2u) << "no reading is no history entry";
    }
    EXPECT_NE(sensorview::describe(c).find("temp1  \xC2\xB7  it8792  \xC2\xB7  " + DASH + "\n"), std::string::npos);
    EXPECT_EQ(c[1].history.size(), 5u) << "the other inputs go on";
    h.write(dev, "temp1_input", "50000\n");
    sensorview::sample(c);
    EXPECT_TRUE(sensorview::live(c[0]));
    EXPECT_EQ(c[0].history.back(), 50.0);

    for (int i = 0; i < 130; ++i) sensorview::sample(c);
    EXPECT_EQ(c[1].history.size(), 120u);
}

TEST(SensorView, Heights) {
    const std::pair<size_t, int> cases[] = {{0, 78}, {1, 98}, {2, 98}, {3, 184}, {4, 184}, {41, 21 * 86 + 12}};
    for (const auto& [n, h] : cases) EXPECT_EQ(sensorview::height_for(n), h) << n << " inputs";
    SensorGraphs g;
    EXPECT_EQ(g.needed_height(320), 78);
}

// The colour of a card by kind and load.
TEST(SensorView, LevelColours) {
    struct Case {
        const char* what;
        SensorChannel c;
        Rgb want;
    };
    const Rgb GREEN = ramp(0.15, 0.70, 0.25), YELLOW = ramp(0.90, 0.70, 0.00), RED = ramp(0.90, 0.15, 0.00);
    const Case cases[] = {
        {"30 °C without crit", channel(SensorKind::Temperature, {30}), GREEN},
        {"62.5 °C without crit", channel(SensorKind::Temperature, {62.5}), YELLOW},
        {"95 °C", channel(SensorKind::Temperature, {95}), RED},
        {"120 °C", channel(SensorKind::Temperature, {120}), RED},
        {"10 °C", channel(SensorKind::Temperature, {10}), GREEN},
        {"50 °C of crit 100", channel(SensorKind::Temperature, {50}, 100), YELLOW},
        {"75 °C of crit 100", channel(SensorKind::Temperature, {75}, 100), ramp(0.90, 0.425, 0.0)},
        {"fan 2000 rpm", channel(SensorKind::Fan, {2000}), YELLOW},
        {"power 65 W", channel(SensorKind::Power, {65}), RED},
        {"power 200 W", channel(SensorKind::Power, {200}), RED},
        {"voltage 12 V", channel(SensorKind::Voltage, {12}), GREEN},
    };
    for (const Case& k : cases) {
        const viewdraw::Ramp got = sensorview::card_color(k.c);
        EXPECT_TRUE(near(ramp(got.r, got.g, got.b), k.want, 0.5)) << k.what;
    }
}

// A card's texts, against the same texts drawn at their places: the label,
// the chip, the value in the card's colour (a voltage's in the text colour)
// ending 10 px inside the card, the range with the language's separator.
TEST(SensorView, CardTexts) {
    EnglishNumbers comma(",", ".");
    struct Case {
        const char* what;
        SensorChannel c;
        std::string value, range, colour;
    };
    const Palette p = Palette::dark_();
    const Case cases[] = {
        {"62.5 °C", channel(SensorKind::Temperature, {62.5, 62.5}), "62,5" + DEG, "60,5" + DASH + "64,5", "#E6B300"},
        {"flat 40 °C", channel(SensorKind::Temperature, {40, 40, 40}), "40,0" + DEG, "38,0" + DASH + "42,0", ""},
        {"fan at 0", channel(SensorKind::Fan, {0, 0}, 0, "fan2"), "0 rpm", "-100" + DASH + "100", ""},
        {"fan 1200..1250", channel(SensorKind::Fan, {1200, 1250}, 0, "fan1"), "1.250 rpm", "1.125" + DASH + "1.325", ""},
        {"voltage", channel(SensorKind::Voltage, {1.2, 1.25}, 0, "Vcore"), "1,25 V", "1,2" + DASH + "1,3", p.text},
    };
    for (const Case& k : cases) {
        // cw = (600 - 26) / 2 = 287: the first card spans 10..297.
        Canvas got(600, 100, p.background), want(600, 100, p.panel);
        sensorview::draw(got.cr, 600, {k.c}, p);
        const std::string colour = k.colour.empty() ? viewdraw::readable(hex_of(sensorview::card_color(k.c)), p.panel) : k.colour;
        want.put(k.c.label, 20, 27, 11.5, true, p.text);
        want.put(k.c.chip, 20, 40, 9, false, p.dim);
        want.put_right(k.value, 287, 34, 17, true, colour);
        EXPECT_LT(region_diff(got, want, 19, 12, 289, 46), 3) << k.what;
        // The range sits in the graph box.
        Canvas box(600, 100, p.panel);
        box.set(p.text, 0.05);
        cairo_rectangle(box.cr, 20, 48, 267, 30);
        cairo_fill(box.cr);
        box.put(k.range, 23, 57, 8, false, p.dim);
        EXPECT_LT(region_diff(got, box, 21, 49, 80, 58), 3) << k.what;
    }
}

// The graph: a flat history lies in the middle of the box, filled below in
// the card's colour; the third card starts the second row at (10, 96).
TEST(SensorView, GraphAndGrid) {
    const Palette p = Palette::light();
    std::vector<SensorChannel> c = {channel(SensorKind::Temperature, {62.5, 62.5, 62.5}),
                                    channel(SensorKind::Temperature, {30, 30}),
                                    channel(SensorKind::Voltage, {12, 12})};
    Canvas cv(600, 190, p.background);
    EXPECT_EQ(sensorview::draw(cv.cr, 600, c, p), 3);
    const Rgb box = over(p.text, 0.05, solid(p.panel));
    const Rgb yellow_fill = over("#E6B300", 0.3, box);
    // Box 20..287 × 48..78; the line at 63.
    EXPECT_TRUE(near(cv.at(284, 72), yellow_fill, 3)) << "62.5 °C fills in the ramp's yellow";
    EXPECT_TRUE(near(cv.at(284, 55), box, 3)) << "above the flat line";
    EXPECT_TRUE(near(cv.at(100, 72), box, 3)) << "left of the three readings";
    // Second card in the right column at x 305, its box 315..582.
    EXPECT_TRUE(near(cv.at(305 + 276, 72), over("#26B240", 0.3, box), 3)) << "30 °C fills green";
    // Third card at (10, 96); its graph green whatever the voltage.
    EXPECT_TRUE(near(cv.at(12, 96 + 40), solid(p.panel)));
    EXPECT_TRUE(near(cv.at(286, 96 + 62), over("#26B240", 0.3, box), 3));
    EXPECT_TRUE(near(cv.at(305 + 10, 96 + 40), solid(p.background))) << "no fourth card";
}

// Narrow cards (cw - 20 not above 10) draw no graph.
TEST(SensorView, NarrowCardHasNoGraph) {
    const Palette p = Palette::light();
    Canvas cv(86, 100, p.background);  // cw = 30
    sensorview::draw(cv.cr, 86, {channel(SensorKind::Temperature, {50, 60})}, p);
    EXPECT_TRUE(near(cv.at(25, 65), solid(p.panel)));
    Canvas wide(88, 100, p.background);  // cw = 31
    sensorview::draw(wide.cr, 88, {channel(SensorKind::Temperature, {50, 60})}, p);
    EXPECT_FALSE(near(wide.at(25, 75), solid(p.panel)));
}

// An input that stopped answering: its value gives way to a dash and the
// card's contents are faded.
TEST(SensorView, NotLiveCardIsDimmed) {
    EnglishNumbers en;
    const Palette p = Palette::light();
    SensorChannel c = channel(SensorKind::Temperature, {95, 95});
    Canvas live(600, 100, p.background);
    sensorview::draw(live.cr, 600, {c}, p);
    c.failed = sensorview::DEAD_AFTER;
    Canvas dead(600, 100, p.background);
    sensorview::draw(dead.cr, 600, {c}, p);
    const Rgb box = over(p.text, 0.05, solid(p.panel));
    const Rgb red_fill = over("#E62600", 0.3, box);
    EXPECT_TRUE(near(live.at(286, 72), red_fill, 3));
    Rgb faded{0.4 * red_fill.r + 0.6 * solid(p.panel).r, 0.4 * red_fill.g + 0.6 * solid(p.panel).g,
              0.4 * red_fill.b + 0.6 * solid(p.panel).b};
    EXPECT_TRUE(near(dead.at(286, 72), faded, 4));
    EXPECT_EQ(sensorview::describe({c}), "temp1  \xC2\xB7  coretemp  \xC2\xB7  " + DASH);
}

// The empty pane: the Snap hint only when "hardware-observe" is missing
// (inside a Snap, /sys/block hidden), else that there are no sensors.
TEST(SensorView, EmptyPane) {
    TempTree t;
    t.mkdir("sys/class/hwmon");
    ScopedRoot root(t.path());
    {
        ScopedEnv snap("SNAP_NAME", nullptr);
        EXPECT_EQ(sensorview::empty_text(), tr("msg.no_sensors"));
    }
    {
        ScopedEnv snap("SNAP_NAME", "kestrova");
        EXPECT_EQ(sensorview::empty_text(), hw::snap_permission_hint("hardware-observe"));
        EXPECT_NE(sensorview::empty_text(), tr("msg.no_sensors"));
        t.mkdir("sys/block/vda");
        EXPECT_EQ(sensorview::empty_text(), tr("msg.no_sensors"));
    }
    ScopedEnv snap("SNAP_NAME", nullptr);
    const Palette p = Palette::light();
    Canvas got(600, 78, p.background), want(600, 78, p.background);
    EXPECT_EQ(sensorview::draw(got.cr, 600, {}, p), 0);
    want.put(tr("msg.no_sensors"), 10, 28, 12, false, p.dim);
    EXPECT_LT(region_diff(got, want, 0, 0, 600, 78), 1);
    EXPECT_EQ(sensorview::describe({}), tr("msg.no_sensors"));
}

TEST(SensorView, CardsOutsideTheClipAreSkipped) {
    const Palette p = Palette::light();
    std::vector<SensorChannel> c(200, channel(SensorKind::Fan, {1000, 1100}));
    Canvas cv(600, 200, p.background);
    EXPECT_EQ(sensorview::draw(cv.cr, 600, c, p), 6) << "rows at 10, 96 and 182";
    cairo_rectangle(cv.cr, 0, 0, 600, 50);
    cairo_clip(cv.cr);
    EXPECT_EQ(sensorview::draw(cv.cr, 600, c, p), 2);
}

// start scans and takes the first reading at once; stop keeps the cards;
// the next start scans afresh.
TEST(SensorView, StartAndStop) {
    Hwmon h;
    const std::string dev = h.chip("hwmon0", {{"name", "k10temp"}, {"temp1_input", "45000"}, {"temp2_input", "47000"},
                                              {"fan1_input", "800"}});
    ScopedRoot root(h.t.path());
    SensorGraphs g;
    g.start();
    EXPECT_TRUE(g.running());
    ASSERT_EQ(g.channels().size(), 3u);
    EXPECT_EQ(g.channels()[0].value, 45.0);
    EXPECT_EQ(g.channels()[0].history.size(), 1u);
    EXPECT_EQ(g.needed_height(600), 184);
    g.stop();
    EXPECT_FALSE(g.running());
    EXPECT_EQ(g.channels().size(), 3u);
    h.write(dev, "fan1_input", "");
    g.start();
    EXPECT_EQ(g.channels().size(), 2u) << "unreadable at the scan";
    g.stop();
}

// The drawing area asks for the height of its rows of cards itself and
// carries their texts; once it is destroyed a restart touches nothing.
TEST(SensorView, AreaGlue) {
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (!display) GTEST_SKIP() << "no display";
    EnglishNumbers en;
    Hwmon h;
    h.chip("hwmon0", {{"name", "k10temp"}, {"temp1_input", "45000"}, {"temp2_input", "47000"}, {"fan1_input", "800"}});
    ScopedRoot root(h.t.path());
    SensorGraphs g;
    GtkWidget* area = g.build(Palette::light());
    g_object_ref_sink(area);
    g.start();
    int w = 0, ht = 0;
    gtk_widget_get_size_request(area, &w, &ht);
    EXPECT_EQ(ht, 184);
    AtkObject* a = gtk_widget_get_accessible(area);
    EXPECT_STREQ(atk_object_get_name(a), tr("tree.sensors"));
    EXPECT_EQ(std::string(atk_object_get_description(a)),
              "temp1  \xC2\xB7  k10temp  \xC2\xB7  45.0" + DEG + "\ntemp2  \xC2\xB7  k10temp  \xC2\xB7  47.0" + DEG +
                  "\nfan1  \xC2\xB7  k10temp  \xC2\xB7  800 rpm");
    gtk_widget_destroy(area);
    g_object_unref(area);
    g.start();
    EXPECT_TRUE(g.running());
    g.stop();
}

// An input that answers with no number ("nan", "inf" and the like, which
// strtod reads) is no reading: no value, no point of the graph, and in the
// end an input that is not live, as one that answers nothing.
TEST(SensorView, NonNumbersAreNoReading) {
    EnglishNumbers en;
    for (const char* text : {"nan", "-nan", "inf", "-inf", "garbage"}) {
        SCOPED_TRACE(text);
        Hwmon h;
        const std::string dev = h.chip("hwmon0", {{"name", "acpitz"}, {"temp1_input", "41000"}, {"temp1_crit", text}});
        ScopedRoot root(h.t.path());
        auto c = sensorview::scan_channels();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_DOUBLE_EQ(c[0].crit, 0.0) << "no critical point";
        sensorview::sample(c);
        h.write(dev, "temp1_input", std::string(text) + "\n");
        for (int i = 1; i <= sensorview::DEAD_AFTER; ++i) sensorview::sample(c);
        EXPECT_EQ(c[0].history, std::deque<double>{41.0});
        EXPECT_DOUBLE_EQ(c[0].value, 41.0);
        EXPECT_FALSE(sensorview::live(c[0]));
        EXPECT_EQ(sensorview::describe(c).find("nan"), std::string::npos);
        EXPECT_EQ(sensorview::describe(c).find("inf"), std::string::npos);
    }
}
