// The process list's widgets: filter bar, list and status line, refreshed
// once a second from a sampler on a worker thread. A pass touches only rows
// whose shown values changed; a pass that changes many rows builds a new
// store beside the shown one, a slice at a time, and shows it with new
// filter and sort models once it is complete.
#include "procview.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "i18n.h"
#include "procview_seam.h"
#include "util.h"

using namespace procview;

namespace {

// More row changes than this in one pass are cheaper with new models than
// one by one. Both costs grow with the number of rows: measured here, a
// change costs the attached list some 45 ns per row (renumbering and
// reordering), new models some 11 µs per row (mostly sorting).
constexpr size_t FILL_ABOVE = 256;

// The longest the main loop spends on one slice of a large change: a
// frame or two, so the window keeps answering while 10,000 rows go in.
constexpr int64_t SLICE_US = 15000;

// The colour of bracketed command lines, the palette's dim colour.
std::string g_dim_color = "#8A8A8E";

// Reads the total once and keeps it for the life of the program, because mem_cell asks for it each
// time it fills a cell. The file counts in units of 1024 bytes: 16384 there becomes 16777216. The
// fallback of 1 is kept as well, so a failed read is not tried again.
uint64_t total_memory() {
    static uint64_t total = 0;
    if (total == 0) {
        for (const auto& line : util::read_lines("/proc/meminfo")) {
            if (!util::starts_with(line, "MemTotal:")) continue;
            total = util::to_u64(util::trim(line.substr(9)), 0) * 1024;
            break;
        }
        // Without a total every bar shows full rather than dividing by 0.
        if (total == 0) total = 1;
    }
    return total;
}

// The precision the CPU column shows, as an integer that compares exactly: 12.26 and 12.34 both
// give 123, so a change between them does not touch the row.
long long tenths(double cpu) { return std::llround(cpu * 10); }

// GTK calls this whenever it needs the cell's contents, so it only formats what the store already
// holds. A load of 25 gives a bar fraction of 0.25.
void cpu_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it, gpointer) {
    double cpu = 0;
    gtk_tree_model_get(model, it, COL_CPU, &cpu, -1);
    g_object_set(cell, "text", util::fmt_double(cpu, 1).c_str(), nullptr);
    bar_renderer_set_fraction(cell, cpu / 100.0);
}

void mem_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it, gpointer) {
    guint64 rss = 0;
    gtk_tree_model_get(model, it, COL_MEM, &rss, -1);
    g_object_set(cell, "text", util::fmt_bytes(rss).c_str(), nullptr);
    bar_renderer_set_fraction(cell, static_cast<double>(rss) / static_cast<double>(total_memory()));
}

// Kernel threads and processes without arguments: the bracketed name, in
// dim italics.
void cmd_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it, gpointer) {
    gchar* cmd = nullptr;
    gboolean bracketed = FALSE;
    gtk_tree_model_get(model, it, COL_CMD, &cmd, COL_BRACKETED, &bracketed, -1);
    // One renderer serves all rows of the column, so style and colour are set on each call, for
    // plain rows too; otherwise the italics of a bracketed row would carry over to the next one
    // drawn. The string from gtk_tree_model_get is a copy that must be freed here.
    g_object_set(cell, "text", cmd ? cmd : "", "style", bracketed ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL,
                 "foreground", g_dim_color.c_str(), "foreground-set", bracketed, nullptr);
    g_free(cmd);
}

// Fixed sizing is not optional: the fixed height mode switched on in build() requires it of each
// column. sort_id is a column number of the model, and setting it also makes the header clickable.
GtkTreeViewColumn* add_column(GtkWidget* view, const char* title, GtkCellRenderer* cell, float xalign, int width,
                              bool expand, int sort_id) {
    g_object_set(cell, "xalign", xalign, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col, title);
    gtk_tree_view_column_pack_start(col, cell, TRUE);
    gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(col, width);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_expand(col, expand);
    gtk_tree_view_column_set_sort_column_id(col, sort_id);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    return col;
}

void set_accessible_name(GtkWidget* w, const char* name) {
    if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_name(a, name);
}

}  // namespace

