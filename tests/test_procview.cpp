// The process list's widgets on fixture /proc trees (rows, filter, status,
// which rows a pass touches, selection and scroll across a large update)
// and the load-bar cell drawn on image surfaces.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "i18n.h"
#include "procview.h"
#include "procview_seam.h"
#include "test_support.h"
#include "util.h"
#include "util_seam.h"
#include "viewdraw.h"

using namespace testing_support;
using namespace procview;

namespace {

// Checks a GTK process list at two levels. BarCell renders one cell into a fresh cairo surface and
// reads pixels back. ListOnFixture writes made-up /proc entries into a temporary tree, runs a pass
// with a chosen clock value, and reads the result from the model, the status label or a column's
// renderer. Load comes from the difference between two passes, so a test that expects a load
// writes higher ticks and passes again a second later. The timer test runs a real main loop
// instead and counts file reads.
constexpr int64_t SECOND = 1000000;

// The static makes gtk_init_check run once, on the first call; later tests reuse its answer.
bool have_display() {
    static const bool ok = gtk_init_check(nullptr, nullptr);
    return ok;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in SetUp, not in a
// helper. GoogleTest then leaves out the test body but still calls TearDown, which therefore has
// to cope with members that are still null.
#define NEED_DISPLAY() \
    if (!have_display()) GTEST_SKIP() << "no display"

// Runs queued events and idle work until none is pending, without blocking. Layout and scroll
// values are up to date only after this.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// ---- the load-bar cell -------------------------------------------------------------

struct Pixel {
    int r, g, b;
};

class BarCell : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_DISPLAY();
        widget = gtk_tree_view_new();
        // New widgets and renderers carry a floating reference. Sinking it makes the fixture the
        // owner, which the unref in TearDown balances.
        g_object_ref_sink(widget);
        cell = bar_renderer_new();
        g_object_ref_sink(cell);
        g_object_set(cell, "xalign", 1.0f, nullptr);
    }
    void TearDown() override {
        if (surface) cairo_surface_destroy(surface);
        if (cell) g_object_unref(cell);
        if (widget) g_object_unref(widget);
    }
    // Draws the cell at (10, 10) of a white 140 × 60 surface.
    void draw(double fraction, int w, int h, const char* text = "", bool selected = false) {
        // Each draw starts on a new white surface, so nothing from an earlier call in the same
        // test can be counted as painted.
        if (surface) cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 140, 60);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // The empty default text leaves the bar as the only thing that paints, which extent()
        // relies on.
        g_object_set(cell, "text", text, nullptr);
        bar_renderer_set_fraction(cell, fraction);
        const GdkRectangle area{10, 10, w, h};
        gtk_cell_renderer_render(cell, cr, widget, &area, &area,
                                 selected ? GTK_CELL_RENDERER_SELECTED : GtkCellRendererState(0));
        cairo_destroy(cr);
        // Cairo may hold back drawing; the flush must come before at() reads the pixel memory
        // directly.
        cairo_surface_flush(surface);
    }
    Pixel at(int x, int y) const {
        const unsigned char* d = cairo_image_surface_get_data(surface);
        // RGB24 stores a pixel as a native-endian 32-bit word with red in bits 16 to 23, so shifts
        // on the word work on either byte order. Rows are a stride apart, which is in bytes. There
        // is no bounds check: x must be 0 to 139, y 0 to 59, and draw() must have run.
        const auto px = *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(surface) + x * 4);
        return {static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF), static_cast<int>(px & 0xFF)};
    }
    bool painted(int x, int y) const {
        const Pixel p = at(x, y);
        // A channel has to fall below 250 of 255 to count, so a faint trace of antialiasing at a
        // rounded corner passes as blank.
        return p.r < 250 || p.g < 250 || p.b < 250;
    }
    // The painted box: {left, top, right, bottom}, inclusive; all -1 when nothing.
    std::vector<int> extent() const {
        std::vector<int> e{-1, -1, -1, -1};
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 140; ++x) {
                // The scan goes row by row from the top, so the first painted pixel fixes the top
                // and the latest one the bottom. Left and right need a comparison, since a lower
                // row may reach further out than the one above it.
                if (!painted(x, y)) continue;
                if (e[0] < 0 || x < e[0]) e[0] = x;
                if (e[1] < 0) e[1] = y;
                e[2] = std::max(e[2], x);
                e[3] = y;
            }
        return e;
    }
    // The ramp colour at `alpha` over white, as 8-bit channels.
    static Pixel over_white(double t, double alpha) {
        const viewdraw::Ramp c = viewdraw::load_color(t);
        // Plain source-over blending on white. A channel of 0.5 at alpha 0.42 gives 0.21 + 0.58 =
        // 0.79, which is 201 of 255.
        auto ch = [&](double v) { return static_cast<int>(std::lround((v * alpha + (1 - alpha)) * 255)); };
        return {ch(c.r), ch(c.g), ch(c.b)};
    }
    // Two steps of tolerance per channel absorb the rounding of 8-bit blending.
    static void expect_near(Pixel got, Pixel want) {
        EXPECT_NEAR(got.r, want.r, 2);
        EXPECT_NEAR(got.g, want.g, 2);
        EXPECT_NEAR(got.b, want.b, 2);
    }

    GtkWidget* widget = nullptr;
    GtkCellRenderer* cell = nullptr;
    cairo_surface_t* surface = nullptr;
};

