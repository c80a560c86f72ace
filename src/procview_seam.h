// The inner pieces of the process list, shared by its source files and
// reached by the tests and the benchmark: reading one process's stat line,
// the load-bar cell renderer, ending a process and the view's halves.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ProcessView;

namespace procview {

// The columns of the list's store.
enum Column { COL_PID, COL_USER, COL_CPU, COL_MEM, COL_CMD, COL_NAME, COL_BRACKETED, N_COLUMNS };

// ---- reading /proc ------------------------------------------------------------
struct StatLine {
    std::string_view name;  // between the first "(" and the last ")"
    std::string_view state;
    int ppid = 0;
    uint64_t flags = 0;  // field 9
    uint64_t ticks = 0;  // utime + stime, fields 14 and 15
    int threads = 0;     // field 20
    uint64_t start = 0;  // field 22, clock ticks after boot
    // Fields 48 and 49, where the arguments lie in the process's memory: set
    // anew by every exec. 0 for a process without memory (a kernel thread, a
    // zombie), one the reader may not trace, and kernels before 3.5.
    uint64_t arg_start = 0;
    uint64_t arg_end = 0;
};
// False for a line the kernel would not write (no name, too few fields).
bool parse_stat(std::string_view text, StatLine& out);
// The start time of process `pid`, or 0 when it has no readable stat file.
uint64_t start_time(int pid);
// Text from a process made fit for the toolkit: valid UTF-8, tabs and line
// breaks as blanks, every other control character replaced by U+FFFD.
std::string printable(std::string_view s);

// ---- the load-bar cell renderer ---------------------------------------------------
// A text cell renderer that paints a rounded bar of `fraction` (0..1,
// clamped) behind its text.
GtkCellRenderer* bar_renderer_new();
void bar_renderer_set_fraction(GtkCellRenderer* cell, double fraction);

// ---- ending a process ---------------------------------------------------------------
// The command line as the confirmation shows it: at most 200 bytes and "…",
// never cut inside a character.
std::string shorten_command(const std::string& cmd);

enum class Ended {
    Signalled,    // SIGTERM was delivered (directly or by the privileged mode)
    Gone,         // the process ended, or its pid now names another process
    Failed,       // refused; `error` says why when the system said
    NeedsRights,  // the kernel refused this user: only root may signal it
};
struct EndResult {
    Ended how = Ended::Failed;
    std::string error;
};
// The user's own attempt: SIGTERM to the process `pid` started at `start`
// and to no other (end_process::signal_if_same); NeedsRights when the
// kernel refuses (another user's process).
EndResult end_directly(int pid, uint64_t start);

// The arguments for a runner that end the process as root: the program's
// own executable `exe` in its privileged mode, which checks the identity
// again after the authentication, right before the signal.
std::vector<std::string> end_args(const std::string& exe, int pid, uint64_t start);

// What one runner's answer to the privileged mode comes to. `try_next`: this
// runner gave no answer (it could not be started, pkexec found no authority
// or agent, an exit that is neither the mode's nor a runner's with a
// message), and the next runner may; `result` is then only the error text
// to show should no runner remain.
struct Verdict {
    bool try_next = false;
    EndResult result;
};
Verdict judge_end_answer(bool spawned, bool exited, int status, const std::string& err);

}  // namespace procview

// The benchmark and the window-free tests drive the view's halves directly.
struct ProcessViewTesting {
    static void sample_only(ProcessView& v, int64_t now_us);
    static void update_rows(ProcessView& v);
    // The same, with a large change left to fill in over the main loop.
    static void update_rows_sliced(ProcessView& v);
    static bool filling(const ProcessView& v);
    // Passes of the worker applied to the list since the view was made.
    static unsigned passes_shown(const ProcessView& v);
    static GtkTreeModel* store(ProcessView& v);
    static GtkTreeModel* shown(ProcessView& v);
    static GtkWidget* tree(ProcessView& v);
    static GtkWidget* status(ProcessView& v);
    static void set_filter(ProcessView& v, const std::string& text, bool only_mine);
    static void set_uid(ProcessView& v, uid_t uid);
};