// One worker per view. It waits for a request, runs one pass over /proc
// with the sampler only it touches, copies the records and posts them to
// the main loop; the view applies them there. Stopping the view abandons a
// pass in flight (it quits at its next process, and a result it posted is
// dropped); letting go of the worker (the widgets or the view destroyed)
// also ends the thread and joins it, while the shared state lives on until
// a result already posted has been dispatched and found nobody to give it
// to.
struct ProcessView::Feed : std::enable_shared_from_this<Feed> {
    std::mutex lock;
    std::condition_variable wake;
    bool asked = false;        // a pass is wanted
    bool new_time_base = false;
    bool quit = false;
    unsigned generation = 0;   // of the pass asked for
    // The generation the view wants now: a pass of another one quits at its
    // next process, so a stop and a start during a pass end the old pass
    // before the new one runs.
    std::atomic<unsigned> wanted{0};
    ProcessSampler sampler;    // the worker's alone while it runs
    std::thread thread;
    ProcessView* view = nullptr;  // main thread only; null once the view let go

    void run();
};

struct ProcessView::Finished {
    std::shared_ptr<Feed> feed;
    unsigned generation = 0;
    bool ok = false;
    std::map<int, Proc> procs;
};

struct ProcessView::Fill {
    enum class Stage { Order, Rows, Filter, Sort, Show };
    Stage stage = Stage::Order;
    GtkListStore* store = nullptr;  // the new rows and their models, owned until shown
    GtkTreeModel* filter = nullptr;
    GtkTreeModel* sort = nullptr;
    gint sort_column = COL_CPU;
    GtkSortType order = GTK_SORT_DESCENDING;
    std::map<int, Row> rows;
    bool filter_changed = false;    // the search or the check button changed after the filter was made
    std::vector<int> pids;          // the records of the pass, in the shown order
    size_t next = 0;
    guint source = 0;
    ~Fill() {
        if (source) g_source_remove(source);
        if (sort) g_object_unref(sort);
        if (filter) g_object_unref(filter);
        if (store) g_object_unref(store);
    }
};

void ProcessView::Feed::run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return asked || quit; });
        if (quit) return;
        asked = false;
        auto done = std::make_unique<Finished>();
        const unsigned mine = done->generation = generation;
        const bool reset = std::exchange(new_time_base, false);
        hold.unlock();
        const auto stale = [this, mine] { return wanted.load(std::memory_order_relaxed) != mine; };
        try {
            if (reset) sampler.reset_time_base();
            done->ok = sampler.sample(g_get_monotonic_time, stale);
            if (done->ok) done->procs = sampler.procs();
        } catch (...) {
            done->ok = false;
        }
        if (!stale()) {
            done->feed = shared_from_this();
            GSource* source = g_idle_source_new();
            g_source_set_priority(source, G_PRIORITY_DEFAULT);
            g_source_set_callback(source, on_pass_done, done.release(),
                                  [](gpointer d) { delete static_cast<Finished*>(d); });
            g_source_attach(source, g_main_context_default());
            g_source_unref(source);
        }
        hold.lock();
    }
}

ProcessView::ProcessView() = default;

ProcessView::~ProcessView() {
    // The window may be gone before the view; a timer left behind would
    // call into freed memory.
    if (m_timer) g_source_remove(m_timer);
    let_go_of_worker();
    m_fill.reset();
    if (m_sort) g_object_unref(m_sort);
    if (m_filter) g_object_unref(m_filter);
    if (m_store) g_object_unref(m_store);
}

