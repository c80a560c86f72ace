#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "canvas_support.h"
#include "i18n.h"
#include "liveview_area.h"
#include "netview.h"
#include "test_support.h"
#include "util.h"

using namespace testing_support;

namespace {

constexpr int64_t SECOND = 1'000'000;

// A /sys/class/net as the kernel lays it out: the class folder links to the
// device's folder, which holds operstate, speed and the counters.
struct Net {
    TempTree t;
    void add(const std::string& name, const std::string& operstate, const std::string& speed = "",
             uint64_t rx = 0, uint64_t tx = 0) {
        const std::string dev = "sys/devices/virtual/net/" + name;
        t.write(dev + "/operstate", operstate + "\n");
        if (!speed.empty()) t.write(dev + "/speed", speed + "\n");
        counters(name, rx, tx);
        t.link("sys/class/net/" + name, "../../devices/virtual/net/" + name);
    }
    void counters(const std::string& name, uint64_t rx, uint64_t tx) {
        t.write("sys/devices/virtual/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
        t.write("sys/devices/virtual/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
    }
    void raw(const std::string& name, const std::string& file, const std::string& text) {
        t.write("sys/devices/virtual/net/" + name + "/statistics/" + file, text);
    }
};

NetIface iface(const std::string& name, std::deque<double> rx = {}, std::deque<double> tx = {}) {
    NetIface f;
    f.name = f.shown = name;
    f.rx_history = std::move(rx);
    f.tx_history = std::move(tx);
    return f;
}

}  // namespace

// Only interfaces that are up, never "lo", in natural order; the speed only
// when the link reports a positive number.
TEST(NetView, ScanKeepsInterfacesThatAreUp) {
    EnglishNumbers en;
    Net n;
    n.add("lo", "up");
    n.add("eth10", "up", "1000", 5, 7);
    n.add("eth2", "up", "-1");
    n.add("eth3", "down", "1000");
    n.add("wlan0", "dormant");
    n.add("veth0", "up", "10000");
    n.add("usb0", "up", "0");
    n.add("br0", "unknown");
    ScopedRoot root(n.t.path());
    const auto got = netview::scan_interfaces(SECOND);
    std::vector<std::string> names, speeds;
    for (const auto& f : got) {
        names.push_back(f.name);
        speeds.push_back(f.speed);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"eth2", "eth10", "usb0", "veth0"}));
    EXPECT_EQ(speeds, (std::vector<std::string>{"", "1,000 Mbit/s", "", "10,000 Mbit/s"}));
    EXPECT_EQ(got[1].rx_total, 5u);
    EXPECT_EQ(got[1].tx_total, 7u);
    EXPECT_EQ(got[1].rx_rate, 0.0);
    EXPECT_TRUE(got[1].rx_history.empty());
}

// The kernel takes any bytes but "/" in a name: the shown name is valid
// UTF-8 while the counters are still read from the folder as named.
TEST(NetView, NameWithInvalidBytes) {
    Net n;
    const std::string bad = "et\xFFh0";
    n.add(bad, "up", "", 100, 0);
    ScopedRoot root(n.t.path());
    auto got = netview::scan_interfaces(SECOND);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, bad);
    EXPECT_EQ(got[0].shown, util::valid_utf8(bad));
    EXPECT_NE(got[0].shown, bad);
    int64_t last = SECOND;
    n.counters(bad, 1100, 0);
    netview::sample(got, last, 2 * SECOND);
    EXPECT_DOUBLE_EQ(got[0].rx_rate, 1000.0);
}

