// The details pane's choices without a window: which panes a node brings,
// the heights they may take, and the table rows with their colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_details.h"
#include "icon_data.h"
#include "preview_data.h"
#include "theme.h"

namespace {

using detail_pane::Panes;

// Builds the smallest node that can trigger each pane: one disk, one USB controller and one table
// row, each on request. The id doubles as the title, so a filter in the cases has little text to
// match.
hw::Node node_with(const std::string& id, bool disks, bool usb, bool rows) {
    hw::Node n;
    n.id = id;
    n.title = id;
    if (disks) n.disks.push_back(hw::DiskVisual{"vda", "disk", "disk", "virtio", 1 << 30, {}});
    if (usb) n.usb.push_back(hw::UsbControllerVisual{"0000:00:14.0", "xHCI", "Intel", {}, 0});
    n.section("Status");  // an empty section counts as no rows
    if (rows) n.section("Device").add("Model", "QEMU");
    return n;
}

// The cases fill this struct by position: five inputs for the node and its label, then filter and
// snap_missing, then the eight expected panes. A new field must go into every row at the same
// place, or the flags after it shift silently.
struct PaneCase {
    const char* what;
    std::string id;
    bool disks, usb, rows;
    std::string filter;
    bool snap_missing;
    // expected
    bool locked, proc, disk_cards, usb_cards, net, net_only, sensors, table;
};

// The rows come in pairs that differ in one input, to show what decides. Storage without disks
// locks when snap_missing is set, but one disk or a search text "x" lifts the lock. Sensors lock
// likewise, and a search brings back their own pane, not the table. A search also swaps the USB
// cards for the table, and for the network it clears net_only so that the table appears below.
TEST(DetailPanes, EachNodeBringsItsPanes) {
    const PaneCase cases[] = {
        {"plain node", "cpu", false, false, true, "", false, false, false, false, false, false, false, false, true},
        {"storage with disks and rows", "storage", true, false, true, "", false, false, false, true, false, false,
         false, false, true},
        {"disk node whose sections are empty", "storage.vda", true, false, false, "", false, false, false, true, false,
         false, false, false, false},
        {"storage with disks in a Snap never locks", "storage", true, false, true, "", true, false, false, true, false,
         false, false, false, true},
        {"storage without disks in a Snap", "storage", false, false, true, "", true, true, false, false, false, false,
         false, false, false},
        {"storage without disks, search", "storage", false, false, true, "x", true, false, false, false, false, false,
         false, false, true},
        {"storage without disks outside a Snap", "storage", false, false, true, "", false, false, false, false, false,
         false, false, false, true},
        {"sensors in a Snap", "sensors", false, false, true, "", true, true, false, false, false, false, false, false,
         false},
        {"sensors in a Snap with a search", "sensors", false, false, true, "x", true, false, false, false, false, false,
         false, true, false},
        {"sensors", "sensors", false, false, true, "", false, false, false, false, false, false, false, true, false},
        {"usb cards", "usb", false, true, true, "", false, false, false, false, true, false, false, false, false},
        {"usb during a search shows its table", "usb", false, true, true, "x", false, false, false, false, false,
         false, false, false, true},
        {"network alone", "network", false, false, true, "", false, false, false, false, false, true, true, false,
         false},
        {"network above the rows a search found", "network", false, false, true, "x", false, false, false, false,
         false, true, false, false, true},
        {"tools", "tools", false, false, false, "", false, false, true, false, false, false, false, false, false},
        {"tools.processes", "tools.processes", false, false, false, "", false, false, true, false, false, false, false,
         false, false},
        {"tools.terminal", "tools.terminal", false, false, false, "x", false, false, true, false, false, false, false,
         false, false},
    };
    for (const PaneCase& c : cases) {
        // Names the row in a failure message, as the eight checks below look alike for each case.
        SCOPED_TRACE(c.what);
        const hw::Node n = node_with(c.id, c.disks, c.usb, c.rows);
        const Panes p = detail_pane::choose(&n, c.filter, c.snap_missing);
        EXPECT_EQ(p.locked, c.locked);
        EXPECT_EQ(p.proc, c.proc);
        EXPECT_EQ(p.disks, c.disk_cards);
        EXPECT_EQ(p.usb, c.usb_cards);
        EXPECT_EQ(p.net, c.net);
        EXPECT_EQ(p.net_only, c.net_only);
        EXPECT_EQ(p.sensors, c.sensors);
        EXPECT_EQ(p.table, c.table);
    }
}

// snap_missing is true here on purpose: without a node there is nothing to lock, so the table must
// still win.
TEST(DetailPanes, NoNodeShowsTheEmptyTableAlone) {
    const Panes p = detail_pane::choose(nullptr, "", true);
    EXPECT_FALSE(p.locked || p.proc || p.disks || p.usb || p.net || p.sensors);
    EXPECT_TRUE(p.table);
}

// The result is the smaller of what the cards need and a cap. With rows below, a panel of 500
// gives 500 * 0.62 = 310; panels of 150 and 200 are taken as not laid out and give 420 instead of
// 93 or 124. Without rows the cap is EXPAND_MIN_H. Cards that need only 100 get 100 either way.
TEST(DetailPanes, DiskPaneHeights) {
    struct {
        int needed;
        bool rows;
        int panel;
        int expected;
    } cases[] = {
        {1000, true, 150, 420},  // panel not laid out yet: the fixed cap
        {1000, true, 200, 420},
        {1000, true, 500, 310},  // 0.62 of the panel
        {1000, false, 500, detail_pane::EXPAND_MIN_H},
        {100, true, 500, 100},  // never more than the cards need
        {100, false, 500, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.needed) + " " + std::to_string(c.panel));
        EXPECT_EQ(detail_pane::disk_min_height(c.needed, c.rows, c.panel), c.expected);
    }
    // 1001 * 0.62 is 620.62, so this pins rounding down to whole pixels.
    EXPECT_EQ(detail_pane::shared_cap(1001), 620);
}