GtkWidget* ProcessView::build(const Palette& p) {
    m_palette = p;
    g_dim_color = p.dim;
    m_uid = ::getuid();

    m_store = gtk_list_store_new(N_COLUMNS, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_UINT64, G_TYPE_STRING,
                                 G_TYPE_STRING, G_TYPE_BOOLEAN);
    make_models(COL_CPU, GTK_SORT_DESCENDING);
    m_view = gtk_tree_view_new_with_model(m_sort);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(m_view), FALSE);
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(m_view), TRUE);
    set_accessible_name(m_view, tr("tools.processes"));

    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* col = add_column(m_view, "PID", text, 1.0f, 80, false, COL_PID);
    gtk_tree_view_column_add_attribute(col, text, "text", COL_PID);
    text = gtk_cell_renderer_text_new();
    col = add_column(m_view, tr("f.user"), text, 0.0f, 120, false, COL_USER);
    gtk_tree_view_column_add_attribute(col, text, "text", COL_USER);
    GtkCellRenderer* bar = bar_renderer_new();
    col = add_column(m_view, "CPU %", bar, 1.0f, 96, false, COL_CPU);
    gtk_tree_view_column_set_cell_data_func(col, bar, cpu_cell, nullptr, nullptr);
    bar = bar_renderer_new();
    col = add_column(m_view, tr("monitor.memory"), bar, 1.0f, 120, false, COL_MEM);
    gtk_tree_view_column_set_cell_data_func(col, bar, mem_cell, nullptr, nullptr);
    text = gtk_cell_renderer_text_new();
    // The command line takes the room the other columns leave, at least
    // this much, and ends in an ellipsis where it is cut.
    col = add_column(m_view, tr("f.cmdline"), text, 0.0f, 160, true, COL_CMD);
    gtk_tree_view_column_set_cell_data_func(col, text, cmd_cell, nullptr, nullptr);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), m_view);

    GtkWidget* bar_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(bar_box, 8);
    gtk_widget_set_margin_end(bar_box, 8);
    gtk_widget_set_margin_top(bar_box, 8);
    gtk_widget_set_margin_bottom(bar_box, 4);
    m_filter_entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_filter_entry), tr("tools.filter_hint"));
    set_accessible_name(m_filter_entry, tr("tools.filter_hint"));
    gtk_widget_set_hexpand(m_filter_entry, TRUE);
    m_only_mine = gtk_check_button_new_with_label(tr("tools.only_mine"));
    m_kill_button = gtk_button_new_with_label(tr("tools.end_process"));
    gtk_widget_set_sensitive(m_kill_button, FALSE);
    gtk_box_pack_start(GTK_BOX(bar_box), m_filter_entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(bar_box), m_only_mine, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_box), m_kill_button, FALSE, FALSE, 0);

    g_signal_connect(m_filter_entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry* e, gpointer self) {
                         auto* v = static_cast<ProcessView*>(self);
                         v->m_needle = util::lower(gtk_entry_get_text(GTK_ENTRY(e)));
                         v->refilter();
                         v->update_status();
                     }),
                     this);
    // Escape empties the filter, as it does the hardware search.
    g_signal_connect(m_filter_entry, "stop-search",
                     G_CALLBACK(+[](GtkSearchEntry* e, gpointer) { gtk_entry_set_text(GTK_ENTRY(e), ""); }), nullptr);
    g_signal_connect(m_only_mine, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         auto* v = static_cast<ProcessView*>(self);
                         v->m_mine_only = gtk_toggle_button_get_active(b);
                         v->refilter();
                         v->update_status();
                     }),
                     this);
    g_signal_connect(m_kill_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<ProcessView*>(self)->kill_selected();
                     }),
                     this);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection*, gpointer self) {
                         auto* v = static_cast<ProcessView*>(self);
                         if (v->m_kill_button) gtk_widget_set_sensitive(v->m_kill_button, v->selected_pid() != 0);
                     }),
                     this);

    m_status = gtk_label_new("");
    gtk_widget_set_halign(m_status, GTK_ALIGN_START);
    gtk_widget_set_margin_start(m_status, 10);
    gtk_widget_set_margin_bottom(m_status, 6);

    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(m_box), bar_box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_box), scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(m_box), m_status, FALSE, FALSE, 0);
    // The window owns the widgets; once they are destroyed no tick may
    // touch them.
    g_signal_connect(m_box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* v = static_cast<ProcessView*>(self);
                         v->stop();
                         // The join waits for the read the worker is in; a
                         // process in uninterruptible sleep (D state) can
                         // hold one up, and the pass quits at the next.
                         v->let_go_of_worker();
                         v->cancel_fill();
                         v->m_box = v->m_view = v->m_filter_entry = v->m_only_mine = nullptr;
                         v->m_kill_button = v->m_status = nullptr;
                         v->m_scroll_handler = 0;
                     }),
                     this);
    return m_box;
}

void ProcessView::start() {
    if (m_running) return;
    m_running = true;
    ask_for_pass(true);
}

void ProcessView::stop() {
    if (!m_running) return;
    m_running = false;
    m_pass_asked = false;
    if (m_timer) g_source_remove(m_timer);
    m_timer = 0;
    // A pass in flight ends at its next process and its result is dropped;
    // the records it read keep their new readings in the worker's sampler.
    ++m_generation;
    if (m_feed) m_feed->wanted = m_generation;
}

