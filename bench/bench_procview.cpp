// The process list with N extra sleeping processes: one pass of the sampler,
// the store and view update, the whole tick, and beside them the floor (the
// same /proc files read with bare system calls), plus the longest stall of
// the main loop while the list refreshes in a shown window.
//
// Run under a display (xvfb-run -a) for the view figures; without one only
// the sampler and its floor are measured.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "procview.h"
#include "procview_seam.h"
#include "util_seam.h"

namespace {

bool g_display = false;

// The sleeping processes come from a small helper forked before the toolkit
// starts: a fork of the benchmark itself, with a window's worth of memory
// mapped, takes milliseconds.
struct Spawner {
    int to = -1, from = -1;
    pid_t pid = -1;
} g_spawner;

void spawner_loop(int in, int out) {
    std::vector<pid_t> sleepers;
    size_t want = 0;
    while (::read(in, &want, sizeof want) == sizeof want) {
        while (sleepers.size() > want) {
            ::kill(sleepers.back(), SIGKILL);
            ::waitpid(sleepers.back(), nullptr, 0);
            sleepers.pop_back();
        }
        while (sleepers.size() < want) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) ::pause();
            }
            if (pid < 0) break;
            sleepers.push_back(pid);
        }
        const size_t have = sleepers.size();
        (void)!::write(out, &have, sizeof have);
    }
    for (pid_t p : sleepers) ::kill(p, SIGKILL);
    ::_exit(0);
}

