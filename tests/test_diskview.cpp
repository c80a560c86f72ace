#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "canvas_support.h"
#include "diskrates_seam.h"
#include "diskview.h"
#include "i18n.h"
#include "test_support.h"
#include "util.h"
#include "viewdraw.h"

using namespace testing_support;

namespace {

constexpr uint64_t GiB = 1ULL << 30;
const std::string DOT = "  \xC2\xB7  ";

hw::PartitionVisual part(const std::string& dev, uint64_t bytes, uint64_t used = 0, bool usage = false,
                         const std::string& fs = "", const std::string& mp = "") {
    return {dev, mp, fs, bytes, used, usage};
}

hw::DiskVisual disk(const std::string& dev, std::vector<hw::PartitionVisual> parts, const std::string& model = "M",
                    const std::string& type = "T", const std::string& bus = "SATA") {
    uint64_t total = 0;
    for (const auto& p : parts) total += p.bytes;
    return {dev, model, type, bus, total ? total : GiB, std::move(parts)};
}

hw::DiskVisual disk_with(size_t n) {
    std::vector<hw::PartitionVisual> parts;
    for (size_t i = 0; i < n; ++i) parts.push_back(part("sda" + std::to_string(i + 1), GiB));
    return disk("sda", parts);
}

// A sampler whose `device` reads `read_sectors` and writes `write_sectors`
// in one second.
struct Rates {
    TempTree t;
    DiskRates r;
    Rates(const std::string& device, uint64_t read_sectors, uint64_t write_sectors) {
        ScopedRoot root(t.path());
        r.set_devices({device});
        t.write("sys/block/" + device + "/stat", "0 0 0 0 0 0 0\n");
        DiskRatesSeam::sample(r, 1'000'000);
        t.write("sys/block/" + device + "/stat", "0 0 " + std::to_string(read_sectors) + " 0 0 0 " +
                                                     std::to_string(write_sectors) + "\n");
        DiskRatesSeam::sample(r, 2'000'000);
    }
};

}  // namespace

// Card heights: 110 + 17 per legend row + 6 with partitions + 20, cards 12
// apart with 10 above the first.
TEST(DiskView, Heights) {
    struct Case {
        std::vector<size_t> partitions;  // per disk
        double height, drawn;
    };
    const Case cases[] = {
        {{}, 20, 8},
        {{0}, 162, 150},
        {{1}, 185, 173},
        {{2}, 185, 173},
        {{3}, 202, 190},
        {{4}, 202, 190},
        {{0, 3}, 20 + 142 + 182, 8 + 142 + 182},
        {{64}, 20 + 680 + 12, 8 + 680 + 12},
    };
    const Palette p = Palette::light();
    DiskRates rates;
    for (const Case& c : cases) {
        std::vector<hw::DiskVisual> disks;
        for (size_t n : c.partitions) disks.push_back(disk_with(n));
        EXPECT_DOUBLE_EQ(diskview::height_for(disks, 600), c.height) << disks.size() << " disks";
        EXPECT_DOUBLE_EQ(diskview::height_for(disks, 321), c.height) << "the width is not used";
        Canvas cv(600, 800, p.background);
        EXPECT_DOUBLE_EQ(diskview::draw(cv.cr, 600, disks, p, rates), c.drawn) << disks.size() << " disks";
    }
}