ProcessView::Feed& ProcessView::feed() {
    if (!m_feed) {
        m_feed = std::make_shared<Feed>();
        m_feed->view = this;
        m_feed->wanted = m_generation;
        m_feed->sampler.set_units(::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
    }
    return *m_feed;
}

void ProcessView::ask_for_pass(bool new_time_base) {
    Feed& f = feed();
    m_pass_asked = true;
    const std::lock_guard<std::mutex> hold(f.lock);
    if (!f.thread.joinable()) f.thread = std::thread([&f] { f.run(); });
    f.asked = true;
    f.new_time_base = f.new_time_base || new_time_base;
    f.generation = m_generation;
    f.wanted = m_generation;
    f.wake.notify_one();
}

// The thread ends at once (a pass in flight stops at its next process) and
// is joined; a result it already posted finds no view and is dropped.
void ProcessView::let_go_of_worker() {
    if (!m_feed) return;
    Feed& f = *m_feed;
    f.view = nullptr;
    {
        const std::lock_guard<std::mutex> hold(f.lock);
        f.quit = true;
        f.wanted = ++m_generation;
        f.wake.notify_one();
    }
    if (f.thread.joinable()) f.thread.join();
    m_feed.reset();
}

gboolean ProcessView::on_pass_done(gpointer data) {
    auto* done = static_cast<Finished*>(data);
    ProcessView* v = done->feed->view;
    if (!v || !v->m_running || done->generation != v->m_generation) return G_SOURCE_REMOVE;
    v->m_pass_asked = false;
    ++v->m_passes_shown;
    try {
        if (done->ok) v->apply_pass(std::move(done->procs));
    } catch (...) {
    }
    // The next pass comes a second after this one is shown, not after it
    // began: a pass that was held up (a long list on a busy machine, the
    // program stopped in the middle of it) is not followed at once by
    // another that would measure the loads of the processes it read last
    // over a moment. A large change being filled in arms it when it is done.
    v->arm_next_pass();
    return G_SOURCE_REMOVE;
}

void ProcessView::set_palette(const Palette& p) {
    m_palette = p;
    g_dim_color = p.dim;
    if (m_box) gtk_widget_queue_draw(m_box);
}

void ProcessView::retranslate() {
    if (!m_view) return;
    // The numbers are the positions in which build() appends the columns, not COL_ constants, so a
    // change of order there must be followed here. Positions 0 and 2 have titles that are not
    // translated.
    const std::pair<int, const char*> titles[] = {{1, "f.user"}, {3, "monitor.memory"}, {4, "f.cmdline"}};
    for (const auto& [index, key] : titles)
        if (GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(m_view), index))
            gtk_tree_view_column_set_title(col, tr(key));
    set_accessible_name(m_view, tr("tools.processes"));
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_filter_entry), tr("tools.filter_hint"));
    set_accessible_name(m_filter_entry, tr("tools.filter_hint"));
    gtk_button_set_label(GTK_BUTTON(m_only_mine), tr("tools.only_mine"));
    gtk_button_set_label(GTK_BUTTON(m_kill_button), tr("tools.end_process"));
    update_status();
}

gboolean ProcessView::on_tick(gpointer self) {
    auto* v = static_cast<ProcessView*>(self);
    v->m_timer = 0;
    v->ask_for_pass(false);
    return G_SOURCE_REMOVE;
}

void ProcessView::apply_pass(std::map<int, Proc>&& procs) {
    m_procs = std::move(procs);
    update_rows();
    update_status();
}

void ProcessView::drop_gone_rows() {
    ProcessSampler::drop_gone(m_procs);
    update_rows();
    update_status();
}

// Writes all columns in one call, so the models above the store hear of one change and not of
// seven. The texts are included because a pid may have passed to another process since the row was
// written.
void ProcessView::apply_row(GtkTreeIter* it, const Proc& p) {
    gtk_list_store_set(m_store, it, COL_PID, p.pid, COL_USER, p.user.c_str(), COL_CPU, p.cpu, COL_MEM,
                       static_cast<guint64>(p.rss), COL_CMD, p.cmd.c_str(), COL_NAME, p.name.c_str(), COL_BRACKETED,
                       p.bracketed, -1);
}

