// Ending the process the user chose: the one place the program changes the
// running system, so it signals the very process that was shown and no
// other, even when its pid was handed to a new process meanwhile. Another
// user's process is ended by the program's own privileged mode, started
// through pkexec or sudo without blocking the window, which checks the
// identity after the authentication, right before the signal.

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_elevate.h"
#include "end_process.h"
#include "i18n.h"
#include "procview.h"
#include "procview_seam.h"
#include "util.h"

namespace procview {

namespace {

EndResult gone() { return {Ended::Gone, std::strerror(ESRCH)}; }

}  // namespace

std::string shorten_command(const std::string& cmd) {
    constexpr size_t LIMIT = 200;
    if (cmd.size() <= LIMIT) return cmd;
    size_t n = 0;
    for (size_t i = LIMIT; i >= 1; --i) {
        if ((static_cast<unsigned char>(cmd[i]) & 0xC0) != 0x80) {
            n = i;
            break;
        }
    }
    return cmd.substr(0, n) + "\xE2\x80\xA6";
}

EndResult end_directly(int pid, uint64_t start) {
    if (pid < 1) return gone();
    const int err = end_process::signal_if_same(pid, start);
    if (err == 0) return {Ended::Signalled, ""};
    if (err == ESRCH) return gone();
    if (err == EPERM) return {Ended::NeedsRights, ""};
    return {Ended::Failed, std::strerror(err)};
}

std::vector<std::string> end_args(const std::string& exe, int pid, uint64_t start) {
    return {exe, end_process::MODE, std::to_string(pid), std::to_string(start)};
}

Verdict judge_end_answer(bool spawned, bool exited, int status, const std::string& err) {
    const std::string said = util::trim(util::valid_utf8(err));
    if (spawned && exited) {
        switch (status) {
        case end_process::EXIT_SIGNALLED:
            return {false, {Ended::Signalled, ""}};
        case end_process::EXIT_GONE:
            // Ended or replaced while the password was asked for: as far as
            // the user is concerned it has ended.
            return {false, gone()};
        case end_process::EXIT_NOT_ALLOWED:
            return {false, {Ended::Failed, std::strerror(EPERM)}};
        case end_process::EXIT_BAD_ARGUMENTS:  // the mode did not take the request: nothing was signalled
            return {false, {Ended::Failed, ""}};
        default:
            break;
        }
    }
    // The runner's own answers, as for the privileged collection.
    switch (elevate::classify(spawned, exited, status, false, false, err)) {
    case elevate::Outcome::Cancelled:
        return {false, {Ended::Failed, ""}};
    case elevate::Outcome::Failed:
        return {false, {Ended::Failed, said}};
    case elevate::Outcome::Accepted:
    case elevate::Outcome::TryNext:
        break;
    }
    return {true, {Ended::Failed, said}};
}

}  // namespace procview

// One privileged end under way: the request and the runners still to try.
struct procview::PendingEnd {
    std::vector<std::string> args;
    std::vector<elevate::Runner> runners;
    size_t next = 0;
    std::string last_error;
};

namespace {

GtkWidget* message_dialog(GtkWindow* parent, const std::string& primary) {
    // The texts go in as arguments of "%s": a process name or command line
    // holding "%n" is shown, never read as a pattern.
    return gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                  primary.c_str());
}

bool confirm_end(GtkWindow* parent, const ProcessSampler::Proc& p) {
    GtkWidget* dlg = message_dialog(parent, I18n::instance().trf("tools.confirm_kill", p.name.c_str(), p.pid));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", procview::shorten_command(p.cmd).c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dlg));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next) {
        if (!GTK_IS_LABEL(c->data)) continue;
        gtk_label_set_line_wrap(GTK_LABEL(c->data), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(c->data), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(c->data), 64);
    }
    g_list_free(children);
    gtk_dialog_add_button(GTK_DIALOG(dlg), tr("dialog.cancel"), GTK_RESPONSE_CANCEL);
    GtkWidget* end = gtk_dialog_add_button(GTK_DIALOG(dlg), tr("tools.end_process"), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(end), "destructive-action");
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_CANCEL);
    const int answer = gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    return answer == GTK_RESPONSE_ACCEPT;
}

void show_failure(GtkWindow* parent, const std::string& error) {
    GtkWidget* dlg = message_dialog(parent, tr("tools.kill_failed"));
    if (!error.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", error.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dlg), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
}

GtkWindow* parent_of(GtkWidget* box) {
    if (!box) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(box);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace

void ProcessView::kill_selected() {
    // While a runner asks for the password, a second End starts no second
    // prompt.
    if (m_ending) return;
    const int pid = selected_pid();
    if (pid <= 0) return;
    auto it = m_procs.find(pid);
    if (it == m_procs.end()) return;
    // A copy: the list goes on refreshing while the dialogs are open.
    const Proc target = it->second;
    if (!confirm_end(parent_of(m_box), target)) return;
    if (m_ending) return;  // one was started from the dialog's own loop
    const procview::EndResult r = procview::end_directly(target.pid, target.start);
    if (r.how == procview::Ended::NeedsRights) {
        start_privileged_end(target);
        return;
    }
    // Only the rows of processes that have ended go; the loads stay those
    // of the last full second.
    drop_gone_rows();
    if (r.how != procview::Ended::Signalled) show_failure(parent_of(m_box), r.error);
}

void ProcessView::start_privileged_end(const Proc& target) {
    // None after an upgrade under the running window: nothing to start.
    const std::string exe = util::own_program();
    std::vector<elevate::Runner> runners;
    std::string failure;
    if (!exe.empty()) {
        if ((runners = elevate::find_runners()).empty()) {
            failure = tr("status.elevate_unavailable");
        } else if (end_process::start_time(target.pid) != target.start) {
            finish_end({procview::Ended::Gone, ""});
            return;
        }
    }
    if (runners.empty()) {
        finish_end({procview::Ended::Failed, failure});
        return;
    }
    m_ending = std::make_shared<procview::PendingEnd>();
    m_ending->args = procview::end_args(exe, target.pid, target.start);
    m_ending->runners = std::move(runners);
    end_next();
}

void ProcessView::end_next() {
    procview::PendingEnd& e = *m_ending;
    if (e.next >= e.runners.size()) {
        const procview::EndResult r{procview::Ended::Failed, e.last_error};
        m_ending.reset();
        finish_end(r);
        return;
    }
    const elevate::Runner& r = e.runners[e.next++];
    // Only the view holds the request: when the answer finds it expired, the
    // view is gone and nothing of it may be touched.
    std::weak_ptr<procview::PendingEnd> alive = m_ending;
    elevate::start(elevate::runner_argv(r, e.args), [this, alive](const elevate::Answer& a) {
        if (!alive.expired()) on_end_answer(a);
    });
}

void ProcessView::on_end_answer(const elevate::Answer& a) {
    // The window was closed while the prompt was open: nothing to show.
    if (!m_box) {
        m_ending.reset();
        return;
    }
    const procview::Verdict v = procview::judge_end_answer(a.spawned, a.exited, a.status, a.err);
    if (v.try_next) {
        if (!v.result.error.empty()) m_ending->last_error = v.result.error;
        end_next();
        return;
    }
    m_ending.reset();
    finish_end(v.result);
}

void ProcessView::finish_end(const procview::EndResult& r) {
    drop_gone_rows();
    // A process found gone or replaced has ended as far as the user is
    // concerned; the list has dropped it.
    if (r.how == procview::Ended::Failed) show_failure(parent_of(m_box), r.error);
}
