// The monitor bar's widgets: what build packs, the memory tooltip and the
// gauges' accessible texts after a tick, and that no timer outlives the
// widgets it draws into.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "i18n.h"
#include "monitor.h"
#include "test_support.h"

using namespace testing_support;

namespace {

bool have_display() {
    static const bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

void run_loop_for(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

struct Tree {
    TempTree t;
    Tree() {
        t.write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n"
                             "cpu1 50 0 50 400 0 0 0 0 0 0\n");
        t.write("proc/meminfo", "MemTotal: 8000000 kB\nMemAvailable: 2000000 kB\n");
        t.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\n");
        for (int n = 0; n < 2; ++n) {
            const std::string d = "sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology/";
            t.write(d + "physical_package_id", "0\n");
            t.write(d + "core_cpus_list", std::to_string(n) + "\n");
        }
    }
};

std::string description_of(GtkWidget* w) {
    const char* d = atk_object_get_description(gtk_widget_get_accessible(w));
    return d ? d : "";
}

}  // namespace

TEST(MonitorBarWidget, BuildsFourNamedAreasAndFillsThemEachTick) {
    if (!have_display()) GTEST_SKIP() << "no display";
    EnglishNumbers en;
    Tree tree;
    ScopedRoot root(tree.t.path());
    MonitorBar bar;
    GtkWidget* win = gtk_offscreen_window_new();
    GtkWidget* box = bar.build(Palette::light());
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_widget_show_all(win);

    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    ASSERT_EQ(g_list_length(kids), 4u);
    const char* names[] = {"Kestrova", "CPU load", "Temperature", "Memory"};
    const int widths[] = {258, 240, 132, 96};
    int i = 0;
    GtkWidget* areas[4];
    for (GList* l = kids; l; l = l->next, ++i) {
        areas[i] = GTK_WIDGET(l->data);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(areas[i])), names[i]);
        int w = 0, h = 0;
        gtk_widget_get_size_request(areas[i], &w, &h);
        EXPECT_EQ(w, widths[i]);
        EXPECT_EQ(h, 104);
    }
    g_list_free(kids);
    EXPECT_EQ(gtk_widget_get_margin_start(box), 6);
    EXPECT_EQ(gtk_widget_get_margin_top(box), 4);

    // The first sample at build has no load yet; the tick after it has.
    EXPECT_EQ(description_of(areas[1]), "CPU load   2C/2T   Test CPU  \xC2\xB7  0 %");
    tree.t.write("proc/stat", "cpu  200 0 200 900 0 0 0 0 0 0\ncpu0 150 0 50 400 0 0 0 0 0 0\n"
                              "cpu1 50 0 50 500 0 0 0 0 0 0\n");
    EXPECT_TRUE(MonitorBar::on_tick(&bar));
    EXPECT_EQ(description_of(areas[1]), "CPU load   2C/2T   Test CPU  \xC2\xB7  67 %");
    EXPECT_EQ(description_of(areas[2]), "no sensor");
    char* tip = gtk_widget_get_tooltip_text(areas[3]);
    ASSERT_NE(tip, nullptr);
    EXPECT_STREQ(tip, "Used: 5.72 GiB\nTotal: 7.63 GiB");
    EXPECT_EQ(description_of(areas[3]), "75 %\nUsed: 5.72 GiB\nTotal: 7.63 GiB");
    g_free(tip);

    // After a change of language the next tick names the gauges anew, as
    // their drawn titles are.
    I18n::instance().set_language("de");
    const std::string german = tr("monitor.cpu");
    EXPECT_TRUE(MonitorBar::on_tick(&bar));
    I18n::instance().set_language("en");
    EXPECT_NE(german, names[1]);
    EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(areas[1])), german);
    EXPECT_TRUE(MonitorBar::on_tick(&bar));
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(areas[1])), names[1]);

    run_loop_for(120);  // a few frames of the logo
    bar.set_palette(Palette::dark_());
    run_loop_for(60);
    gtk_widget_destroy(win);
}

TEST(MonitorBarWidget, NoTimerOutlivesTheWidgets) {
    if (!have_display()) GTEST_SKIP() << "no display";
    Tree tree;
    ScopedRoot root(tree.t.path());
    // A toolkit critical (a timer touching a destroyed widget, removing a
    // source twice) ends the test.
    const GLogLevelFlags old = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));

    auto bar = std::make_unique<MonitorBar>();
    GtkWidget* win = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(win), bar->build(Palette::light()));
    gtk_widget_show_all(win);
    run_loop_for(80);
    EXPECT_NE(g_main_context_find_source_by_user_data(nullptr, bar.get()), nullptr) << "the animation runs";

    gtk_widget_destroy(win);
    EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, bar.get()), nullptr)
        << "the animation ends with the box";
    // The window's 1000 ms tick may still come once after the window is gone.
    EXPECT_TRUE(MonitorBar::on_tick(bar.get()));
    bar->set_palette(Palette::dark_());
    run_loop_for(80);
    bar.reset();

    // A bar destroyed with its widgets still alive takes its timer and its
    // handlers along.
    auto other = std::make_unique<MonitorBar>();
    GtkWidget* box = other->build(Palette::light());
    g_object_ref_sink(box);
    void* key = other.get();
    other.reset();
    EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, key), nullptr);
    gtk_widget_destroy(box);
    g_object_unref(box);

    g_log_set_always_fatal(old);
}