void ProcessView::remember(Row& row, const Proc& p) {
    row.start = p.start;
    row.texts_read = p.texts_read;
    row.cpu_tenths = tenths(p.cpu);
    row.rss = p.rss;
    row.mem_text = util::fmt_bytes(p.rss);
}

namespace {

// All values at once, so the filter judges the complete row.
void insert_row(GtkListStore* store, GtkTreeIter* it, const ProcessSampler::Proc& p) {
    gtk_list_store_insert_with_values(store, it, -1, COL_PID, p.pid, COL_USER, p.user.c_str(), COL_CPU, p.cpu, COL_MEM,
                                      static_cast<guint64>(p.rss), COL_CMD, p.cmd.c_str(), COL_NAME, p.name.c_str(),
                                      COL_BRACKETED, p.bracketed, -1);
}

}  // namespace

void ProcessView::update_rows() {
    if (!m_store) return;
    // A large change still going in was made from older records: it starts
    // again from these.
    if (m_fill) return start_fill();
    // Both maps are ordered by pid: one walk finds the rows to remove, add
    // and change.
    enum class Op { Add, Change, Remove };
    struct Step {
        Op op;
        std::map<int, Row>::iterator row;
        const Proc* proc;
    };
    std::vector<Step> steps;
    auto r = m_rows.begin();
    auto q = m_procs.begin();
    while (r != m_rows.end() || q != m_procs.end()) {
        if (q == m_procs.end() || (r != m_rows.end() && r->first < q->first)) {
            steps.push_back({Op::Remove, r++, nullptr});
        } else if (r == m_rows.end() || q->first < r->first) {
            steps.push_back({Op::Add, m_rows.end(), &(q++)->second});
        } else {
            Row& row = r->second;
            const Proc& p = q->second;
            bool changed =
                row.start != p.start || row.texts_read != p.texts_read || row.cpu_tenths != tenths(p.cpu);
            // Memory shows three figures: most changes of a few pages do
            // not change the text.
            if (!changed && row.rss != p.rss) {
                std::string text = util::fmt_bytes(p.rss);
                changed = text != row.mem_text;
                if (!changed) row.rss = p.rss;
            }
            if (changed) steps.push_back({Op::Change, r, &p});
            ++r;
            ++q;
        }
    }
    if (steps.empty()) return;

    // The filter and sort models renumber all their rows for every row
    // added or removed, and the view reorders all its rows for every
    // change of a sorted value: for many changes, a new store shown with
    // new models built once over it costs less.
    if (steps.size() > FILL_ABOVE) return start_fill();
    for (const Step& s : steps) {
        switch (s.op) {
            case Op::Remove:
                gtk_list_store_remove(m_store, &s.row->second.iter);
                m_rows.erase(s.row);
                break;
            case Op::Add: {
                Row& row = m_rows[s.proc->pid];
                insert_row(m_store, &row.iter, *s.proc);
                remember(row, *s.proc);
                break;
            }
            case Op::Change:
                apply_row(&s.row->second.iter, *s.proc);
                remember(s.row->second, *s.proc);
                break;
        }
    }
}

