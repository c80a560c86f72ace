// The process list of the tools nodes: every process with its load, memory,
// user and command line, and ending a process the user chooses.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "theme.h"

namespace elevate {
struct Answer;
}
namespace procview {
struct PendingEnd;
struct EndResult;
}

// One pass over the per-process folders of /proc, as plain numbers: no
// widget, every file read through util (so tests point it at a fixture tree).
class ProcessSampler {
public:
    struct Proc {
        int pid = 0;
        int ppid = 0;
        uid_t uid = 0;           // real user id, from status
        std::string user;        // login name, or the decimal uid
        std::string name;        // the kernel's command name, made printable
        std::string cmd;         // arguments joined by blanks, or "[" name "]"
        std::string state;
        uint64_t rss = 0;        // bytes
        uint64_t ticks = 0;      // utime + stime
        int64_t read_us = 0;     // monotonic time `ticks` was read at; 0: no base for a rate
        double cpu = 0.0;        // percent of one processor over the last interval
        bool alive = false;
        // The process's start time in clock ticks after boot (stat field 22):
        // with the pid the identity of a process, since pids are reused.
        uint64_t start = 0;
        bool kernel_thread = false;  // PF_KTHREAD in the stat flags
        bool bracketed = false;      // `cmd` is the bracketed name: no arguments to show
        // Where the kernel last had the arguments (stat fields 48 and 49).
        uint64_t arg_start = 0;
        uint64_t arg_end = 0;
        unsigned texts_read = 0;     // how often `name` and `cmd` were read
    };

    void set_units(long clk_tck, long page_size);
    // The next pass measures no rate: known processes keep their load.
    void reset_time_base();
    // One pass. `clock` gives monotonic microseconds and is read as each
    // process is read, so a load covers the time between that process's own
    // two readings, however long the pass takes and wherever the program
    // was held up in it. False, and nothing changed, when /proc cannot be
    // listed; false too, as soon as `give_up` (asked before each process)
    // answers true: the records read by then have their new readings, the
    // others keep their old ones.
    bool sample(const std::function<int64_t()>& clock, const std::function<bool()>& give_up = {});
    // A pass with every process read at `now_us`.
    bool sample(int64_t now_us) {
        return sample([now_us] { return now_us; });
    }
    // Erases the records of processes that have ended (or whose pid now
    // names another process) without touching the others' numbers.
    void drop_gone() { drop_gone(m_procs); }
    static void drop_gone(std::map<int, Proc>& procs);
    const std::map<int, Proc>& procs() const { return m_procs; }

private:
    std::map<int, Proc> m_procs;
    long m_clk_tck = 100;
    long m_page_size = 4096;
};

class ProcessView {
public:
    ProcessView();
    ~ProcessView();
    ProcessView(const ProcessView&) = delete;
    ProcessView& operator=(const ProcessView&) = delete;

    GtkWidget* build(const Palette& p);
    void start();
    void stop();
    bool running() const { return m_running; }
    void set_palette(const Palette& p);
    void retranslate();

private:
    friend struct ProcessViewTesting;
    using Proc = ProcessSampler::Proc;

    // What the row of a pid shows now, so a pass sets only rows whose shown
    // values changed.
    struct Row {
        GtkTreeIter iter;
        uint64_t start = 0;
        long long cpu_tenths = 0;
        uint64_t rss = 0;
        std::string mem_text;
        unsigned texts_read = 0;  // the sampler's count when the row got its texts
    };

    // The worker thread and what it shares with the view; a pass it
    // finished, on its way to the main loop; a large change of the list
    // built in a store of its own over several turns of the main loop.
    struct Feed;
    struct Finished;
    struct Fill;

    // The worker's state, made on first use with this view and the
    // system's clock tick and page size.
    Feed& feed();
    void ask_for_pass(bool new_time_base);
    void let_go_of_worker();
    static gboolean on_pass_done(gpointer finished);
    void apply_pass(std::map<int, Proc>&& procs);
    void arm_next_pass();
    void update_rows();
    static void remember(Row& row, const Proc& p);
    void start_fill();
    bool fill_step(int64_t budget_us);
    void show_fill();
    void refilter();
    void cancel_fill();
    void apply_row(GtkTreeIter* it, const Proc& p);
    void update_status();
    int selected_pid() const;
    void kill_selected();
    void drop_gone_rows();
    // Ending another user's process through a runner (procview_kill.cpp).
    void start_privileged_end(const Proc& target);
    void end_next();
    void on_end_answer(const elevate::Answer& a);
    void finish_end(const procview::EndResult& r);

    void make_models(int sort_column, GtkSortType order);
    void restore_scroll(GtkAdjustment* vadj, double value);

    static gboolean on_tick(gpointer self);
    static gboolean row_visible(GtkTreeModel* model, GtkTreeIter* it, gpointer self);

    GtkWidget* m_box = nullptr;
    GtkWidget* m_view = nullptr;
    GtkWidget* m_filter_entry = nullptr;
    GtkWidget* m_only_mine = nullptr;
    GtkWidget* m_kill_button = nullptr;
    GtkWidget* m_status = nullptr;
    GtkListStore* m_store = nullptr;
    GtkTreeModel* m_filter = nullptr;
    GtkTreeModel* m_sort = nullptr;
    Palette m_palette = Palette::light();
    guint m_timer = 0;          // the wait for the next pass
    bool m_running = false;
    bool m_pass_asked = false;  // a pass is on its way from the worker
    unsigned m_passes_shown = 0;
    std::map<int, Row> m_rows;
    // The records of the last pass the list shows; the sampler itself
    // belongs to the worker.
    std::map<int, Proc> m_procs;
    std::shared_ptr<Feed> m_feed;
    unsigned m_generation = 0;  // passes asked for before the last stop are dropped
    std::unique_ptr<Fill> m_fill;
    std::string m_needle;
    bool m_mine_only = false;
    uid_t m_uid = 0;
    // The scroll position of a detached update, set again after the list's
    // next layout by a one-shot handler.
    double m_pending_scroll = 0;
    gulong m_scroll_handler = 0;
    GtkAdjustment* m_scroll_adj = nullptr;
    // The privileged end under way, if any (procview_kill.cpp); its answer
    // is dropped when the view or its widgets are gone by then.
    std::shared_ptr<procview::PendingEnd> m_ending;
};