// Places "ab" in each spot a search looks at, in mixed case: the node title (AB-12), a section
// title (Firmware ABI), a value (xaBx) and an item name (Label ab). The Identity section and the
// item Name hold it nowhere, so they show what a search drops.
hw::Node searched_node() {
    hw::Node n;
    n.id = "x";
    n.title = "Board AB-12";
    n.summary = "";
    hw::Section& id = n.section("Identity");
    id.add("Vendor", "Acme");
    id.add("Product", "Widget");
    hw::Section& fw = n.section("Firmware ABI");
    fw.add("Version", "1.0");
    hw::Section& other = n.section("Other");
    other.add("Serial", "xaBx");
    other.add("Name", "none");
    other.add("Label ab", "none");
    return n;
}

// Flattens rows to one string each, with "# " before section headings, so that order and kind are
// compared in one go.
std::vector<std::string> names(const std::vector<detail_pane::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back((r.section ? "# " : "") + r.name);
    return out;
}

TEST(DetailRows, SearchKeepsMatchingItemsAndTheirSections) {
    const Palette p = Palette::light();
    hw::Node n = searched_node();
    // The title holds "AB": every row stays.
    EXPECT_EQ(names(detail_pane::rows(n, "ab", p)),
              (std::vector<std::string>{"# Identity", "Vendor", "Product", "# Firmware ABI", "Version", "# Other",
                                        "Serial", "Name", "Label ab"}));
    // Not in the title: items by name, value or their section's title.
    n.title = "Board";
    // Identity goes completely, heading included, since none of its items match. Version stays
    // only because its section title matches; Serial stays for its value and Label ab for its
    // name, while Name is dropped from the same section.
    EXPECT_EQ(names(detail_pane::rows(n, "ab", p)),
              (std::vector<std::string>{"# Firmware ABI", "Version", "# Other", "Serial", "Label ab"}));
    // The summary counts like the title.
    n.summary = "tABle";
    // Three headings and six items make the full nine rows, though the title alone no longer
    // matches.
    EXPECT_EQ(detail_pane::rows(n, "ab", p).size(), 9u);
    n.summary.clear();
    EXPECT_TRUE(detail_pane::rows(n, "nothing", p).empty());
}