// Slices along the middle row of the bar: the floor of 26 comes off the large
// slices, and many slices share the bar instead of running past it.
TEST(DiskView, SliceWidths) {
    const Palette p = Palette::light();
    const Rgb panel = solid(p.panel);
    const Rgb track = over(p.text, 0.07, panel);
    const char* COLORS[] = {"#3584E4", "#2EC27E", "#F5C211", "#C061CB", "#FF7800", "#33D17A", "#62A0EA", "#DC8ADD"};
    auto inside = [&](int i) { return over(COLORS[i % 8], 0.28, track); };
    struct Probe {
        int x;
        int slice;  // -1: the empty track, -2: the card beside the track
    };
    struct Case {
        const char* what;
        std::vector<uint64_t> sizes;
        std::vector<Probe> probes;
    };
    std::vector<uint64_t> big_and_tiny(31, 1);
    big_and_tiny[0] = 1000000;
    // Card 10..590, track 22..578 (inner width 556), bar middle at y 79.
    // Probes stay off the 2-pixel gaps, which straddle pixel columns.
    const Case cases[] = {
        // 999 : 1 of 556: the small slice rises to 26, the large one gives
        // up 25.4 and ends at 552.
        {"999 to 1", {999, 1}, {{24, 0}, {300, 0}, {548, 0}, {554, 1}, {574, 1}, {577, -1}, {579, -2}}},
        {"equal halves", {5, 5}, {{24, 0}, {296, 0}, {302, 1}, {574, 1}, {577, -1}}},
        // One large partition and thirty tiny ones: thirty floors of 26 would
        // need 780 pixels; the floor becomes 556 / 31 and the last slice
        // ends at the bar's end.
        {"thirty tiny", big_and_tiny, {{24, 0}, {565, 30}, {574, 30}, {579, -2}, {588, -2}}},
        {"four hundred", std::vector<uint64_t>(400, 1), {{579, -2}, {588, -2}}},
        // Sizes of 0: every slice 2 wide at the bar's start.
        {"all empty", {0, 0, 0}, {{26, -1}, {300, -1}, {576, -1}}},
    };
    for (const Case& c : cases) {
        std::vector<hw::PartitionVisual> parts;
        for (size_t i = 0; i < c.sizes.size(); ++i) parts.push_back(part("p", c.sizes[i]));
        // Names too wide for any slice here, so no label hides the colours.
        for (auto& pv : parts) pv.device = std::string(200, 'n');
        Canvas cv(600, 900, p.background);
        DiskRates rates;
        diskview::draw(cv.cr, 600, {disk("sda", parts)}, p, rates);
        for (const Probe& pr : c.probes) {
            const Rgb want = pr.slice >= 0 ? inside(pr.slice) : pr.slice == -1 ? track : panel;
            EXPECT_TRUE(near(cv.at(pr.x, 79), want)) << c.what << ", x " << pr.x << ", slice " << pr.slice;
        }
    }
}

// The partition name on a slice: white on a more than half full slice, else
// the text colour; a slice without known usage is never filled.
TEST(DiskView, SliceLabelColours) {
    // A slice more than half full carries its label in a colour that reads
    // on the fill (white where the fill is dark enough, else as dark as the
    // fill needs); the others in the text colour over the slice's tint.
    for (const Palette& p : {Palette::light(), Palette::dark_()}) {
        const std::string tint = mix_hex("#3584E4", mix_hex(p.text, p.panel, p.dark ? 0.1 : 0.07), 0.28);
        const std::string filled = mix_hex("#3584E4", tint, 0.92);
        struct Case {
            uint64_t used;
            bool has_usage;
            bool full;
        };
        const Case cases[] = {{80, true, true}, {51, true, true}, {50, true, false}, {20, true, false},
                              {80, false, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.used) + (c.has_usage ? " used" : " unknown") + (p.dark ? ", dark" : ""));
            // Two halves of 278: the label of the first is centred on 22..298.
            Canvas cv(600, 300, p.background);
            DiskRates rates;
            diskview::draw(cv.cr, 600, {disk("sda", {part("sda1", 100, c.used, c.has_usage), part("sda2", 100)})},
                           p, rates);
            const double lw = viewdraw::text_width(cv.cr, "sda1", 10, true);
            const Rgb want = c.full ? solid(viewdraw::readable("#FFFFFF", filled)) : over(p.text, 0.85, solid(tint));
            const Rgb ground = c.full ? solid(filled) : solid(tint);
            int ink = 0;
            for (int y = 62 + 6; y < 62 + 22; ++y)
                for (int x = int(22 + (276 - lw) / 2); x < int(22 + (276 + lw) / 2) + 1; ++x) ink += near(cv.at(x, y), want, 12);
            EXPECT_GT(ink, 10);
            Rgb w{want.r / 255, want.g / 255, want.b / 255}, g{ground.r / 255, ground.g / 255, ground.b / 255};
            EXPECT_GE(contrast(w, g), 4.5);
            // The fill reaches used / size of the slice drawn 276 wide.
            if (c.has_usage) {
                const int edge = int(22 + 276.0 * c.used / 100);
                EXPECT_TRUE(near(cv.at(edge - 2, 64), solid(filled)));
                EXPECT_FALSE(near(cv.at(edge + 2, 64), solid(filled), 20));
            }
        }
    }
}

namespace {

// A card drawn by diskview and, beside it, the texts the card should show
// drawn by the test at their places on a plain panel; a region of both must
// be the same pixels.
struct TextCheck {
    Palette p = Palette::light();
    Canvas card, want;
    TextCheck(int width, int height)
        : card(width, height, Palette::light().background), want(width, height, Palette::light().panel) {}
};

}  // namespace

