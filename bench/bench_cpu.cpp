// One processor collection: on the 128-processor Arm server of the shared
// samples (four NUMA nodes, the compact processor list) and on this machine
// (one entry per processor). Besides the time, each case reports how many
// files one collection reads and how many of them it read more than once,
// which must stay 0.
//
//   build-bench/bench/bench_cpu
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "i18n.h"
#include "util.h"
#include "util_seam.h"
#include "bench_support.h"

namespace {

using bench_support::ARM_NAME;
using bench_support::ARM_TARBALL;
using bench_support::untar;

struct Tree {
    std::string tmp;   // removed at exit
    std::string root;  // "" for this machine
    bool ok = true;
    ~Tree() {
        std::error_code ec;
        if (!tmp.empty()) std::filesystem::remove_all(tmp, ec);
    }
};

Tree& arm_tree() {
    static Tree t = [] {
        Tree tree;
        const std::string tarball = std::string(KESTROVA_SOURCE_DIR) + ARM_TARBALL;
        char tmpl[] = "/tmp/kestrova-bench-cpu-XXXXXX";
        if (!std::filesystem::exists(tarball) || !::mkdtemp(tmpl)) {
            tree.ok = false;
            return tree;
        }
        tree.tmp = tmpl;
        tree.ok = untar(tarball, tree.tmp);
        tree.root = tree.tmp + "/" + ARM_NAME;
        return tree;
    }();
    return t;
}

Tree& this_machine() {
    static Tree t;
    return t;
}

void collect_once() {
    hw::Node root;
    hw::collect_cpu(root);
    benchmark::DoNotOptimize(root.children.data());
}

void run_case(benchmark::State& state, Tree& tree) {
    if (!tree.ok) {
        state.SkipWithError("shared sample data not found");
        return;
    }
    I18n::instance().set_language("en");
    util::seam::set_root_prefix(tree.root);

    std::vector<std::string> log;
    util::seam::set_read_log(&log);
    collect_once();
    util::seam::set_read_log(nullptr);
    std::map<std::string, int> reads;
    for (const auto& p : log) ++reads[p];
    int repeated = 0;
    for (const auto& [path, n] : reads) repeated += n > 1;

    for (auto _ : state) collect_once();

    util::seam::set_root_prefix("");
    state.counters["files"] = static_cast<double>(log.size());
    state.counters["read_twice"] = repeated;
}

void BM_CollectCpu_Arm128(benchmark::State& state) { run_case(state, arm_tree()); }
BENCHMARK(BM_CollectCpu_Arm128)->Unit(benchmark::kMillisecond);

void BM_CollectCpu_ThisMachine(benchmark::State& state) { run_case(state, this_machine()); }
BENCHMARK(BM_CollectCpu_ThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
