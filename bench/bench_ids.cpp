// Loading the identifier lists is the largest one-time cost of the first
// collection; target: both of Debian's lists in under 15 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "hw/ids.h"
#include "hw/ids_seam.h"

namespace {

void BM_LoadBothLists(benchmark::State& state) {
    {
        auto probe = hw::IdsSeam::fresh();
        if (probe->pci_ids_path().empty() || probe->usb_ids_path().empty()) {
            state.SkipWithError("pci.ids or usb.ids not installed");
            return;
        }
    }
    for (auto _ : state) {
        auto ids = hw::IdsSeam::fresh();
        benchmark::DoNotOptimize(ids.get());
        // The program frees its database only at exit.
        state.PauseTiming();
        ids.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadBothLists)->Unit(benchmark::kMillisecond);

// What one refresh asks per PCI function and USB device.
void BM_Lookups(benchmark::State& state) {
    const hw::Ids& ids = hw::Ids::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ids.pci_vendor(0x8086));
        benchmark::DoNotOptimize(ids.pci_device(0x8086, 0x1237));
        benchmark::DoNotOptimize(ids.pci_subsystem(0x1af4, 0x1100, 0x8086, 0x1237));
        benchmark::DoNotOptimize(ids.pci_class(0x0c0330));
        benchmark::DoNotOptimize(ids.usb_vendor(0x1d6b));
        benchmark::DoNotOptimize(ids.usb_device(0x1d6b, 0x0003));
        benchmark::DoNotOptimize(ids.usb_class(0x09));
    }
}
BENCHMARK(BM_Lookups);

}  // namespace

BENCHMARK_MAIN();