namespace {

// Up to this many rows a large change is made in one go: every stage of it
// together takes a few milliseconds.
constexpr size_t FILL_AT_ONCE = 2000;

// A text's sort key as the sort model compares texts (g_utf8_collate); a
// long command line is told apart by its start.
std::string collate_key(const std::string& text) {
    size_t len = std::min<size_t>(text.size(), 200);
    while (len > 0 && len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    gchar* key = g_utf8_collate_key(text.data(), static_cast<gssize>(len));
    std::string out(key);
    g_free(key);
    return out;
}

// The pids in the order the sort model will show them: its merge sort then
// finds every run in order and compares half as often, which is most of
// what showing 10,000 new rows costs. Each record's key is made once and
// sorted beside its place in the store, which breaks ties: they keep the
// store's order, as the sort model keeps them.
std::vector<int> shown_order(const std::map<int, ProcessSampler::Proc>& procs, gint column, GtkSortType order) {
    std::vector<const ProcessSampler::Proc*> list;
    list.reserve(procs.size());
    for (const auto& entry : procs) list.push_back(&entry.second);
    const bool down = order == GTK_SORT_DESCENDING;
    auto by = [&](auto key) {
        using Key = std::decay_t<decltype(key(*list.front()))>;
        std::vector<std::pair<Key, size_t>> keyed;
        keyed.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) keyed.emplace_back(key(*list[i]), i);
        std::sort(keyed.begin(), keyed.end(), [down](const auto& a, const auto& b) {
            if (a.first == b.first) return a.second < b.second;
            return down ? b.first < a.first : a.first < b.first;
        });
        std::vector<const ProcessSampler::Proc*> sorted;
        sorted.reserve(list.size());
        for (const auto& k : keyed) sorted.push_back(list[k.second]);
        list = std::move(sorted);
    };
    if (list.empty()) return {};
    switch (column) {
        case COL_CPU: by([](const ProcessSampler::Proc& p) { return p.cpu; }); break;
        case COL_MEM: by([](const ProcessSampler::Proc& p) { return p.rss; }); break;
        case COL_USER: by([](const ProcessSampler::Proc& p) { return collate_key(p.user); }); break;
        case COL_CMD: by([](const ProcessSampler::Proc& p) { return collate_key(p.cmd); }); break;
        case COL_PID:
            if (down) std::reverse(list.begin(), list.end());
            break;
        default: break;
    }
    std::vector<int> pids;
    pids.reserve(list.size());
    for (const auto* p : list) pids.push_back(p->pid);
    return pids;
}

}  // namespace

// The new store, and its models, are made beside the shown list, which
// stays as it was and answers the user meanwhile: the order of the rows,
// the rows a slice at a time, then the filter, then the sort, each in a
// turn of the main loop of its own after drawing and input, then the list
// shows them.
void ProcessView::start_fill() {
    cancel_fill();
    m_fill = std::make_unique<Fill>();
    Fill& f = *m_fill;
    f.store = gtk_list_store_new(N_COLUMNS, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_UINT64, G_TYPE_STRING,
                                 G_TYPE_STRING, G_TYPE_BOOLEAN);
    if (m_sort) gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(m_sort), &f.sort_column, &f.order);
    const bool at_once = m_procs.size() <= FILL_AT_ONCE;
    if (fill_step(at_once ? INT64_MAX : SLICE_US)) return;
    f.source = g_idle_add(+[](gpointer self) -> gboolean {
        auto* v = static_cast<ProcessView*>(self);
        if (!v->fill_step(SLICE_US)) return G_SOURCE_CONTINUE;
        return G_SOURCE_REMOVE;
    }, this);
}

// One slice of the fill: the order of the rows, rows until `budget_us` is
// spent, or the next of the later stages. True once the list shows the new
// rows (the fill is then gone, its idle source with it).
bool ProcessView::fill_step(int64_t budget_us) {
    Fill& f = *m_fill;
    const int64_t t0 = g_get_monotonic_time();
    const bool at_once = budget_us == INT64_MAX;
    using Stage = Fill::Stage;
    if (f.stage == Stage::Order) {
        f.pids = shown_order(m_procs, f.sort_column, f.order);
        f.stage = Stage::Rows;
        if (!at_once) return false;
    }
    if (f.stage == Stage::Rows) {
        while (f.next < f.pids.size()) {
            const int pid = f.pids[f.next++];
            auto p = m_procs.find(pid);
            if (p == m_procs.end()) continue;
            Row& row = f.rows[pid];
            insert_row(f.store, &row.iter, p->second);
            remember(row, p->second);
            if (f.next % 64 == 0 && g_get_monotonic_time() - t0 > budget_us) return false;
        }
        f.stage = Stage::Filter;
        if (!at_once) return false;
    }
    if (f.stage == Stage::Filter) {
        f.filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(f.store), nullptr);
        gtk_tree_model_filter_set_visible_func(GTK_TREE_MODEL_FILTER(f.filter), row_visible, this, nullptr);
        GtkTreeIter first;
        gtk_tree_model_get_iter_first(f.filter, &first);  // judges every row now
        f.stage = Stage::Sort;
        if (!at_once) return false;
    }
    if (f.stage == Stage::Sort) {
        f.sort = gtk_tree_model_sort_new_with_model(f.filter);
        gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(f.sort), f.sort_column, f.order);
        // Sorts now. The sort model reaches each row it compares through
        // its path in the filter model, so this is the longest slice.
        GtkTreeIter first;
        gtk_tree_model_get_iter_first(f.sort, &first);
        f.stage = Stage::Show;
        if (!at_once) return false;
    }
    show_fill();
    return true;
}