TEST_F(BarCell, LengthFollowsTheLoad) {
    // Load 0.5 gives 92 × 0.5 = 46 pixels, columns 12 to 57. Load 0.005 would give 0.46 of a pixel
    // and is raised to 3, columns 12 to 14, while 0.004 draws nothing, as do NaN and negative
    // loads.
    struct Case {
        double fraction;
        int right;  // last painted column; -1 for no bar
    };
    // A cell 96 wide at x 10: the bar starts at 12 and is (96 - 4) × t long.
    const Case cases[] = {
        {0.0, -1}, {0.004, -1}, {std::nan(""), -1}, {-0.5, -1},
        {0.005, 14},            // the shortest bar: 3 pixels
        {0.5, 12 + 46 - 1}, {1.0, 12 + 92 - 1},
        {1.5, 12 + 92 - 1},     // one and a half processors: full, not longer
    };
    for (const auto& c : cases) {
        draw(c.fraction, 96, 20);
        const auto e = extent();
        EXPECT_EQ(e[2], c.right) << c.fraction;
        if (c.right >= 0) EXPECT_EQ(e[0], 12) << c.fraction;
    }
}

// The cell's top is at y 10. At height 20 the bar fills rows 14 to 25, leaving 4 above and 4
// below; at height 10 it fills rows 13 to 16, leaving 3 on each side.
TEST_F(BarCell, HeightAndPlace) {
    draw(1.0, 96, 20);
    auto e = extent();
    EXPECT_EQ(e[1], 14);  // 4 below the cell's top
    EXPECT_EQ(e[3], 25);  // 12 high
    draw(1.0, 96, 10);
    e = extent();
    EXPECT_EQ(e[1], 13);  // 4 high, centred
    EXPECT_EQ(e[3], 16);
}

// Sample points lie well inside the bar, away from its rounded corners: row 20 is within rows 14
// to 25, and even the 0.1 bar, about 9 pixels long from column 12, covers column 14. Load 1.5 must
// have the colour of 1.0, and a selected row gets a fainter bar.
TEST_F(BarCell, ColourAndSelection) {
    draw(1.0, 96, 20);
    expect_near(at(50, 20), over_white(1.0, 0.42));
    draw(1.5, 96, 20);
    expect_near(at(50, 20), over_white(1.0, 0.42));
    draw(0.5, 96, 20);
    expect_near(at(30, 20), over_white(0.5, 0.42));
    draw(0.5, 96, 20, "", true);
    expect_near(at(30, 20), over_white(0.5, 0.30));
    draw(0.1, 96, 20);
    expect_near(at(14, 20), over_white(0.1, 0.42));
}

// The shortest bar keeps within its own 3 pixels: corners of radius 3 on a
// bar 3 long would swing out to the left of the cell.
TEST_F(BarCell, ShortBarStaysInsideItsLength) {
    draw(0.005, 96, 20);
    const auto e = extent();
    EXPECT_EQ(e[0], 12);
    EXPECT_EQ(e[2], 14);
    for (int y = 0; y < 60; ++y) EXPECT_FALSE(painted(11, y)) << y;
}

// At 0.8 the bar is about 74 pixels long and ends near column 85, so it reaches into the columns
// searched for text.
TEST_F(BarCell, TextIsDrawnWithOrWithoutBar) {
    for (double f : {0.0, 0.8}) {
        draw(f, 96, 20, "88.8");
        // Right-aligned: dark pixels of the text near the cell's right end.
        int dark = 0;
        for (int y = 10; y < 30; ++y)
            for (int x = 80; x < 106; ++x) {
                const Pixel p = at(x, y);
                // The bar can't pass for text here: at alpha 0.42 over white a channel stays at
                // 148 or more, a sum of at least 443, well above the limit of 300.
                if (p.r + p.g + p.b < 300) ++dark;
            }
        EXPECT_GT(dark, 10) << f;
    }
}

