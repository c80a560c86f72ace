// The privileged collection (the program's own --root-collect mode run as
// root through pkexec or sudo) and saving the report.
#include "app_elevate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "report.h"
#include "util.h"

namespace elevate {

Outcome classify(bool spawned, bool exited, int status, bool accepted, bool exchange, const std::string& err) {
    if (!spawned) return Outcome::TryNext;
    if (exited && status == 0 && accepted) return Outcome::Accepted;
    // pkexec exits 126 when the user dismissed the prompt; 127 also means no
    // authority, no agent, not authorised or not runnable, so the next
    // runner may still get an answer.
    if (exited && status == 126) return Outcome::Cancelled;
    if (exited && status == 127) return Outcome::TryNext;
    // The child ran and said there is nothing to read (a machine without a
    // readable SMBIOS table): asking the next runner gives the same answer.
    if (exchange) return Outcome::Failed;
    if (!util::trim(err).empty()) return Outcome::Failed;
    return Outcome::TryNext;
}

bool replace_file(const std::string& path, const std::string& text, bool private_mode) {
    mode_t mode = 0600;
    if (!private_mode) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return util::replace_file(path, text, mode);
}

}  // namespace elevate

namespace {

struct Runner {
    const char* paths[2];  // by absolute path only: a runner found through PATH could be anyone's
    const char* extra;     // an argument before the program's path, or nullptr
};

const Runner RUNNERS[] = {
    {{"/usr/bin/pkexec", "/bin/pkexec"}, nullptr},
    {{"/usr/bin/sudo", "/bin/sudo"}, "-n"},
};

const char* find_runner(const Runner& r) {
    for (const char* p : r.paths)
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

// Lets the main loop draw what is pending (the "asking" status line) before
// the blocking wait for the child.
void draw_pending() {
    for (int i = 0; i < 20 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    gdk_display_flush(gdk_display_get_default());
}

std::string failure_text(const std::string& detail) {
    const std::string base = tr("status.elevate_failed");
    const std::string d = util::trim(util::valid_utf8(detail));
    return d.empty() ? base : base + ": " + d;
}

}  // namespace

void App::action_elevate() {
    // A second request while a child runs (a click queued behind the blocking
    // wait, a menu activation from the nested loop) starts no second prompt.
    if (m_elevating) return;
    char buf[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 1) {
        set_status(tr("status.elevate_failed"));
        return;
    }
    const std::string exe(buf, static_cast<size_t>(n));
    // After an upgrade under the running window the kernel names the old
    // file " (deleted)": there is nothing to start.
    if (util::ends_with(exe, " (deleted)")) {
        set_status(failure_text(exe));
        return;
    }

    m_elevating = true;
    bool any_runner = false;
    std::string last_error;
    for (const Runner& r : RUNNERS) {
        const char* runner = find_runner(r);
        if (!runner) continue;
        any_runner = true;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(runner));
        if (r.extra) argv.push_back(const_cast<char*>(r.extra));
        argv.push_back(const_cast<char*>(exe.c_str()));
        argv.push_back(const_cast<char*>("--root-collect"));
        argv.push_back(nullptr);

        set_status(tr("status.elevating"));
        draw_pending();

        gchar* out = nullptr;
        gchar* err = nullptr;
        gint wait_status = 0;
        GError* error = nullptr;
        const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                          &err, &wait_status, &error);
        const std::string out_text = out ? out : "";
        std::string err_text = err ? err : "";
        if (!spawned && error) err_text = error->message;
        g_free(out);
        g_free(err);
        g_clear_error(&error);

        const bool exited = spawned && WIFEXITED(wait_status);
        const int status = exited ? WEXITSTATUS(wait_status) : -1;
        // Read into a record of its own: only an accepted answer (a clean
        // exit and a text the parser takes) replaces the protected values an
        // earlier elevation brought.
        hw::RootData rd;
        const bool accepted = spawned && !out_text.empty() && rd.parse(out_text);
        const bool exchange = util::starts_with(out_text, "V ");
        const elevate::Outcome outcome = elevate::classify(spawned, exited, status, accepted, exchange, err_text);
        if (!util::trim(err_text).empty()) last_error = err_text;

        if (outcome == elevate::Outcome::Accepted) {
            hw::RootData::instance() = rd;
            m_elevating = false;
            refresh();
            set_status(tr("status.elevated"));
            return;
        }
        if (outcome == elevate::Outcome::Cancelled) {
            m_elevating = false;
            set_status(tr("status.elevate_cancelled"));
            return;
        }
        if (outcome == elevate::Outcome::Failed) {
            m_elevating = false;
            // The child's own word on what it could not read comes first.
            set_status(failure_text(exchange && !rd.error.empty() ? rd.error : err_text));
            return;
        }
    }
    m_elevating = false;
    if (!any_runner)
        set_status(tr("status.elevate_unavailable"));
    else
        set_status(failure_text(last_error));
}

void App::action_save_report() {
    if (!m_root) return;
    if (!hw::RootData::instance().available) {
        GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_NONE, "%s", tr("report.ask_admin"));
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", tr("report.ask_admin_hint"));
        gtk_dialog_add_button(GTK_DIALOG(dlg), tr("dialog.cancel"), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dlg), tr("report.without_admin"), 1);
        GtkWidget* with = gtk_dialog_add_button(GTK_DIALOG(dlg), tr("report.with_admin"), 2);
        gtk_style_context_add_class(gtk_widget_get_style_context(with), "suggested-action");
        gtk_dialog_set_default_response(GTK_DIALOG(dlg), 1);
        const int response = gtk_dialog_run(GTK_DIALOG(dlg));
        gtk_widget_destroy(dlg);
        if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT) return;
        if (response == 2) action_elevate();
        if (!m_root) return;
    }

    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(tr("dialog.save_report"), GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_SAVE,
                                    tr("dialog.save"), tr("dialog.cancel"));
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);

    std::string folder;
    const char* snap_home = std::getenv("SNAP_REAL_HOME");
    if (snap_home && *snap_home) {
        const std::string desktop = std::string(snap_home) + "/Desktop";
        folder = util::is_dir(desktop) ? desktop : snap_home;
    } else {
        const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        if (desktop && util::is_dir(desktop))
            folder = desktop;
        else if (const char* home = g_get_home_dir())
            folder = home;
    }
    if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
    gtk_file_chooser_set_current_name(fc, "KestrovaReport.txt");
    for (const char* pattern : {"*.txt", "*"}) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, pattern);
        gtk_file_filter_add_pattern(f, pattern);
        gtk_file_chooser_add_filter(fc, f);
    }

    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(fc)) {
            const std::string shown = util::valid_utf8(path);
            // The protected values are kept from other users, as the kernel
            // keeps them.
            const bool ok = elevate::replace_file(path, report::to_text(*m_root),
                                                  hw::RootData::instance().has_protected_data());
            set_status(I18n::instance().trf(ok ? "status.saved" : "status.save_failed", shown.c_str()));
            g_free(path);
        }
    }
    g_object_unref(chooser);
}