// The new store and models replace the shown ones, keeping the selected
// process and the scroll position; a sort or a filter the user changed
// while the fill went on is applied to the new models too.
void ProcessView::show_fill() {
    std::unique_ptr<Fill> fill = std::move(m_fill);
    if (fill->source) g_source_remove(std::exchange(fill->source, 0u));
    GtkTreeView* view = m_view ? GTK_TREE_VIEW(m_view) : nullptr;
    int selected = 0;
    double scroll = 0;
    GtkAdjustment* vadj = nullptr;
    gint sort_column = fill->sort_column;
    GtkSortType order = fill->order;
    if (m_sort) gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(m_sort), &sort_column, &order);
    if (view) {
        selected = selected_pid();
        vadj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        if (vadj) scroll = gtk_adjustment_get_value(vadj);
        gtk_tree_view_set_model(view, nullptr);
    }
    g_clear_object(&m_sort);
    g_clear_object(&m_filter);
    g_clear_object(&m_store);
    m_store = std::exchange(fill->store, nullptr);
    m_filter = std::exchange(fill->filter, nullptr);
    m_sort = std::exchange(fill->sort, nullptr);
    m_rows = std::move(fill->rows);
    if (fill->filter_changed) gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(m_filter));
    if (sort_column != fill->sort_column || order != fill->order)
        gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m_sort), sort_column, order);
    if (view) {
        gtk_tree_view_set_model(view, m_sort);
        auto it = m_rows.find(selected);
        GtkTreeIter shown, sorted;
        if (selected != 0 && it != m_rows.end() &&
            gtk_tree_model_filter_convert_child_iter_to_iter(GTK_TREE_MODEL_FILTER(m_filter), &shown,
                                                             &it->second.iter) &&
            gtk_tree_model_sort_convert_child_iter_to_iter(GTK_TREE_MODEL_SORT(m_sort), &sorted, &shown))
            gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), &sorted);
        if (vadj) restore_scroll(vadj, scroll);
    }
    update_status();
    arm_next_pass();
}

void ProcessView::arm_next_pass() {
    if (m_running && !m_timer && !m_pass_asked && !m_fill) m_timer = g_timeout_add(1000, on_tick, this);
}

void ProcessView::cancel_fill() { m_fill.reset(); }

void ProcessView::refilter() {
    gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(m_filter));
    if (m_fill && m_fill->filter) m_fill->filter_changed = true;
}

// Stacks the filter on the store and the sort model on the filter, so only visible rows are
// sorted. The two members are overwritten without being released, so the caller must have cleared
// them first. The filter gets this object as its data and reads the current needle and checkbox
// state from it.
void ProcessView::make_models(int sort_column, GtkSortType order) {
    m_filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(m_store), nullptr);
    gtk_tree_model_filter_set_visible_func(GTK_TREE_MODEL_FILTER(m_filter), row_visible, this, nullptr);
    m_sort = gtk_tree_model_sort_new_with_model(m_filter);
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m_sort), sort_column, order);
}

// Attached again, the list works out its rows' places at its next layout
// and scrolls to its idea of a top row; the old position goes back right
// after that layout, before anything is drawn.
void ProcessView::restore_scroll(GtkAdjustment* vadj, double value) {
    // An earlier restore may still be waiting for its layout. Only one id is kept, so the old
    // handler has to go before a new one is connected.
    if (m_scroll_handler) g_signal_handler_disconnect(m_view, m_scroll_handler);
    m_scroll_adj = vadj;
    m_pending_scroll = value;
    gtk_adjustment_set_value(vadj, value);
    m_scroll_handler = g_signal_connect_after(m_view, "size-allocate",
                                              G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer self) {
                                                  auto* v = static_cast<ProcessView*>(self);
                                                  GtkAdjustment* a = v->m_scroll_adj;
                                                  // The list may have become shorter: with an upper
                                                  // end of 1000 and a page of 300, a saved 850 becomes
                                                  // 700. If all rows fit, the difference can fall
                                                  // below 0; raising it to 0 keeps the bounds of
                                                  // std::clamp in order.
                                                  const double room = gtk_adjustment_get_upper(a) -
                                                                      gtk_adjustment_get_page_size(a);
                                                  gtk_adjustment_set_value(a, std::clamp(v->m_pending_scroll, 0.0,
                                                                                         std::max(room, 0.0)));
                                                  // Runs for one layout only; left connected, it would
                                                  // pull the list back at each later one and undo the
                                                  // user's scrolling.
                                                  g_signal_handler_disconnect(w, v->m_scroll_handler);
                                                  v->m_scroll_handler = 0;
                                              }),
                                              this);
}