// Right to left the number stands at the cell's left end: the bar grows
// from the right edge and stops short of the number, even when full.
TEST_F(BarCell, RightToLeftBarNeverReachesTheNumber) {
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
    for (double f : {0.005, 0.3, 1.0, 1.5}) {
        draw(f, 96, 20, "100.0");
        int text_right = -1, bar_left = -1, bar_right = -1;
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 106; ++x) {
                const Pixel p = at(x, y);
                if (p.r + p.g + p.b < 300) text_right = std::max(text_right, x);
                // The bar is coloured, the text grey.
                if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 30) {
                    if (bar_left < 0 || x < bar_left) bar_left = x;
                    bar_right = std::max(bar_right, x);
                }
            }
        ASSERT_GE(text_right, 10) << f;
        EXPECT_LT(text_right, 60) << "the number at the left: " << f;
        EXPECT_EQ(bar_right, 10 + 96 - 3) << "the bar ends at the right edge: " << f;
        EXPECT_GT(bar_left, text_right + 2) << "the bar stops short of the number: " << f;
    }
}

// The number's width is measured again when the text grows (a new font or
// text scale): the bar still stops short of it.
TEST_F(BarCell, RightToLeftBarFollowsTheTextSize) {
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontDescription* font = pango_font_description_copy(pango_context_get_font_description(context));
    for (int size : {10, 20}) {
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_context_set_font_description(context, font);
        draw(1.0, 96, 40, "100.0");
        int text_right = -1, bar_left = -1;
        for (int y = 10; y < 50; ++y)
            for (int x = 10; x < 106; ++x) {
                const Pixel p = at(x, y);
                if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 30) {
                    if (bar_left < 0 || x < bar_left) bar_left = x;
                } else if (p.r + p.g + p.b < 300) {
                    text_right = std::max(text_right, x);
                }
            }
        ASSERT_GE(text_right, 10) << size;
        EXPECT_GT(bar_left, text_right + 2) << "the bar stops short of the number at " << size << " px";
    }
    pango_font_description_free(font);
}

// ---- the list on a fixture /proc --------------------------------------------------------

std::string stat_line(int pid, const std::string& comm, uint64_t ticks, uint64_t start, uint64_t flags,
                      uint64_t arg_start, int threads) {
    std::ostringstream s;
    s << pid << " (" << comm << ") S 1 " << pid << " " << pid << " 0 -1 " << flags << " 100 0 0 0 " << ticks
      << " 0 0 0 20 0 " << threads << " 0 " << start << " 1000000 10 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 "
      << arg_start << " " << arg_start + 16 << " 0 0 0\n";
    return s.str();
}

struct FakeProc {
    int pid;
    std::string comm;
    uid_t uid;
    std::string cmdline;
    uint64_t ticks = 0;
    uint64_t start = 100;
    uint64_t pages = 256;
    uint64_t flags = 0x400000;
    uint64_t arg_start = 0;  // where the arguments lie; a new place after an exec
    int threads = 2;         // loads up to 200 %
};

void write(TempTree& t, const FakeProc& p) {
    const std::string dir = "proc/" + std::to_string(p.pid) + "/";
    t.write(dir + "stat", stat_line(p.pid, p.comm, p.ticks, p.start, p.flags, p.arg_start, p.threads));
    t.write(dir + "statm", "1000 " + std::to_string(p.pages) + " 0 0 0 0 0\n");
    t.write(dir + "cmdline", p.cmdline);
    t.write(dir + "status", "Uid:\t" + std::to_string(p.uid) + "\t" + std::to_string(p.uid) + "\t0\t0\n");
}

class ListOnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_DISPLAY();
        en = std::make_unique<EnglishNumbers>();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 300);
        gtk_container_add(GTK_CONTAINER(window), view.build(Palette::light()));
        // A fixed uid keeps the "mine" filter independent of the account that runs the tests.
        ProcessViewTesting::set_uid(view, 1000);
    }
    void TearDown() override {
        // The window goes while `view` is still alive, as members are destroyed only after
        // TearDown.
        if (window) gtk_widget_destroy(window);
    }
    // Samples the fixture tree and then brings the rows up to date from that sample, in this
    // order. `now` is in microseconds and must grow from call to call, since the load is ticks
    // gained over time passed. The root is redirected only for the length of the call.
    void pass(int64_t now) {
        ScopedRoot root(tree.path());
        ProcessViewTesting::sample_only(view, now);
        ProcessViewTesting::update_rows(view);
    }
    // The shown rows, in the shown order, as "pid user cpu cmd".
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        GtkTreeModel* m = ProcessViewTesting::shown(view);
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
            int pid;
            gchar *user, *cmd;
            double cpu;
            // The model hands out copies of strings, so both have to be freed after each row.
            gtk_tree_model_get(m, &it, COL_PID, &pid, COL_USER, &user, COL_CPU, &cpu, COL_CMD, &cmd, -1);
            out.push_back(std::to_string(pid) + " " + user + " " + util::fmt_double(cpu, 1) + " " + cmd);
            g_free(user);
            g_free(cmd);
        }
        return out;
    }
    std::string status() { return gtk_label_get_text(GTK_LABEL(ProcessViewTesting::status(view))); }
    GtkTreeViewColumn* column(int index) {
        return gtk_tree_view_get_column(GTK_TREE_VIEW(ProcessViewTesting::tree(view)), index);
    }
    static GtkCellRenderer* cell_of(GtkTreeViewColumn* col) {
        // The list is the caller's to free, but the renderers in it still belong to the column, so
        // the returned pointer needs no unref.
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
        auto* cell = GTK_CELL_RENDERER(cells->data);
        g_list_free(cells);
        return cell;
    }

    std::unique_ptr<EnglishNumbers> en;
    TempTree tree;
    ProcessView view;
    GtkWidget* window = nullptr;
};

TEST_F(ListOnFixture, RowsFilterAndStatus) {
    // The explicit lengths count the NUL bytes that separate and end the arguments: "/sbin/init"
    // is 10 characters plus one. Without a length the string would stop at the first NUL, and
    // "notes.txt" would be lost.
    write(tree, {1, "init", 0, std::string("/sbin/init\0", 11)});
    write(tree, {2, "kthreadd", 0, "", 0, 100, 0, 0x208040});
    write(tree, {4123, "editor", 1000, std::string("EDITOR\0notes.txt\0", 17), 0});
    write(tree, {500, "build12", 1000, std::string("make\0-j8\0", 9), 0});
    write(tree, {501, "daemon", 54321, std::string("/usr/sbin/daemon\0", 17), 0});
    pass(SECOND);
    EXPECT_EQ(status(), "5 of 5 processes");
    write(tree, {4123, "editor", 1000, std::string("EDITOR\0notes.txt\0", 17), 150});
    write(tree, {501, "daemon", 54321, std::string("/usr/sbin/daemon\0", 17), 20});
    pass(2 * SECOND);
    // The name for uid 1000 depends on the machine, so it is looked up, with the number as
    // fallback. Uid 54321 is expected to have no account and to show as a number.
    const std::vector<std::string> want = {"4123 " + std::string(getpwuid(1000) ? getpwuid(1000)->pw_name : "1000") +
                                               " 150.0 EDITOR notes.txt",
                                           "501 54321 20.0 /usr/sbin/daemon"};
    auto rows = shown();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], want[0]);  // sorted by load, highest first
    EXPECT_EQ(rows[1], want[1]);

    struct Case {
        std::string needle;
        bool mine;
        std::vector<int> pids;
        std::string status;
    };
    // Text and "mine" must both hold: "daemon" matches pid 501, but its owner is 54321, so with
    // "mine" nothing is left. The total in the status stays 5 under every filter, and the last
    // case proves that clearing the filter brings all rows back.
    const Case cases[] = {
        {"12", false, {4123, 500}, "2 of 5 processes"},   // pid, and the name "build12"
        {"EDITOR", false, {4123}, "1 of 5 processes"},     // capitals match lower-cased text
        {"kthread", false, {2}, "1 of 5 processes"},
        {"54321", false, {501}, "1 of 5 processes"},       // the user
        {"", true, {4123, 500}, "2 of 5 processes"},
        {"make", true, {500}, "1 of 5 processes"},
        {"daemon", true, {}, "0 of 5 processes"},
        {"", false, {4123, 501, 1, 2, 500}, "5 of 5 processes"},
    };
    for (const auto& c : cases) {
        ProcessViewTesting::set_filter(view, c.needle, c.mine);
        std::vector<int> got;
        for (const auto& r : shown()) got.push_back(std::stoi(r));
        // Both sides are sorted because three rows tie at zero load and their order is not part of
        // this check.
        std::sort(got.begin(), got.end());
        std::vector<int> expected = c.pids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.needle << " " << c.mine;
        EXPECT_EQ(status(), c.status) << c.needle;
    }
}