// Rates are bytes over the time that really passed: a late tick (the loop
// blocked, the process stopped) shows the same rate, not a spike; a reading
// right after another is skipped; a counter that went back gives 0 once.
TEST(NetView, RatesOverMeasuredTime) {
    Net n;
    n.add("eth0", "up", "", 0, 0);
    ScopedRoot root(n.t.path());
    int64_t last = 10 * SECOND;
    auto f = netview::scan_interfaces(last);
    struct Step {
        const char* what;
        int64_t at_us;
        uint64_t rx, tx;
        bool taken;
        double rx_rate, tx_rate;
    };
    const Step steps[] = {
        {"one second", 11 * SECOND, 100'000, 50'000, true, 100'000, 50'000},
        {"five seconds late", 16 * SECOND, 600'000, 300'000, true, 100'000, 50'000},
        {"0.1 s after: skipped", 16 * SECOND + 100'000, 900'000, 900'000, false, 100'000, 50'000},
        {"then measured from the last reading", 17 * SECOND, 700'000, 350'000, true, 100'000, 50'000},
        {"half a second", 17 * SECOND + 500'000, 750'000, 400'000, true, 100'000, 100'000},
        {"counter went back", 18 * SECOND + 500'000, 10, 400'000, true, 0, 0},
        {"measured from the lower value", 19 * SECOND + 500'000, 2'010, 401'000, true, 2'000, 1'000},
    };
    size_t entries = 0;
    for (const Step& s : steps) {
        n.counters("eth0", s.rx, s.tx);
        EXPECT_EQ(netview::sample(f, last, s.at_us), s.taken) << s.what;
        if (s.taken) ++entries;
        EXPECT_DOUBLE_EQ(f[0].rx_rate, s.rx_rate) << s.what;
        EXPECT_DOUBLE_EQ(f[0].tx_rate, s.tx_rate) << s.what;
        EXPECT_EQ(f[0].rx_history.size(), entries) << s.what;
        EXPECT_EQ(f[0].rx_history.back(), s.rx_rate) << s.what;
    }
    EXPECT_EQ(f[0].rx_total, 2'010u);
}

// A counter file that cannot be read is no reading: nothing is added, and
// the next good value is measured from the last good one over the whole gap.
TEST(NetView, UnreadableCounterIsNoReading) {
    Net n;
    n.add("eth0", "up", "", 1'000, 1'000);
    ScopedRoot root(n.t.path());
    int64_t last = SECOND;
    auto f = netview::scan_interfaces(last);
    n.counters("eth0", 2'000, 2'000);
    netview::sample(f, last, 2 * SECOND);
    for (const char* text : {"", "x\n"}) {
        n.raw("eth0", "rx_bytes", text);
        netview::sample(f, last, last + SECOND);
        EXPECT_EQ(f[0].rx_history.size(), 1u) << "'" << text << "'";
        EXPECT_EQ(f[0].rx_total, 2'000u) << "'" << text << "'";
        EXPECT_EQ(f[0].tx_history.size(), 1u + (text[0] ? 2 : 1)) << "the other counter goes on";
    }
    n.raw("eth0", "rx_bytes", "8000\n");
    netview::sample(f, last, last + SECOND);
    EXPECT_DOUBLE_EQ(f[0].rx_rate, 2'000.0) << "6,000 bytes over three seconds";
    EXPECT_EQ(f[0].rx_history.size(), 2u);
}

TEST(NetView, HistoryKeepsTwoMinutes) {
    Net n;
    n.add("eth0", "up");
    ScopedRoot root(n.t.path());
    int64_t last = SECOND;
    auto f = netview::scan_interfaces(last);
    for (int i = 1; i <= 130; ++i) {
        n.counters("eth0", 10ULL * i * (i + 1) / 2, 0);
        netview::sample(f, last, (i + 1) * SECOND);
    }
    ASSERT_EQ(f[0].rx_history.size(), 120u);
    EXPECT_DOUBLE_EQ(f[0].rx_history.front(), 110.0);
    EXPECT_DOUBLE_EQ(f[0].rx_history.back(), 1300.0);
}

TEST(NetView, Heights) {
    EXPECT_EQ(netview::height_for(0), 96);
    EXPECT_EQ(netview::height_for(1), 116);
    EXPECT_EQ(netview::height_for(2), 220);
    EXPECT_EQ(netview::height_for(300), 300 * 104 + 12);
    NetGraphs g;
    EXPECT_EQ(g.needed_height(), 96);
}

// Card frames, the graph box and its middle line, the two-sided graph on a
// scale of at least 8 KiB/s, the second card 104 lower.
TEST(NetView, CardsAndGraph) {
    EnglishNumbers en;
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        Canvas cv(600, 240, p.background);
        // Receive: 4096 B/s then 8192 B/s (10 and 20 px above the middle);
        // transmit 2048 B/s (5 px below).
        std::vector<NetIface> ifaces = {iface("eth0", {4096, 4096, 8192}, {2048, 2048, 2048}), iface("eth1")};
        EXPECT_EQ(netview::draw(cv.cr, 600, ifaces, p), 2);
        const Rgb panel = solid(p.panel);
        const Rgb box = over(p.text, 0.06, panel);
        for (int top : {10, 114}) {
            EXPECT_TRUE(near(cv.at(15, top + 48), panel)) << "card at " << top;
            EXPECT_TRUE(near(cv.at(300, top + 45), box)) << "graph box at " << top;
            EXPECT_FALSE(near(cv.at(300, top + 64), box, 6)) << "middle line at " << top;
        }
        EXPECT_TRUE(near(cv.at(5, 50), solid(p.background))) << "margin";
        const int mid = 10 + 42 + 22;
        const Rgb rx_fill = over("#3BE08C", 0.35, box);
        const Rgb tx_fill = over("#4FD2FF", 0.35, box);
        // step = 556 / 119: samples at x 568.7, 573.3 and 578; the newest
        // receive sample (8192) reaches 20 px up, the older ones (4096) 10.
        EXPECT_TRUE(near(cv.at(571, mid - 7), rx_fill, 8));
        EXPECT_TRUE(near(cv.at(571, mid - 13), box, 8)) << "above the older receive samples";
        EXPECT_TRUE(near(cv.at(577, mid - 15), rx_fill, 8)) << "the newest sample";
        EXPECT_TRUE(near(cv.at(571, mid + 3), tx_fill, 8));
        EXPECT_TRUE(near(cv.at(571, mid + 8), box, 8)) << "below the transmit samples";
        EXPECT_TRUE(near(cv.at(300, mid - 5), box)) << "left of the history";
        // The second card has no history: its box is empty.
        EXPECT_TRUE(near(cv.at(574, 114 + 42 + 12), over(p.text, 0.06, panel)));
    }
}

// The texts of a card, against the same texts drawn at their places.
TEST(NetView, CardTexts) {
    EnglishNumbers en;
    const Palette p = Palette::dark_();
    NetIface f = iface("enp3s0");
    f.speed = "1,000 Mbit/s";
    f.rx_rate = 1536.4;
    f.tx_rate = 3 * 1024 * 1024;
    f.rx_total = 5'000'000;
    f.tx_total = 12;
    Canvas got(600, 120, p.background), want(600, 120, p.panel);
    netview::draw(got.cr, 600, {f}, p);
    want.put("enp3s0", 22, 30, 14, true, p.text);
    want.put("1,000 Mbit/s", 22 + want.width_of("enp3s0", 14, true) + 10, 30, 10.5, false, p.dim);
    const double tx_left = 578 - want.width_of("TX 3.00 MiB/s", 12, true);
    want.put("TX 3.00 MiB/s", tx_left, 30, 12, true, "#4FD2FF");
    want.put_right("RX 1.50 KiB/s", tx_left - 14, 30, 12, true, "#3BE08C");
    want.put("RX 4.77 MiB    TX 12 B", 22, 44, 9.5, false, p.dim);
    EXPECT_LT(region_diff(got, want, 20, 14, 580, 47), 2);
    EXPECT_EQ(netview::describe({f}),
              "enp3s0  \xC2\xB7  1,000 Mbit/s  \xC2\xB7  RX 1.50 KiB/s  \xC2\xB7  TX 3.00 MiB/s  \xC2\xB7  "
              "RX 4.77 MiB    TX 12 B");
}

// Before any sample: both rates read 0 B/s and the scale 8.00 KiB/s, with
// the language's decimal separator.
TEST(NetView, ScaleText) {
    EnglishNumbers comma(",", ".");
    const Palette p = Palette::light();
    Canvas got(600, 120, p.background);
    netview::draw(got.cr, 600, {iface("eth0")}, p);
    Canvas want(600, 120, p.panel);
    want.set(p.text, 0.06);
    cairo_rectangle(want.cr, 22, 52, 556, 44);
    cairo_fill(want.cr);
    want.put("8,00 KiB/s", 26, 62, 8.5, false, p.dim);
    EXPECT_LT(region_diff(got, want, 24, 53, 120, 73), 2);
    EXPECT_NE(netview::describe({iface("eth0")}).find("RX 0 B/s  \xC2\xB7  TX 0 B/s"), std::string::npos);
}

// A name with a byte 0xFF in the middle of the list does not stop the cards
// after it from being drawn.
TEST(NetView, BadNameDoesNotStopLaterCards) {
    const Palette p = Palette::light();
    std::vector<NetIface> ifaces = {iface("a\xFF"), iface("eth1")};
    ifaces[0].shown = ifaces[0].name;  // even unrepaired
    Canvas got(600, 240, p.background), want(600, 240, p.panel);
    netview::draw(got.cr, 600, ifaces, p);
    want.put("eth1", 22, 134, 14, true, p.text);
    EXPECT_LT(region_diff(got, want, 22, 118, 100, 138), 2);
}

TEST(NetView, NoInterface) {
    const Palette p = Palette::light();
    Canvas got(600, 96, p.background), want(600, 96, p.background);
    EXPECT_EQ(netview::draw(got.cr, 600, {}, p), 0);
    want.put(tr("net.none_active"), 10, 28, 12, false, p.dim);
    EXPECT_LT(region_diff(got, want, 0, 0, 600, 96), 1);
    EXPECT_EQ(netview::describe({}), tr("net.none_active"));
}

// Only the cards inside the clip are drawn, so a pane of hundreds of
// interfaces costs what the visible ones cost.
TEST(NetView, CardsOutsideTheClipAreSkipped) {
    const Palette p = Palette::light();
    std::vector<NetIface> ifaces(300, iface("veth"));
    Canvas cv(400, 600, p.background);
    EXPECT_EQ(netview::draw(cv.cr, 400, ifaces, p), 6) << "cards 0..5 reach into 0..600";
    cairo_save(cv.cr);
    cairo_translate(cv.cr, 0, -104.0 * 250);  // scrolled to card 250
    cairo_rectangle(cv.cr, 0, 104.0 * 250 + 10, 400, 200);
    cairo_clip(cv.cr);
    EXPECT_EQ(netview::draw(cv.cr, 400, ifaces, p), 2);
    cairo_restore(cv.cr);
    EXPECT_TRUE(near(cv.at(200, 15), solid(p.panel))) << "card 250 at the top";
}

// The view's lifecycle: start scans and runs one timer, a second start
// replaces it, stop ends it; the scan is kept until the next start.
TEST(NetView, StartAndStop) {
    Net n;
    n.add("eth0", "up");
    n.add("eth1", "up");
    ScopedRoot root(n.t.path());
    NetGraphs g;
    g.start();
    EXPECT_TRUE(g.running());
    EXPECT_EQ(g.needed_height(), 220);
    g.start();
    EXPECT_TRUE(g.running());
    g.stop();
    EXPECT_FALSE(g.running());
    g.stop();
    EXPECT_EQ(g.interfaces().size(), 2u);
    n.t.write("sys/devices/virtual/net/eth1/operstate", "down\n");
    g.start();
    EXPECT_EQ(g.interfaces().size(), 1u) << "down at the next scan";
    g.stop();
}

// The drawing area asks for the height of its cards itself (the pane's
// viewport scrolls by it), names itself and carries the cards' texts; once
// the area is destroyed a restart touches nothing.
TEST(NetView, AreaGlue) {
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (!display) GTEST_SKIP() << "no display";
    EnglishNumbers en;
    Net n;
    n.add("eth0", "up", "100");
    n.add("eth1", "up");
    ScopedRoot root(n.t.path());
    NetGraphs g;
    GtkWidget* area = g.build(Palette::light());
    g_object_ref_sink(area);
    AtkObject* a = gtk_widget_get_accessible(area);
    EXPECT_STREQ(atk_object_get_description(a), tr("net.none_active"));
    g.start();
    int w = 0, h = 0;
    gtk_widget_get_size_request(area, &w, &h);
    EXPECT_EQ(h, 220);
    EXPECT_STREQ(atk_object_get_name(a), tr("tree.network"));
    EXPECT_EQ(std::string(atk_object_get_description(a)),
              "eth0  \xC2\xB7  100 Mbit/s  \xC2\xB7  RX 0 B/s  \xC2\xB7  TX 0 B/s  \xC2\xB7  RX 0 B    TX 0 B\n"
              "eth1  \xC2\xB7  RX 0 B/s  \xC2\xB7  TX 0 B/s  \xC2\xB7  RX 0 B    TX 0 B");
    // Every setting of a name is announced to screen readers, even the same
    // name: the texts given again each second must not repeat it.
    int renamed = 0;
    const gulong handler =
        g_signal_connect_swapped(a, "notify::accessible-name", G_CALLBACK(+[](int* n) { ++*n; }), &renamed);
    g.start();
    EXPECT_EQ(renamed, 0);
    g_signal_handler_disconnect(a, handler);
    gtk_widget_destroy(area);
    g_object_unref(area);
    g.start();
    EXPECT_TRUE(g.running());
    g.stop();
}

namespace {

// The main loop turned until `done` holds (at most five seconds: a busy
// machine restyles late), or for a tenth of a second when nothing is
// awaited, as where a call must not come.
void settle(const std::function<bool()>& done = {}) {
    const gint64 end = g_get_monotonic_time() + (done ? 5'000'000 : 100'000);
    while (g_get_monotonic_time() < end && !(done && done())) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
}

// The text scale the display had, back whatever a check found.
struct DpiBack {
    GtkSettings* settings;
    int dpi;
    ~DpiBack() { g_object_set(settings, "gtk-xft-dpi", dpi, nullptr); }
};

}  // namespace

// A new Xft.dpi while running restyles the area, which asks for its cards'
// height at the new text scale; the pane's height follows it too.
TEST(NetView, HeightFollowsTheTextScale) {
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (!display) GTEST_SKIP() << "no display";
    Net n;
    n.add("eth0", "up");
    ScopedRoot root(n.t.path());
    GtkSettings* settings = gtk_settings_get_default();
    int dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    if (dpi <= 0) GTEST_SKIP() << "the display sets no Xft.dpi";
    NetGraphs g;
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), g.build(Palette::light()));
    gtk_widget_show_all(window);
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(window));
    g.start();
    auto height = [&] {
        int w = 0, h = 0;
        gtk_widget_get_size_request(area, &w, &h);
        return h;
    };
    settle([&] { return height() > 0; });
    const int at_one = height();
    EXPECT_EQ(at_one, static_cast<int>(std::ceil(netview::height_for(1) * dpi / (96.0 * 1024))));
    const DpiBack back_after_sizes{settings, dpi};
    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
    const int at_half_more = static_cast<int>(std::ceil(netview::height_for(1) * 1.5));
    settle([&] { return height() == at_half_more; });
    EXPECT_EQ(height(), at_half_more);
    EXPECT_EQ(g.needed_height(), height());
    g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
    settle([&] { return height() == at_one; });
    EXPECT_EQ(height(), at_one);
    g.stop();
    gtk_widget_destroy(window);
}

// Sizes worked out from a card's height outside its area (the pane around
// it) are redone when the text scale moves: once per new scale, after the
// restyling, and never for a restyle that keeps the scale or for a widget
// that is gone.
TEST(LiveArea, RescaleToldOncePerNewScale) {
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (!display) GTEST_SKIP() << "no display";
    GtkSettings* settings = gtk_settings_get_default();
    int dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    if (dpi <= 0) GTEST_SKIP() << "the display sets no Xft.dpi";
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    struct Told {
        GtkWidget* box;
        std::vector<double> scales;
    } told{box, {}};
    live_area::on_rescale(box, [](gpointer p) {
        auto* t = static_cast<Told*>(p);
        t->scales.push_back(live_area::text_scale(t->box));
    }, &told);
    const double at_start = dpi / (96.0 * 1024);
    settle();
    gtk_widget_reset_style(box);  // restyled at the same scale
    settle();
    EXPECT_TRUE(told.scales.empty());
    const DpiBack back_after_rescales{settings, dpi};
    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
    settle([&] { return !told.scales.empty(); });
    ASSERT_EQ(told.scales.size(), 1u);
    EXPECT_DOUBLE_EQ(told.scales[0], 1.5) << "told before the new scale took";
    g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
    settle([&] { return told.scales.size() >= 2; });
    ASSERT_EQ(told.scales.size(), 2u);
    EXPECT_DOUBLE_EQ(told.scales[1], at_start);
    gtk_widget_destroy(window);
    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
    settle();
    EXPECT_EQ(told.scales.size(), 2u) << "told about a widget that is gone";
    g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
    settle();
}
