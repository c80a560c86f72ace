// The monitor bar's two repeating costs, on image surfaces:
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the counting operator new below pairs malloc with free
//   - one tick on the 128-processor Arm server of the shared samples: one
//     sample of /proc/stat, /proc/meminfo and the temperature input, then
//     the three gauges drawn at the sizes of a 1024-pixel window (target
//     2 ms); it also reports how many files a tick opens;
//   - one frame of the logo animation: the two cached layers painted and
//     the pulses drawn between them (target 0.8 ms); it also reports how
//     many allocations a frame makes, which must stay 0.
//
//   build-bench/bench/bench_monitor
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "icon_data.h"
#include "monitor_draw.h"
#include "monitor_sample.h"
#include "theme.h"
#include "util_seam.h"
#include "bench_support.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using bench_support::ARM_NAME;
using bench_support::ARM_TARBALL;
using bench_support::untar;

// The Arm server's tree with one hwmon chip added, kept until exit.
struct ArmTree {
    std::string tmp, root;
    bool ok = false;
    ArmTree() {
        const std::string tarball = std::string(KESTROVA_SOURCE_DIR) + ARM_TARBALL;
        char tmpl[] = "/tmp/kestrova-bench-monitor-XXXXXX";
        if (!std::filesystem::exists(tarball) || !::mkdtemp(tmpl)) return;
        tmp = tmpl;
        root = tmp + "/" + ARM_NAME;
        ok = untar(tarball, tmp);
        const std::string chip = root + "/sys/class/hwmon/hwmon0";
        std::filesystem::create_directories(chip);
        std::FILE* f = std::fopen((chip + "/name").c_str(), "w");
        std::FILE* t = std::fopen((chip + "/temp1_input").c_str(), "w");
        if (f && t) {
            std::fputs("cpu_thermal\n", f);
            std::fputs("48500\n", t);
        }
        if (f) std::fclose(f);
        if (t) std::fclose(t);
    }
    ~ArmTree() {
        std::error_code ec;
        if (!tmp.empty()) std::filesystem::remove_all(tmp, ec);
    }
};

ArmTree& arm_tree() {
    static ArmTree t;
    return t;
}

struct Surface {
    cairo_surface_t* s;
    cairo_t* cr;
    Surface(int w, int h) : s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(s)) {}
    ~Surface() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
};

void BM_MonitorTick(benchmark::State& state) {
    ArmTree& tree = arm_tree();
    if (!tree.ok) {
        state.SkipWithError("no shared samples");
        return;
    }
    util::seam::set_root_prefix(tree.root);
    MonitorSampler sampler;
    sampler.find_temperature_source();
    sampler.find_cpu_identity();
    sampler.sample();
    // The gauges' sizes in a 1024-pixel window.
    Surface cpu(508, 104), temp(132, 104), ram(96, 104);
    const Palette p = Palette::light();
    std::vector<std::string> opened;
    for (auto _ : state) {
        opened.clear();
        util::seam::set_read_log(&opened);
        sampler.sample();
        util::seam::set_read_log(nullptr);
        monitor_draw::draw_cpu(cpu.cr, sampler.values(), p, 508, 104);
        monitor_draw::draw_temp(temp.cr, sampler.values(), p, 132, 104);
        monitor_draw::draw_ram(ram.cr, sampler.values(), p, 96, 104);
        cairo_surface_flush(cpu.s);
    }
    state.counters["files_per_tick"] = static_cast<double>(opened.size());
    state.counters["processors"] = static_cast<double>(sampler.values().core_loads.size());
    util::seam::set_root_prefix("");
}
BENCHMARK(BM_MonitorTick)->Unit(benchmark::kMicrosecond);

void BM_LogoFrame(benchmark::State& state) {
    const int w = 258, h = 104;
    const Palette p = Palette::dark_();
    Surface below(w, h), above(w, h), area(w, h);
    monitor_draw::draw_logo_below(below.cr, p, w, h);
    GdkPixbuf* icon = pixbuf_from_png(icon_data::PNG, icon_data::PNG_LEN);
    monitor_draw::draw_logo_above(above.cr, p, icon, w, h);
    if (icon) g_object_unref(icon);
    double phase = 0;
    monitor_draw::paint_board_pulses(area.s, 35, phase, w, h);  // trace lengths and dot images, once
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load();
        phase = monitor_draw::next_phase(phase, 35);
        cairo_set_source_surface(area.cr, below.s, 0, 0);
        cairo_paint(area.cr);
        monitor_draw::paint_board_pulses(area.s, 35, phase, w, h);
        cairo_set_source_surface(area.cr, above.s, 0, 0);
        cairo_paint(area.cr);
        cairo_surface_flush(area.s);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_LogoFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