gboolean ProcessView::row_visible(GtkTreeModel* model, GtkTreeIter* it, gpointer self) {
    auto* v = static_cast<ProcessView*>(self);
    if (!v->m_mine_only && v->m_needle.empty()) return TRUE;
    int pid = 0;
    gchar *user = nullptr, *cmd = nullptr, *name = nullptr;
    gtk_tree_model_get(model, it, COL_PID, &pid, COL_USER, &user, COL_CMD, &cmd, COL_NAME, &name, -1);
    gboolean visible = TRUE;
    if (v->m_mine_only) {
        auto p = v->m_procs.find(pid);
        visible = p != v->m_procs.end() && p->second.uid == v->m_uid;
    }
    if (visible && !v->m_needle.empty()) {
        const std::string hay = util::lower(std::string(name ? name : "") + " " + (cmd ? cmd : "") + " " +
                                            (user ? user : "") + " " + std::to_string(pid));
        visible = hay.find(v->m_needle) != std::string::npos;
    }
    g_free(user);
    g_free(cmd);
    g_free(name);
    return visible;
}

void ProcessView::update_status() {
    // While a large change goes in, the shown rows are the old records' and
    // the records already the new ones: the count waits for show_fill.
    if (!m_status || m_fill) return;
    const int shown = gtk_tree_model_iter_n_children(m_filter, nullptr);
    const std::string text = I18n::instance().trf("tools.n_processes", shown, static_cast<int>(m_procs.size()));
    gtk_label_set_text(GTK_LABEL(m_status), text.c_str());
}

// Returns 0 for no selection or no list. The iter belongs to the sort model, but COL_PID applies
// there too, because the filter and sort models pass the store's columns through unchanged.
int ProcessView::selected_pid() const {
    if (!m_view) return 0;
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), &model, &it)) return 0;
    int pid = 0;
    gtk_tree_model_get(model, &it, COL_PID, &pid, -1);
    return pid;
}

// ---- what the tests and the benchmark reach --------------------------------------

void ProcessViewTesting::sample_only(ProcessView& v, int64_t now_us) {
    ProcessSampler& s = v.feed().sampler;
    if (s.sample(now_us)) v.m_procs = s.procs();
}
void ProcessViewTesting::update_rows(ProcessView& v) {
    v.update_rows();
    v.update_status();
    while (v.m_fill) v.fill_step(INT64_MAX);
}
void ProcessViewTesting::update_rows_sliced(ProcessView& v) {
    v.update_rows();
    v.update_status();
}
bool ProcessViewTesting::filling(const ProcessView& v) { return v.m_fill != nullptr; }
unsigned ProcessViewTesting::passes_shown(const ProcessView& v) { return v.m_passes_shown; }
GtkTreeModel* ProcessViewTesting::store(ProcessView& v) { return GTK_TREE_MODEL(v.m_store); }
GtkTreeModel* ProcessViewTesting::shown(ProcessView& v) { return v.m_sort; }
GtkWidget* ProcessViewTesting::tree(ProcessView& v) { return v.m_view; }
GtkWidget* ProcessViewTesting::status(ProcessView& v) { return v.m_status; }
void ProcessViewTesting::set_filter(ProcessView& v, const std::string& text, bool only_mine) {
    gtk_entry_set_text(GTK_ENTRY(v.m_filter_entry), text.c_str());
    // The entry reports its text after a pause; the tests need it now.
    g_signal_emit_by_name(v.m_filter_entry, "search-changed");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.m_only_mine), only_mine);
}
void ProcessViewTesting::set_uid(ProcessView& v, uid_t uid) { v.m_uid = uid; }