// The rate line at the card's foot: labelled rates, "–" before the first
// rate, bare figures where the labels do not fit.
TEST(DiskView, RateTexts) {
    EnglishNumbers en;
    const std::string dash = "\xE2\x80\x93";
    struct Case {
        const char* what;
        int width;
        uint64_t read_sectors, write_sectors;  // in one second; 0, 0 = no rate yet
        std::string read, write;
    };
    const Case cases[] = {
        {"no rate yet", 600, 0, 0, "Read  " + dash, "Write  " + dash},
        {"one MiB read", 600, 2048, 1, "Read  1.00 MiB/s", "Write  512 B/s"},
        {"past 64 bits", 600, 18446744073709551615ULL, 0, "Read  " + util::fmt_bytes(18000000000000000000ULL) + "/s",
         "Write  0 B/s"},
        {"narrow card", 120, 0, 0, dash, dash},
        {"narrow card with rates", 180, 2048, 2048, "1.00 MiB/s", "1.00 MiB/s"},
        // Too narrow for the bare figures: each is cut to its half.
        {"too narrow for the figures", 150, 2048, 2048, "1.00 MiB/s", "1.00 MiB/s"},
    };
    for (const Case& c : cases) {
        TextCheck tc(c.width, 200);
        Rates rates("sda", c.read_sectors, c.write_sectors);
        DiskRates none;
        const bool measured = c.read_sectors || c.write_sectors;
        diskview::draw(tc.card.cr, c.width, {disk("sda", {})}, tc.p, measured ? rates.r : none);
        // Card of 130 at y 10: baseline 125.
        const double right = c.width - 22;
        const double iw = c.width - 44;
        std::string write = c.write, read = c.read;
        if (tc.want.width_of(write, 10.5, true) + tc.want.width_of(read, 10.5, true) + 16 > iw) {
            write = viewdraw::elide(tc.want.cr, write, 10.5, true, iw / 2 - 8);
            read = viewdraw::elide(tc.want.cr, read, 10.5, true, iw - tc.want.width_of(write, 10.5, true) - 16);
            EXPECT_TRUE(util::ends_with(read, "\xE2\x80\xA6")) << c.what;
        }
        tc.want.put_right(write, right, 125, 10.5, true, viewdraw::readable("#4FD2FF", tc.p.panel));
        const double ww = viewdraw::text_width(tc.want.cr, write, 10.5, true);
        const double rw = viewdraw::text_width(tc.want.cr, read, 10.5, true);
        tc.want.put(read, right - ww - 16 - rw, 125, 10.5, true, viewdraw::readable("#3BE08C", tc.p.panel));
        EXPECT_LE(region_diff(tc.card, tc.want, 12, 108, c.width - 12, 131), 2) << c.what;
    }
}

// The header: the device's /dev path, the model with kind and bus, the size.
TEST(DiskView, Header) {
    EnglishNumbers en;
    struct Case {
        std::string device, model, type, bus;
        std::string title, subtitle;
    };
    const std::string long_model(120, 'W');
    const Case cases[] = {
        {"sda", "M", "T", "NVMe", "/dev/sda", "M" + DOT + "T" + DOT + "NVMe"},
        {"sda", "", "", "NVMe", "/dev/sda", "NVMe"},
        {"sda", "M", "", "NVMe", "/dev/sda", "M" + DOT + "NVMe"},
        {"sda", "", "T", "", "/dev/sda", "T"},
        // The kernel's name for a controller's logical drive; its node is
        // /dev/cciss/c0d0.
        {"cciss!c0d0", "Smart Array", "", "", "/dev/cciss/c0d0", "Smart Array"},
        {"sda", long_model, "T", "", "/dev/sda", long_model + DOT + "T"},
        // Names from the system that are not UTF-8 are drawn repaired.
        {"sda", "Disk \xFF\xFE", "", "", "/dev/sda", util::valid_utf8("Disk \xFF\xFE")},
    };
    for (const Case& c : cases) {
        TextCheck tc(600, 200);
        DiskRates rates;
        hw::DiskVisual d = disk(c.device, {}, c.model, c.type, c.bus);
        d.bytes = 500 * GiB;
        diskview::draw(tc.card.cr, 600, {d}, tc.p, rates);
        tc.want.put(c.title, 22, 36, 15, true, tc.p.text);
        const double tw = viewdraw::text_width(tc.want.cr, c.title, 15, true);
        tc.want.put_right("500 GiB", 578, 36, 15, true, tc.p.accent);
        const double cw = viewdraw::text_width(tc.want.cr, "500 GiB", 15, true);
        const double sub_x = 22 + tw + 12;
        tc.want.put(viewdraw::elide(tc.want.cr, c.subtitle, 11, false, (578 - cw - 12) - sub_x), sub_x, 36, 11, false,
               tc.p.dim);
        EXPECT_LE(region_diff(tc.card, tc.want, 14, 16, 586, 42), 2) << c.device << " " << c.model;
    }
}

