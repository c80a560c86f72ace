// The identifier lists are the largest one-time cost of the first
// collection. Target: reading both of Debian's lists and answering the 50
// questions of one real collection in at most 2 ms.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>

#include "hw/ids.h"
#include "hw/ids_seam.h"

namespace {

struct Question {
    enum Kind { VENDOR, DEVICE, SUBSYSTEM, CLASS, USB_VENDOR, USB_DEVICE, USB_CLASS } kind;
    uint16_t a = 0, b = 0, c = 0, d = 0;
    uint32_t code = 0;
};

Question vendor(uint16_t v) { return {Question::VENDOR, v}; }
Question device(uint16_t v, uint16_t d) { return {Question::DEVICE, v, d}; }
Question subsystem(uint16_t sv, uint16_t sd, uint16_t v, uint16_t d) { return {Question::SUBSYSTEM, sv, sd, v, d}; }
Question pci_class(uint32_t code) { return {Question::CLASS, 0, 0, 0, 0, code}; }
Question usb_vendor(uint16_t v) { return {Question::USB_VENDOR, v}; }
Question usb_device(uint16_t v, uint16_t p) { return {Question::USB_DEVICE, v, p}; }
Question usb_class(uint8_t c) { return {Question::USB_CLASS, c}; }

// What the collectors ask in one collection of two real machines: this
// virtual machine's six PCI functions (the PCI and network collectors), and
// a recorded laptop's USB tree with its EHCI controller (the PCI and USB
// collectors: the controller's name, then vendor, product, class and the
// tree label of each device, the keyboard's interface class).
const Question QUESTIONS[] = {
    // 00:00.0 host bridge, no subsystem
    vendor(0x8086), device(0x8086, 0x0d57), pci_class(0x060000),
    // 00:01.0 .. 00:05.0 virtio functions
    vendor(0x1af4), device(0x1af4, 0x1045), pci_class(0xff0000), subsystem(0x1af4, 0x1045, 0x1af4, 0x1045),
    vendor(0x1af4), device(0x1af4, 0x1042), pci_class(0x018000), subsystem(0x1af4, 0x1042, 0x1af4, 0x1042),
    vendor(0x1af4), device(0x1af4, 0x1041), pci_class(0x020000), subsystem(0x1af4, 0x1041, 0x1af4, 0x1041),
    vendor(0x1af4), device(0x1af4, 0x1053), pci_class(0xff0000), subsystem(0x1af4, 0x1053, 0x1af4, 0x1053),
    vendor(0x1af4), device(0x1af4, 0x1044), pci_class(0xff0000), subsystem(0x1af4, 0x1044, 0x1af4, 0x1044),
    // the network collector names 00:03.0 again
    vendor(0x1af4), device(0x1af4, 0x1041),
    // the laptop's 00:1a.0 EHCI controller, then as the USB bus's host
    vendor(0x8086), device(0x8086, 0x3b3c), pci_class(0x0c0320), subsystem(0x17aa, 0x2163, 0x8086, 0x3b3c),
    vendor(0x8086), device(0x8086, 0x3b3c),
    // usb1 root hub, 1-1 and 1-1.5 hubs
    usb_vendor(0x1d6b), usb_device(0x1d6b, 0x0002), usb_class(0x09),
    usb_vendor(0x8087), usb_device(0x8087, 0x0020), usb_class(0x09),
    usb_vendor(0x17ef), usb_device(0x17ef, 0x1005), usb_class(0x09), usb_device(0x17ef, 0x1005),
    // 1-1.5.4 hub, 1-1.5.4.2 keyboard
    usb_vendor(0x05f3), usb_device(0x05f3, 0x0081), usb_class(0x09), usb_device(0x05f3, 0x0081),
    usb_vendor(0x05f3), usb_device(0x05f3, 0x0007), usb_class(0x00), usb_class(0x03), usb_device(0x05f3, 0x0007),
};
static_assert(sizeof QUESTIONS / sizeof QUESTIONS[0] == 50);

size_t ask_all(const hw::Ids& ids) {
    size_t named = 0;
    for (const auto& q : QUESTIONS) {
        std::string name;
        switch (q.kind) {
        case Question::VENDOR: name = ids.pci_vendor(q.a); break;
        case Question::DEVICE: name = ids.pci_device(q.a, q.b); break;
        case Question::SUBSYSTEM: name = ids.pci_subsystem(q.a, q.b, q.c, q.d); break;
        case Question::CLASS: name = ids.pci_class(q.code); break;
        case Question::USB_VENDOR: name = ids.usb_vendor(q.a); break;
        case Question::USB_DEVICE: name = ids.usb_device(q.a, q.b); break;
        case Question::USB_CLASS: name = ids.usb_class(static_cast<uint8_t>(q.a)); break;
        }
        benchmark::DoNotOptimize(name);
        named += !name.empty();
    }
    return named;
}

bool lists_installed(benchmark::State& state) {
    auto probe = hw::IdsSeam::fresh();
    if (probe->pci_ids_path().empty() || probe->usb_ids_path().empty()) {
        state.SkipWithError("pci.ids or usb.ids not installed");
        return false;
    }
    return true;
}

// Heap bytes in use now (the lists' text and everything built from it).
double heap_bytes() { return static_cast<double>(mallinfo2().uordblks); }

// Opening a fresh database (both lists read) and asking the 50 questions;
// `named` counts the answers that are not empty, `heap_KiB` what the
// database holds afterwards.
void BM_ReadListsAndAskOneCollection(benchmark::State& state) {
    if (!lists_installed(state)) return;
    size_t named = 0;
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double before = heap_bytes();
        state.ResumeTiming();
        auto ids = hw::IdsSeam::fresh();
        named = ask_all(*ids);
        state.PauseTiming();
        held = heap_bytes() - before;
        // The program frees its database only at exit.
        ids.reset();
        state.ResumeTiming();
    }
    state.counters["named"] = static_cast<double>(named);
    state.counters["heap_KiB"] = held / 1024;
}
BENCHMARK(BM_ReadListsAndAskOneCollection)->Unit(benchmark::kMillisecond);

// Opening a fresh database alone.
void BM_ReadLists(benchmark::State& state) {
    if (!lists_installed(state)) return;
    for (auto _ : state) {
        auto ids = hw::IdsSeam::fresh();
        benchmark::DoNotOptimize(ids.get());
        state.PauseTiming();
        ids.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadLists)->Unit(benchmark::kMillisecond);

// Every later refresh: the same 50 questions of a database that has
// answered them before.
void BM_AskAgain(benchmark::State& state) {
    const hw::Ids& ids = hw::Ids::instance();
    ask_all(ids);
    for (auto _ : state) benchmark::DoNotOptimize(ask_all(ids));
}
BENCHMARK(BM_AskAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