TEST_F(ListOnFixture, PassTouchesOnlyChangedRows) {
    for (int pid = 10; pid < 30; ++pid) write(tree, {pid, "p", 1000, "prog"});
    pass(SECOND);
    int changed = 0, inserted = 0, deleted = 0;
    // The signals are watched on the underlying store, not on the filtered and sorted model. They
    // are connected after the first pass, so the 20 initial inserts are not counted.
    GtkTreeModel* store = ProcessViewTesting::store(view);
    g_signal_connect(store, "row-changed", G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer n) {
                         ++*static_cast<int*>(n);
                     }),
                     &changed);
    g_signal_connect(store, "row-inserted", G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer n) {
                         ++*static_cast<int*>(n);
                     }),
                     &inserted);
    g_signal_connect(store, "row-deleted",
                     G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, gpointer n) { ++*static_cast<int*>(n); }), &deleted);
    pass(2 * SECOND);
    EXPECT_EQ(changed + inserted + deleted, 0);

    struct Step {
        FakeProc change;
        int changed;
    };
    // Each step changes one process that still has its default values. 257 pages are 1.004 MiB,
    // which rounds to the text already shown, so the row must stay untouched. For pid 16 the only
    // difference in stat is arg_start, which has to be enough for the new command line to be
    // noticed.
    const Step steps[] = {
        {{11, "p", 1000, "prog", 0, 100, 257}, 0},   // one page more: "1.00 MiB" still
        {{12, "p", 1000, "prog", 0, 100, 512}, 1},   // "2.00 MiB"
        {{13, "p", 1000, "prog", 5}, 1},             // 5.0 %
        {{14, "p", 1000, "prog", 0, 200}, 1},        // the pid went to another process
        {{15, "renamed", 1000, "prog"}, 1},
        {{16, "p", 1000, "other-prog", 0, 100, 256, 0x400000, 0x7ffc0000}, 1},  // the same name run anew
    };
    int64_t now = 2 * SECOND;
    for (const auto& s : steps) {
        write(tree, s.change);
        changed = 0;
        now += SECOND;
        pass(now);
        EXPECT_EQ(changed, s.changed) << s.change.pid;
        write(tree, s.change);  // the same again: nothing to do
        changed = 0;
        now += SECOND;
        pass(now);
        // The second write leaves pid 13 at 5 ticks, so it gained none during this second and its
        // load text changes once more.
        EXPECT_EQ(changed, s.change.pid == 13 ? 1 : 0) << s.change.pid;  // 5.0 % back to 0.0 %
    }
    const auto rows = shown();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
        return util::starts_with(r, "16 ") && util::ends_with(r, " other-prog");
    })) << "the row shows the new command line";
    std::filesystem::remove_all(tree.path() + "/proc/20");
    write(tree, {40, "late", 1000, "late"});
    pass(now + SECOND);
    // These two counters were never reset, so a count of 1 also shows that no step above removed
    // or added a row, not even the one where pid 14 got a new start.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(status(), "20 of 20 processes");
}

TEST_F(ListOnFixture, ReusedPidShowsTheNewOwner) {
    write(tree, {77, "old", 1000, "old-prog"});
    pass(SECOND);
    // The filter is on before the owner changes, so the pass itself has to drop the row from view,
    // not a later change of the filter.
    ProcessViewTesting::set_filter(view, "", true);
    ASSERT_EQ(shown().size(), 1u);
    write(tree, {77, "new", 54321, "new-prog", 0, 900});
    pass(2 * SECOND);
    EXPECT_EQ(shown().size(), 0u);  // another user's process now
    ProcessViewTesting::set_filter(view, "", false);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0], "77 54321 0.0 new-prog");
}