// The usage line above the bar and the legend below it.
TEST(DiskView, UsageAndLegend) {
    EnglishNumbers en;
    struct Case {
        const char* what;
        std::vector<hw::PartitionVisual> parts;
        std::string usage;
        std::vector<std::string> legend;
    };
    const std::string long_mount = "/srv/" + std::string(300, 'x');
    const Case cases[] = {
        {"two mounted",
         {part("sda1", 100 * GiB, 20 * GiB, true, "ext4", "/"), part("sda2", 400 * GiB, 100 * GiB, true, "xfs", "/srv")},
         "120 GiB of 500 GiB in use  (24 %)",
         {"sda1   100 GiB   ext4   /   20 %", "sda2   400 GiB   xfs   /srv   25 %"}},
        {"one mounted, one not",
         {part("sda1", 100, 80, true, "vfat", "/boot"), part("sda2", 300)},
         "80 B of 100 B in use  (80 %)",
         {"sda1   100 B   vfat   /boot   80 %", "sda2   300 B"}},
        {"none mounted", {part("sda1", GiB), part("sda2", GiB), part("sda3", GiB)}, "not mounted",
         {"sda1   1.00 GiB", "sda2   1.00 GiB", "sda3   1.00 GiB"}},
        {"long mount point", {part("sda1", GiB, 0, true, "ext4", long_mount)}, "0 B of 1.00 GiB in use  (0 %)",
         {"sda1   1.00 GiB   ext4   " + long_mount + "   0 %"}},
    };
    for (const Case& c : cases) {
        TextCheck tc(600, 300);
        DiskRates rates;
        diskview::draw(tc.card.cr, 600, {disk("sda", c.parts)}, tc.p, rates);
        tc.want.put(c.usage, 22, 54, 11, false, tc.p.dim);
        EXPECT_LE(region_diff(tc.card, tc.want, 14, 44, 586, 60), 2) << c.what << ": usage";
        // Legend: two columns of 278 from x 22, first baseline 112, 17 apart.
        for (size_t j = 0; j < c.legend.size(); ++j) {
            const double lx = 22 + 278.0 * (j % 2), ly = 112 + 17.0 * (j / 2);
            tc.want.put(viewdraw::elide(tc.want.cr, c.legend[j], 10.5, false, 278 - 20), lx + 14, ly, 10.5, false, tc.p.text,
                   0.85);
            EXPECT_LE(region_diff(tc.card, tc.want, int(lx + 12), int(ly - 12), int(lx + 276), int(ly + 4)), 2)
                << c.what << ": legend " << j;
        }
    }
}

// A clip showing only the second card draws that card exactly as a full
// drawing does.
TEST(DiskView, ClippedDrawing) {
    const Palette p = Palette::dark_();
    const std::vector<hw::DiskVisual> disks = {disk_with(3), disk_with(5), disk_with(1)};
    Rates rates("sda", 100, 200);
    Canvas full(600, 700, p.background), clipped(600, 700, p.background);
    diskview::draw(full.cr, 600, disks, p, rates.r);
    // Second card: y 192 to 192 + 187.
    cairo_rectangle(clipped.cr, 0, 250, 600, 60);
    cairo_clip(clipped.cr);
    diskview::draw(clipped.cr, 600, disks, p, rates.r);
    EXPECT_EQ(region_diff(full, clipped, 0, 250, 600, 310), 0);
    EXPECT_TRUE(near(clipped.at(300, 100), solid(p.background), 0)) << "nothing outside the clip";
}

// Screen readers get what each card shows: the disk, its partitions with
// their use, and the rates.
TEST(DiskView, Description) {
    EnglishNumbers en;
    const std::string dash = "\xE2\x80\x93";
    Rates rates("sda", 2048, 0);
    const std::vector<hw::DiskVisual> disks = {
        disk("sda", {part("sda1", 100 * GiB, 80 * GiB, true, "ext4", "/"), part("sda2", 20 * GiB, 0, false, "swap")},
             "Disk", "SSD", "NVMe"),
        disk("cciss!c0d0", {}, "", "", "")};
    EXPECT_EQ(diskview::describe(disks, rates.r),
              "/dev/sda" + DOT + "Disk" + DOT + "SSD" + DOT + "NVMe" + DOT + "120 GiB\n"
              "80.0 GiB of 100 GiB in use  (80 %)\n"
              "sda1" + DOT + "100 GiB" + DOT + "ext4" + DOT + "/" + DOT + "80 %\n"
              "sda2" + DOT + "20.0 GiB" + DOT + "swap\n"
              "Read  1.00 MiB/s" + DOT + "Write  0 B/s\n"
              "/dev/cciss/c0d0" + DOT + "1.00 GiB\n"
              "not mounted\n"
              "no partition table\n"
              "Read  " + dash + DOT + "Write  " + dash);
}
