// The disk and USB cards are redrawn every second while shown and on every
// scroll. Targets: the disk pane of 16 disks with 64 partitions each at
// 600 px, and the USB pane of a 40-device tree, each in at most 3 ms per
// redraw. The pane is drawn as GTK does it: a drawing area as tall as all
// cards, clipped to the scrolled window's view, scrolled to the top, the
// middle or the end. Views: 560 px, the cards' share (62 %) of a maximised
// full-HD window's details pane beside the table; 900 px, the whole pane
// when the cards stand alone.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskrates.h"
#include "diskview.h"
#include "theme.h"
#include "usbview.h"

namespace {

constexpr int WIDTH = 600;

std::vector<hw::DiskVisual> many_disks() {
    std::vector<hw::DiskVisual> disks;
    for (int d = 0; d < 16; ++d) {
        hw::DiskVisual disk{"sd" + std::string(1, char('a' + d)), "Example Enterprise SSD 3.84TB", "Solid state",
                            "SATA", 0, {}};
        for (int i = 0; i < 64; ++i) {
            const uint64_t bytes = (uint64_t(1) << 30) * uint64_t(1 + i % 7);
            disk.partitions.push_back({disk.device + std::to_string(i + 1), "/srv/volume" + std::to_string(i),
                                       "ext4", bytes, bytes / 3, i % 3 != 0});
            disk.bytes += bytes;
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

// Two hubs deep on a root hub, 40 devices: hubs with a keyboard, a mouse,
// storage, audio, cameras and a wireless adapter on their ports.
std::vector<hw::UsbControllerVisual> usb_tree() {
    hw::UsbBusVisual bus{"usb1", "1", "USB 2.0 High-Speed", 480, {}};
    const char* classes[] = {"Human Interface Device", "Mass Storage", "Audio", "Video", "Wireless",
                             "Communications", "Printer", "Vendor Specific"};
    int n = 0;
    for (int h = 0; h < 4; ++h) {
        const std::string hub = "1-" + std::to_string(h + 1);
        bus.devices.push_back({hub, "USB 2.0 Hub [MTT]", "Example Hubs Inc.", "Hub", "1a40:0201", "480 Mbit/s",
                               "USB 2.0 High-Speed", 480, 100, 0, true});
        ++n;
        for (int i = 0; i < 9; ++i, ++n) {
            const bool inner_hub = i == 4;
            bus.devices.push_back({hub + "." + std::to_string(i + 1), inner_hub ? "Hub" : "Wireless Keyboard and Mouse",
                                   "Logitech, Inc.", inner_hub ? "Hub" : classes[i % 8], "046d:c52b", "12 Mbit/s",
                                   "USB 1.1 Full-Speed", inner_hub ? 480.0 : 12.0, 98, inner_hub || i > 4 ? 1 + (i > 4) : 1,
                                   inner_hub});
        }
    }
    hw::UsbControllerVisual c{"0000:00:14.0", "xHCI Host Controller",
                              "Intel Corporation Cannon Lake PCH USB 3.1 xHCI Host Controller", {}, size_t(n)};
    c.buses.push_back(std::move(bus));
    c.buses.push_back({"usb2", "2", "USB 3.1 SuperSpeed+", 10000, {}});
    return {c};
}

struct View {
    explicit View(int height) : h(height), s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, height)) {}
    int h;
    cairo_surface_t* s;
    cairo_t* cr = nullptr;
    ~View() { cairo_surface_destroy(s); }
    // A fresh context scrolled to `top`, clipped to the view as GTK does.
    cairo_t* at(double top) {
        cr = cairo_create(s);
        cairo_translate(cr, 0, -top);
        cairo_rectangle(cr, 0, top, WIDTH, h);
        cairo_clip(cr);
        return cr;
    }
    void done() { cairo_destroy(cr); }
};

void BM_DiskCards(benchmark::State& state) {
    const auto disks = many_disks();
    const Palette p = Palette::dark_();
    DiskRates rates;
    rates.set_devices({"sda"});
    View v(int(state.range(0)));
    const double total = diskview::height_for(disks, WIDTH);
    const double top = state.range(1) * (total - v.h) / 100.0;  // scrolled this far, in per cent
    for (auto _ : state) {
        diskview::draw(v.at(top), WIDTH, disks, p, rates);
        v.done();
    }
    state.counters["pane_px"] = total;
}
BENCHMARK(BM_DiskCards)
    ->ArgNames({"view", "scrolled"})
    ->ArgsProduct({{560, 900}, {0, 50, 100}})
    ->Unit(benchmark::kMillisecond);

void BM_UsbCards(benchmark::State& state) {
    const auto cs = usb_tree();
    const Palette p = Palette::light();
    View v(int(state.range(0)));
    const double total = usbview::height_for(cs, WIDTH);
    const double top = state.range(1) * std::max(0.0, total - v.h) / 100.0;
    for (auto _ : state) {
        usbview::draw(v.at(top), WIDTH, cs, p);
        v.done();
    }
    state.counters["pane_px"] = total;
}
BENCHMARK(BM_UsbCards)
    ->ArgNames({"view", "scrolled"})
    ->ArgsProduct({{560, 900, 1400}, {0, 100}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