// Every row changes at once: the list is detached for the pass and comes
// back with the same process selected and the same scroll position.
TEST_F(ListOnFixture, LargeUpdateKeepsSelectionAndScroll) {
    for (int pid = 100; pid < 400; ++pid) write(tree, {pid, "p" + std::to_string(pid), 1000, "prog"});
    pass(SECOND);
    // Sorted by pid, so the order stays while every load changes.
    GtkTreeView* tv = GTK_TREE_VIEW(ProcessViewTesting::tree(view));
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(ProcessViewTesting::shown(view)), COL_PID,
                                         GTK_SORT_ASCENDING);
    // The window must be shown and laid out before scrolling; until then the adjustment has no
    // real range and would clamp the value.
    gtk_widget_show_all(window);
    settle();
    // Pids start at 100 and are sorted upwards, so row 150 is pid 250, the one looked for at the
    // end.
    GtkTreePath* path = gtk_tree_path_new_from_indices(150, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(tv), path);
    gtk_tree_path_free(path);
    GtkAdjustment* vadj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(tv));
    gtk_adjustment_set_value(vadj, 2000);
    settle();
    const double before = gtk_adjustment_get_value(vadj);
    // Makes sure the list really scrolled; otherwise comparing 0 with 0 below would prove nothing.
    ASSERT_GT(before, 1000);

    for (int pid = 100; pid < 400; ++pid) write(tree, {pid, "p" + std::to_string(pid), 1000, "prog", 10});
    pass(2 * SECOND);
    settle();
    EXPECT_EQ(gtk_adjustment_get_value(vadj), before);
    GtkTreeModel* model;
    GtkTreeIter it;
    ASSERT_TRUE(gtk_tree_selection_get_selected(gtk_tree_view_get_selection(tv), &model, &it));
    int pid = 0;
    gtk_tree_model_get(model, &it, COL_PID, &pid, -1);
    EXPECT_EQ(pid, 250);
    // The first row shows the new load and still the lowest pid, so the data was replaced and the
    // chosen sort order survived.
    EXPECT_EQ(shown()[0], "100 " + std::string(getpwuid(1000) ? getpwuid(1000)->pw_name : "1000") + " 10.0 prog");
}

// A change of thousands of rows goes into a new store a slice at a time
// while the shown list stays as it was; a search typed and a sort chosen
// meanwhile hold once the new rows show, and so does the selection.
TEST_F(ListOnFixture, LargeChangeFillsInOverTheMainLoop) {
    constexpr int N = 3000;
    for (int pid = 1000; pid < 1000 + N; ++pid) write(tree, {pid, "p" + std::to_string(pid), 1000, "prog"});
    pass(SECOND);
    ASSERT_EQ(status(), "3000 of 3000 processes");
    gtk_widget_show_all(window);
    settle();
    GtkTreeView* tv = GTK_TREE_VIEW(ProcessViewTesting::tree(view));
    GtkTreeModel* m = ProcessViewTesting::shown(view);
    GtkTreeIter it;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(m, &it, nullptr, 5));
    int selected = 0;
    gtk_tree_model_get(m, &it, COL_PID, &selected, -1);
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(tv), &it);

    for (int pid = 1000; pid < 1000 + N; ++pid)
        write(tree, {pid, "p" + std::to_string(pid), 1000, "prog", static_cast<uint64_t>(pid % 7)});
    {
        ScopedRoot root(tree.path());
        ProcessViewTesting::sample_only(view, 2 * SECOND);
    }
    ProcessViewTesting::update_rows_sliced(view);
    ASSERT_TRUE(ProcessViewTesting::filling(view));
    EXPECT_EQ(ProcessViewTesting::shown(view), m) << "the old rows stay shown";
    EXPECT_EQ(shown()[0].substr(shown()[0].find(' ', 5)), " 0.0 prog");
    const std::string needle = std::to_string(selected).substr(0, 3);  // the selected row and some others
    ProcessViewTesting::set_filter(view, needle, false);
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m), COL_PID, GTK_SORT_DESCENDING);
    for (int i = 0; i < 10000 && ProcessViewTesting::filling(view); ++i) gtk_main_iteration_do(FALSE);
    ASSERT_FALSE(ProcessViewTesting::filling(view));

    const auto rows = shown();
    ASSERT_FALSE(rows.empty());
    int last = INT32_MAX;
    for (const auto& r : rows) {
        const int pid = std::stoi(r);
        EXPECT_LT(pid, last) << "sorted by pid, highest first";
        last = pid;
        EXPECT_NE(std::to_string(pid).find(needle), std::string::npos) << r;
        EXPECT_EQ(r.substr(r.find(' ', 5) + 1), util::fmt_double(pid % 7, 1) + " prog") << "the new loads";
    }
    ASSERT_TRUE(gtk_tree_selection_get_selected(gtk_tree_view_get_selection(tv), &m, &it));
    int pid = 0;
    gtk_tree_model_get(m, &it, COL_PID, &pid, -1);
    EXPECT_EQ(pid, selected);
    EXPECT_EQ(status(), std::to_string(rows.size()) + " of 3000 processes");
}

