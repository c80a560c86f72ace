// Ending the process the user chose: the one place the program changes the
// running system, so it signals the very process that was shown and no
// other, even when its pid was handed to a new process meanwhile.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "i18n.h"
#include "procview.h"
#include "procview_seam.h"

namespace procview {

namespace {

EndResult gone() { return {Ended::Gone, std::strerror(ESRCH)}; }

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int send_sigterm(int pidfd) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Signals the process directly; 0 or the errno of the refusal, ESRCH when
// the process is gone or its pid names another one.
int signal_directly(int pid, uint64_t start) {
    const int fd = open_pidfd(pid);
    if (fd >= 0) {
        // The pidfd holds whatever process had the pid when it was opened;
        // the start time read after that says whether it is still ours.
        if (start_time(pid) != start) {
            ::close(fd);
            return ESRCH;
        }
        const int rc = send_sigterm(fd);
        const int err = rc == 0 ? 0 : errno;
        ::close(fd);
        if (err != ENOSYS) return err;
    } else if (errno == ESRCH) {
        return ESRCH;
    }
    // Kernels before 5.3: the start time checked right before kill leaves
    // the smallest window the interface allows.
    if (start_time(pid) != start) return ESRCH;
    return ::kill(pid, SIGTERM) == 0 ? 0 : errno;
}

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

Spawned run_sync(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    gint status = 0;
    Spawned out;
    // No PATH search: the first entry is an absolute path.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status,
                      &error)) {
        out.error = error ? error->message : "";
        g_clear_error(&error);
        return out;
    }
    out.ok = g_spawn_check_wait_status(status, nullptr);
    return out;
}

EndResult end_process(int pid, uint64_t start, const Runner& elevate) {
    if (pid < 1) return gone();
    const int err = signal_directly(pid, start);
    if (err == ESRCH) return gone();
    if (err == 0) return {Ended::Signalled, ""};
    if (err != EPERM) return {Ended::Failed, std::strerror(err)};
    // Another user's process: polkit asks for authentication and runs the
    // system's kill, both by absolute path (pkexec would otherwise resolve
    // "kill" through the caller's PATH).
    if (start_time(pid) != start) return gone();
    const Spawned s = elevate({"/usr/bin/pkexec", "/usr/bin/kill", "-TERM", "--", std::to_string(pid)});
    if (s.ok) return {Ended::Signalled, ""};
    return {Ended::Failed, s.error};
}

}  // namespace procview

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

}  // namespace

void ProcessView::kill_selected() {
    const int pid = selected_pid();
    if (pid <= 0) return;
    auto it = m_procs.find(pid);
    if (it == m_procs.end()) return;
    // A copy: the list goes on refreshing while the dialogs are open.
    const Proc target = it->second;
    GtkWindow* parent = nullptr;
    if (m_box) {
        GtkWidget* top = gtk_widget_get_toplevel(m_box);
        if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    if (!confirm_end(parent, target)) return;
    const procview::EndResult r = procview::end_process(target.pid, target.start);
    // Only the rows of processes that have ended go; the loads stay those
    // of the last full second.
    drop_gone_rows();
    if (r.how != procview::Ended::Signalled) show_failure(parent, r.error);
}