// The expected order is heading A at index 0, its six items at 1 to 6, heading B at 7, the locked
// row at 8 and Total at 9. The fixed indexes below depend on it. Section A has an even number of
// items, but the heading of B lies between, so a counter that ran on over all rows would colour
// index 8 differently.
TEST(DetailRows, StripesRestartPerSectionAndLockedRowsOfferUnlocking) {
    hw::Node n;
    n.id = "memory";
    n.title = "Memory";
    hw::Section& a = n.section("A");
    for (const char* v : {"0", "1", "2", "3", "4", "5"}) a.add(std::string("row") + v, v, "note");
    hw::Section& b = n.section("B");
    b.add_locked("Memory modules", "SMBIOS");
    b.add("Total", "8 GiB");
    n.section("Empty");

    // Both palettes are needed because the heading tint depends on the theme: 0.22 of the accent
    // in the dark one, 0.13 in the light one.
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        const auto rows = detail_pane::rows(n, "", p);
        // Fatal on purpose: the indexes up to 9 below would read past the end of a shorter list.
        ASSERT_EQ(rows.size(), 10u);  // no row for the empty section
        const std::string section_bg = mix_hex(p.accent, p.panel, p.dark ? 0.22 : 0.13);
        const std::string stripe_bg = mix_hex(p.text, p.panel, 0.05);

        EXPECT_TRUE(rows[0].section);
        EXPECT_EQ(rows[0].weight, 700);
        EXPECT_EQ(rows[0].background, section_bg);
        EXPECT_EQ(rows[0].foreground, p.accent);
        EXPECT_EQ(rows[0].value, "");
        // Items are counted from 0 after the heading and the odd ones get the stripe. An empty
        // background means no colour of its own, so rows[1] is plain and rows[2] is striped.
        for (int i = 0; i < 6; ++i) {
            const auto& r = rows[1 + i];
            EXPECT_EQ(r.background, i % 2 ? stripe_bg : "") << i;
            EXPECT_EQ(r.foreground, p.text);
            EXPECT_EQ(r.weight, 400);
            EXPECT_EQ(r.note, "note");
            EXPECT_FALSE(r.locked);
        }
        const auto& locked = rows[8];
        EXPECT_TRUE(locked.locked);
        EXPECT_EQ(locked.value, "\xF0\x9F\x94\x92  Click to read with administrator rights");
        EXPECT_EQ(locked.foreground, p.accent);
        EXPECT_EQ(locked.background, "");  // the counter restarted
        // Total is the second item of B, so it has the stripe although the row above it is a
        // locked one.
        EXPECT_EQ(rows[9].background, stripe_bg);
        EXPECT_EQ(rows[9].foreground, p.text);
    }
}

// A palette may hold colours without "#" or in lower case; the rows must carry the full spelling,
// as "a0b0c0" becoming "#A0B0C0".
TEST(DetailRows, CustomColoursWithoutHashReachTheToolkitComplete) {
    Palette p = Palette::light();
    p.text = "102030";
    p.accent = "a0b0c0";
    p.panel = "FFFFFF";
    hw::Node n;
    n.title = "n";
    n.section("S").add("a", "1");
    // Asking for "S" again must return the section made above and not a second one: the four rows
    // expected below are one heading and three items.
    n.section("S").add("b", "2");
    n.section("S").add_locked("c");
    const auto rows = detail_pane::rows(n, "", p);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].foreground, "#A0B0C0");
    EXPECT_EQ(rows[1].foreground, "#102030");
    // The second item carries the stripe, so this checks a mixed colour too: it must equal the mix
    // of the completed spellings.
    EXPECT_EQ(rows[2].background, mix_hex("#102030", "#FFFFFF", 0.05));
    EXPECT_EQ(rows[3].foreground, "#A0B0C0");
    // Catches a raw spelling in a column not checked above; a colour is either empty or "#" with
    // six digits.
    for (const auto& r : rows) {
        for (const std::string* c : {&r.foreground, &r.background})
            EXPECT_TRUE(c->empty() || ((*c)[0] == '#' && c->size() == 7)) << *c;
    }
}

// Decodes each embedded picture in full, so a wrong length or damaged data fails here and not when
// the pane is shown.
TEST(PreviewPictures, FourPicturesOfThePreviewSize) {
    struct {
        const char* what;
        const unsigned char* data;
        std::size_t size;
    } pictures[] = {
        {"sensors light", preview_data::SENSORS_LIGHT, preview_data::SENSORS_LIGHT_LEN},
        {"sensors dark", preview_data::SENSORS_DARK, preview_data::SENSORS_DARK_LEN},
        {"disks light", preview_data::DISKS_LIGHT, preview_data::DISKS_LIGHT_LEN},
        {"disks dark", preview_data::DISKS_DARK, preview_data::DISKS_DARK_LEN},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.what);
        GdkPixbuf* pic = pixbuf_from_png(p.data, p.size);
        // Fatal, as the calls below need a picture.
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pic), 336);
        EXPECT_EQ(gdk_pixbuf_get_height(pic), 130);
        EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pic));
        // The corner shows the palette's background.
        const guchar* px = gdk_pixbuf_get_pixels(pic);
        // The expected shade is taken from the label, so a new entry needs "dark" in its name
        // exactly when its picture is dark.
        const bool dark = std::string(p.what).find("dark") != std::string::npos;
        // Compares the first colour channel of the top left pixel with 0x40 (64). Comparing two
        // booleans covers both mistakes: a light picture in a dark slot and the reverse.
        EXPECT_EQ(dark, px[0] < 0x40) << int(px[0]);
        // Each decoded picture is owned by the loop and released before the next.
        g_object_unref(pic);
    }
}

}  // namespace