// While a large change fills in, the list shows the old rows: the status
// line counts them against the old records until the new rows show.
TEST_F(ListOnFixture, StatusCountsTheShownRecordsDuringAFill) {
    for (int pid = 10; pid < 13; ++pid) write(tree, {pid, "old", 1000, "prog"});
    pass(SECOND);
    ASSERT_EQ(status(), "3 of 3 processes");
    for (int pid = 1000; pid < 3100; ++pid) write(tree, {pid, "new", 1000, "prog"});
    {
        ScopedRoot root(tree.path());
        ProcessViewTesting::sample_only(view, 2 * SECOND);
    }
    ProcessViewTesting::update_rows_sliced(view);
    ASSERT_TRUE(ProcessViewTesting::filling(view));
    EXPECT_EQ(status(), "3 of 3 processes");
    for (int i = 0; i < 10000 && ProcessViewTesting::filling(view); ++i) gtk_main_iteration_do(FALSE);
    ASSERT_FALSE(ProcessViewTesting::filling(view));
    EXPECT_EQ(status(), "2103 of 2103 processes");
}

TEST_F(ListOnFixture, KernelThreadsDimOthersPlain) {
    write(tree, {2, "kthreadd", 0, "", 0, 100, 0, 0x208040});
    // An ordinary process whose command line imitates a kernel thread. It must stay plain, so
    // brackets in the text can't be what decides the style.
    write(tree, {3, "fake", 1000, "[kworker/0:1]"});
    pass(SECOND);
    GtkTreeViewColumn* col = column(4);
    GtkCellRenderer* cell = cell_of(col);
    GtkTreeModel* m = ProcessViewTesting::shown(view);
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        int pid;
        gtk_tree_model_get(m, &it, COL_PID, &pid, -1);
        // Loads the row's values into the renderer as a redraw would, without drawing. The column
        // uses this one renderer for both rows, so a style set for one must be undone for the
        // other.
        gtk_tree_view_column_cell_set_cell_data(col, m, &it, FALSE, FALSE);
        gboolean fg_set;
        PangoStyle style;
        gchar* text;
        g_object_get(cell, "foreground-set", &fg_set, "style", &style, "text", &text, nullptr);
        EXPECT_EQ(fg_set, pid == 2) << pid;
        EXPECT_EQ(style, pid == 2 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL) << pid;
        EXPECT_STREQ(text, pid == 2 ? "[kthreadd]" : "[kworker/0:1]");
        g_free(text);
    }
}

TEST_F(ListOnFixture, MemoryCellText) {
    // 131072 pages × 4 KiB = 512 MiB.
    write(tree, {5, "big", 1000, "big", 0, 100, 131072});  // 512 MiB of 1 GiB
    pass(SECOND);
    GtkTreeViewColumn* col = column(3);
    GtkCellRenderer* cell = cell_of(col);
    GtkTreeModel* m = ProcessViewTesting::shown(view);
    GtkTreeIter it;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(m, &it));
    gtk_tree_view_column_cell_set_cell_data(col, m, &it, FALSE, FALSE);
    gchar* text;
    g_object_get(cell, "text", &text, nullptr);
    EXPECT_STREQ(text, "512 MiB");
    g_free(text);
}

// The list's timer without a window: a pass on the worker at start, then
// one a second after each pass is shown; none once stopped, and a pass in
// flight when the view stops or goes away is dropped. Only lower bounds of
// time are checked: a loaded machine makes the gaps longer, never shorter.
class ProcessViewTimer : public ::testing::Test {
protected:
    void SetUp() override {
        for (int pid : {10, 11}) write(tree, {pid, "p", 1000, "prog"});
        root = std::make_unique<ScopedRoot>(tree.path());
    }
    // Runs the main loop until `view` shows `n` passes or `ms` have gone;
    // the monotonic time each pass was seen at is appended to `seen`.
    void run_until(ProcessView& view, unsigned n, int64_t ms) {
        const int64_t end = g_get_monotonic_time() + ms * 1000;
        GMainContext* ctx = g_main_context_default();
        const guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return TRUE; }, nullptr);
        while (ProcessViewTesting::passes_shown(view) < n && g_get_monotonic_time() < end) {
            const unsigned before = ProcessViewTesting::passes_shown(view);
            g_main_context_iteration(ctx, TRUE);
            if (ProcessViewTesting::passes_shown(view) != before) seen.push_back(g_get_monotonic_time());
        }
        g_source_remove(wake);
    }
    TempTree tree;
    std::unique_ptr<ScopedRoot> root;
    std::vector<int64_t> seen;
};