void start_spawner() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    g_spawner.pid = ::fork();
    if (g_spawner.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(down[1]);
        ::close(up[0]);
        spawner_loop(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    g_spawner.to = down[1];
    g_spawner.from = up[0];
}

// Exactly n extra sleeping processes.
void keep_sleepers(size_t n) {
    if (g_spawner.to < 0) return;
    size_t have = 0;
    (void)!::write(g_spawner.to, &n, sizeof n);
    (void)!::read(g_spawner.from, &have, sizeof have);
}

// The files of one pass, recorded through the readers.
std::vector<std::string> files_of_a_pass() {
    std::vector<util::seam::Access> log;
    ProcessSampler s;
    s.sample(1);
    util::seam::set_access_log(&log);
    s.sample(2);
    util::seam::set_access_log(nullptr);
    std::vector<std::string> files;
    for (const auto& a : log)
        if (a.kind == 'F') files.push_back(a.path);
    return files;
}

// What the kernel needs for those files: the listing of /proc and each file
// opened, read and closed with bare system calls.
void floor_pass(const std::vector<std::string>& files) {
    DIR* d = ::opendir("/proc");
    size_t entries = 0;
    while (::readdir(d)) ++entries;
    ::closedir(d);
    char buf[4096];
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    benchmark::DoNotOptimize(entries);
}

void BM_Floor(benchmark::State& state) {
    keep_sleepers(static_cast<size_t>(state.range(0)));
    const auto files = files_of_a_pass();
    for (auto _ : state) floor_pass(files);
    state.counters["files"] = static_cast<double>(files.size());
}

void BM_Sampler(benchmark::State& state) {
    keep_sleepers(static_cast<size_t>(state.range(0)));
    ProcessSampler s;
    s.set_units(::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
    s.sample(g_get_monotonic_time());
    for (auto _ : state) s.sample(g_get_monotonic_time());
    state.counters["processes"] = static_cast<double>(s.procs().size());
}

struct ShownView {
    ProcessView view;
    GtkWidget* window = nullptr;
    ShownView() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
        gtk_container_add(GTK_CONTAINER(window), view.build(Palette::light()));
        gtk_widget_show_all(window);
        settle();
    }
    ~ShownView() { gtk_widget_destroy(window); }
    // One pass into the list, drawn.
    void fill() {
        ProcessViewTesting::sample_only(view, g_get_monotonic_time());
        ProcessViewTesting::update_rows(view);
        settle();
    }
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(gint64 t0) { return static_cast<double>(g_get_monotonic_time() - t0) / 1e6; }

// Passes a second apart, as the list's timer makes them: the loads of a
// shorter interval would flicker and change rows a real tick leaves alone.
void wait_for_next_tick(gint64& last) {
    const gint64 due = last + 1000000;
    while (g_get_monotonic_time() < due) {
        ShownView::settle();
        g_usleep(2000);
    }
    last = g_get_monotonic_time();
}

// The store and view update alone, after a pass of the sampler; the redraw
// that follows is not counted.
void BM_StoreAndView(benchmark::State& state) {
    if (!g_display) return state.SkipWithError("no display");
    keep_sleepers(static_cast<size_t>(state.range(0)));
    ShownView v;
    v.fill();
    std::vector<double> updates;
    gint64 last = g_get_monotonic_time();
    for (auto _ : state) {
        wait_for_next_tick(last);
        ProcessViewTesting::sample_only(v.view, g_get_monotonic_time());
        const gint64 t0 = g_get_monotonic_time();
        ProcessViewTesting::update_rows(v.view);
        updates.push_back(seconds_since(t0));
        state.SetIterationTime(updates.back());
        ShownView::settle();
    }
    state.counters["median_ms"] = median(updates) * 1e3;
}

// The whole work of one pass on one thread: sampling, store and view update,
// status line; beside it, at every iteration, the floor of the same files
// (the machine's load moves both alike).
void BM_Tick(benchmark::State& state) {
    if (!g_display) return state.SkipWithError("no display");
    keep_sleepers(static_cast<size_t>(state.range(0)));
    ShownView v;
    v.fill();
    const auto files = files_of_a_pass();
    std::vector<double> floors, ticks;
    gint64 last = g_get_monotonic_time();
    for (auto _ : state) {
        wait_for_next_tick(last);
        gint64 t0 = g_get_monotonic_time();
        floor_pass(files);
        floors.push_back(seconds_since(t0));
        t0 = g_get_monotonic_time();
        ProcessViewTesting::sample_only(v.view, g_get_monotonic_time());
        ProcessViewTesting::update_rows(v.view);
        ticks.push_back(seconds_since(t0));
        state.SetIterationTime(ticks.back());
        ShownView::settle();
    }
    // Medians: one pass that other work on the machine delayed says
    // nothing about the list.
    const double floor_ms = median(floors) * 1e3, tick_ms = median(ticks) * 1e3;
    state.counters["tick_median_ms"] = tick_ms;
    state.counters["floor_median_ms"] = floor_ms;
    state.counters["limit_ms"] = 1.3 * floor_ms + 10;
}

// The first pass of a newly shown list: every row is new.
void BM_FirstFill(benchmark::State& state) {
    if (!g_display) return state.SkipWithError("no display");
    keep_sleepers(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto* v = new ShownView;
        state.ResumeTiming();
        v->fill();
        state.PauseTiming();
        delete v;
        state.ResumeTiming();
    }
}

// The longest gap between two runs of a 5 ms probe while the shown list
// fills and then refreshes once a second for five seconds: what the user
// feels.
void BM_MainLoopStall(benchmark::State& state) {
    if (!g_display) return state.SkipWithError("no display");
    keep_sleepers(static_cast<size_t>(state.range(0)));
    double worst_ms = 0;
    for (auto _ : state) {
        ShownView v;
        v.view.start();
        struct Probe {
            gint64 last;
            gint64 worst;
        } probe{g_get_monotonic_time(), 0};
        const guint id = g_timeout_add(5, +[](gpointer p) -> gboolean {
            auto* pr = static_cast<Probe*>(p);
            const gint64 now = g_get_monotonic_time();
            pr->worst = std::max(pr->worst, now - pr->last);
            pr->last = now;
            return TRUE;
        }, &probe);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_timeout_add(5000, +[](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return FALSE;
        }, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        g_source_remove(id);
        v.view.stop();
        worst_ms = static_cast<double>(probe.worst) / 1000.0;
    }
    state.counters["worst_gap_ms"] = worst_ms;
}

// The program's processor time per pass with the worker: the view started
// in a shown window, the main loop running, every thread's time counted
// (the worker's pass, the copy it hands over, the store update and the
// drawing that follows) and divided by the passes shown.
void BM_PassProcessorTime(benchmark::State& state) {
    if (!g_display) return state.SkipWithError("no display");
    keep_sleepers(static_cast<size_t>(state.range(0)));
    double per_pass_ms = 0;
    for (auto _ : state) {
        ShownView v;
        v.view.start();
        GMainContext* ctx = g_main_context_default();
        // The first pass reads every command line: not a steady pass.
        while (ProcessViewTesting::passes_shown(v.view) < 2) g_main_context_iteration(ctx, TRUE);
        timespec t0{}, t1{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        const unsigned first = ProcessViewTesting::passes_shown(v.view);
        while (ProcessViewTesting::passes_shown(v.view) < first + 10) g_main_context_iteration(ctx, TRUE);
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        v.view.stop();
        per_pass_ms = ((t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6) / 10;
        state.SetIterationTime(per_pass_ms / 1e3);
    }
    state.counters["cpu_per_pass_ms"] = per_pass_ms;
}

}  // namespace

BENCHMARK(BM_Floor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Sampler)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreAndView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_Tick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_FirstFill)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PassProcessorTime)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MainLoopStall)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    start_spawner();
    g_display = gtk_init_check(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keep_sleepers(0);
    ::close(g_spawner.to);
    ::waitpid(g_spawner.pid, nullptr, 0);
    return 0;
}