TEST_F(ProcessViewTimer, PassesASecondApartOnlyWhileRunning) {
    ProcessView view;  // not built: the passes feed only the records
    view.start();
    EXPECT_TRUE(view.running());
    run_until(view, 1, 20000);
    ASSERT_EQ(ProcessViewTesting::passes_shown(view), 1u) << "a pass at start";
    view.start();  // running: nothing
    run_until(view, 3, 30000);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GE(seen[1] - seen[0], 990000) << "a start while running asks for no pass";
    EXPECT_GE(seen[2] - seen[1], 990000);
    EXPECT_TRUE(view.running());
    view.stop();
    EXPECT_FALSE(view.running());
    run_until(view, 4, 2200);
    EXPECT_EQ(ProcessViewTesting::passes_shown(view), 3u) << "no pass once stopped";
}

TEST_F(ProcessViewTimer, PassInFlightIsDropped) {
    ProcessView view;
    view.start();
    view.stop();  // before the first pass reached the main loop
    run_until(view, 1, 1500);
    EXPECT_EQ(ProcessViewTesting::passes_shown(view), 0u);

    // Stopped and started again at once: the second start's pass is shown,
    // the first one's is not, and the next comes a second later.
    view.start();
    view.stop();
    view.start();
    run_until(view, 1, 20000);
    ASSERT_EQ(ProcessViewTesting::passes_shown(view), 1u);
    run_until(view, 2, 900);
    EXPECT_EQ(ProcessViewTesting::passes_shown(view), 1u);

    // The view goes away with a pass asked for: whatever the worker posted
    // finds nobody (the sanitizer builds see any use of the freed view).
    for (int i = 0; i < 20; ++i) {
        auto gone = std::make_unique<ProcessView>();
        gone->start();
        if (i % 2) g_usleep(1000);
        gone.reset();
    }
    run_until(view, 99, 300);
}

// Each process's stat is a pipe the test answers, so the test sees which
// process the worker reads, and holds it there: a stop and a start while a
// pass is held up end that pass at its next process, and the new pass reads
// the list from its start.
TEST_F(ProcessViewTimer, StopAndStartEndThePassInFlightFirst) {
    std::map<int, std::string> pipes;
    for (int pid : {10, 11}) {
        const std::string path = tree.path() + "/proc/" + std::to_string(pid) + "/stat";
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        pipes[pid] = path;
    }
    // The pid of a pipe the worker waits at, opened for writing; 0: none.
    auto waiting = [&](int& fd) {
        for (const auto& [pid, path] : pipes) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) return pid;
        }
        return 0;
    };
    // False when the reader left between the open and the write (EPIPE:
    // it had read to the end of an earlier answer and closed the pipe).
    auto answer = [](int pid, int fd) {
        const std::string line = stat_line(pid, "p", 0, 100, 0x400000, 0, 2);
        const ssize_t n = ::write(fd, line.data(), line.size());
        const bool gone = n < 0 && errno == EPIPE;
        if (!gone) EXPECT_EQ(n, static_cast<ssize_t>(line.size()));
        ::close(fd);
        return !gone;
    };
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    struct Restore {
        struct sigaction& before;
        ~Restore() { ::sigaction(SIGPIPE, &before, nullptr); }
    } restore{before};
    ProcessView view;
    // Whatever happens, the worker is not left waiting at a pipe.
    struct Release {
        ProcessView& view;
        std::function<int(int&)> waiting;
        std::function<bool(int, int)> answer;
        ~Release() {
            view.stop();
            for (int i = 0; i < 2000; ++i) {
                int fd = -1;
                if (const int pid = waiting(fd)) answer(pid, fd);
                g_usleep(1000);
            }
        }
    } release{view, waiting, answer};

    view.start();
    int fd = -1, first = 0;
    for (int i = 0; i < 20000 && first == 0; ++i) {
        first = waiting(fd);
        if (first == 0) g_usleep(1000);
    }
    ASSERT_NE(first, 0) << "the worker reads a process";
    view.stop();
    view.start();
    answer(first, fd);
    std::vector<int> order;
    const guint wake = g_timeout_add(1, [](gpointer) -> gboolean { return TRUE; }, nullptr);
    for (int i = 0; i < 20000 && ProcessViewTesting::passes_shown(view) == 0; ++i) {
        g_main_context_iteration(nullptr, TRUE);
        if (const int pid = waiting(fd)) {
            // A pipe just answered still has its reader until the worker
            // has read to the end and closed it: seen again meanwhile, it is
            // the same read, so a pid is counted once per run of sightings.
            if (answer(pid, fd) && (order.empty() || order.back() != pid)) order.push_back(pid);
        }
    }
    g_source_remove(wake);
    EXPECT_EQ(ProcessViewTesting::passes_shown(view), 1u);
    EXPECT_EQ(order, (std::vector<int>{first, first == 10 ? 11 : 10})) << "the old pass read nothing more";
}

}  // namespace
