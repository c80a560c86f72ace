// The privileged collection (the program's own --root-collect mode run as
// root through pkexec or sudo, without blocking the window while the runner
// asks for the password) and saving the report.
#include "app_elevate.h"

#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <memory>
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

}  // namespace elevate

namespace {

struct RunnerName {
    const char* name;
    const char* paths[2];  // the fixed places, tried before the search path
    const char* extra;
};

const RunnerName RUNNERS[] = {
    {"pkexec", {"/usr/bin/pkexec", "/bin/pkexec"}, ""},
    {"sudo", {"/usr/bin/sudo", "/bin/sudo"}, "-n"},
};

std::string bytes_text(GBytes* b) {
    if (!b) return {};
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(b, &n));
    return data ? std::string(data, n) : std::string();
}

struct Call {
    std::function<void(const elevate::Answer&)> done;
};

void on_communicated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GSubprocess* child = G_SUBPROCESS(source);
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
    elevate::Answer a;
    a.spawned = true;
    const bool read = g_subprocess_communicate_finish(child, result, &out, &err, &error);
    a.out = bytes_text(out);
    a.err = bytes_text(err);
    if (read) {
        a.exited = g_subprocess_get_if_exited(child);
        a.status = a.exited ? g_subprocess_get_exit_status(child) : -1;
    } else if (error && a.err.empty()) {
        a.err = error->message;
    }
    if (out) g_bytes_unref(out);
    if (err) g_bytes_unref(err);
    g_clear_error(&error);
    g_object_unref(child);
    call->done(a);
}

std::string failure_text(const std::string& detail) {
    const std::string base = tr("status.elevate_failed");
    const std::string d = util::trim(util::valid_utf8(detail));
    return d.empty() ? base : base + ": " + d;
}

}  // namespace

namespace elevate {

std::vector<Runner> find_runners() {
    std::vector<Runner> out;
    for (const RunnerName& r : RUNNERS) {
        std::string path;
        for (const char* p : r.paths) {
            if (access(p, X_OK) == 0) {
                path = p;
                break;
            }
        }
        if (path.empty()) {
            if (gchar* found = g_find_program_in_path(r.name)) {
                // Started by the path found, never by its name: a relative
                // entry of the search path would name another file once the
                // working folder changes.
                if (found[0] == '/') path = found;
                g_free(found);
            }
        }
        if (!path.empty()) out.push_back({path, r.extra});
    }
    return out;
}

std::vector<std::string> runner_argv(const Runner& r, const std::vector<std::string>& args) {
    std::vector<std::string> argv{r.path};
    if (!r.extra.empty()) argv.push_back(r.extra);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

void start(const std::vector<std::string>& argv, std::function<void(const Answer&)> done) {
    // The toolkit would look a bare name up in PATH.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        Answer a;
        a.err = "not an absolute path: " + util::valid_utf8(argv.empty() ? std::string() : argv[0]);
        done(a);
        return;
    }
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    // The runner may ask for the password on the terminal, as it could when
    // the window waited for it.
    GSubprocess* child = g_subprocess_newv(args.data(),
                                           static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                         G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                                                         G_SUBPROCESS_FLAGS_STDIN_INHERIT),
                                           &error);
    if (!child) {
        Answer a;
        a.err = error ? error->message : "";
        g_clear_error(&error);
        done(a);
        return;
    }
    g_subprocess_communicate_async(child, nullptr, nullptr, on_communicated, new Call{std::move(done)});
}

}  // namespace elevate

// One privileged collection under way: the runners still to try and what
// waits for its outcome.
struct App::Elevation {
    std::string exe;
    std::vector<elevate::Runner> runners;
    size_t next = 0;
    std::string last_error;
    std::function<void()> then;
};

void App::action_elevate() { start_elevation(nullptr); }

void App::start_elevation(std::function<void()> then) {
    // A second request while a child runs (a click on a locked row, the menu)
    // starts no second prompt; what waits for an outcome waits for this one.
    if (m_elevation) {
        if (then && !m_elevation->then) m_elevation->then = std::move(then);
        return;
    }
    std::string failure;
    // None after an upgrade under the running window: nothing to start.
    const std::string exe = util::own_program();
    std::vector<elevate::Runner> runners;
    if (exe.empty())
        failure = tr("status.elevate_failed");
    else if ((runners = elevate::find_runners()).empty())
        failure = tr("status.elevate_unavailable");
    if (!failure.empty()) {
        set_status(failure);
        if (then) then();
        return;
    }
    m_elevation = std::make_shared<Elevation>();
    m_elevation->exe = exe;
    m_elevation->runners = std::move(runners);
    m_elevation->then = std::move(then);
    elevate_next();
}

void App::elevate_next() {
    Elevation& e = *m_elevation;
    if (e.next >= e.runners.size()) {
        finish_elevation(failure_text(e.last_error));
        return;
    }
    const elevate::Runner& r = e.runners[e.next++];
    set_status(tr("status.elevating"));
    // Only the App holds the request: when the answer finds it expired, the
    // App is gone and nothing of it may be touched.
    std::weak_ptr<Elevation> alive = m_elevation;
    elevate::start(elevate::runner_argv(r, {e.exe, "--root-collect"}), [this, alive](const elevate::Answer& a) {
        if (!alive.expired()) on_elevation_answer(a);
    });
}

void App::on_elevation_answer(const elevate::Answer& a) {
    // The window was closed while the prompt was open: nothing to show.
    if (!m_window) {
        m_elevation.reset();
        return;
    }
    // Read into a record of its own: only an accepted answer (a clean exit
    // and a text the parser takes) replaces the protected values an earlier
    // elevation brought.
    hw::RootData rd;
    const bool accepted = a.spawned && !a.out.empty() && rd.parse(a.out);
    const bool exchange = util::starts_with(a.out, "V ");
    const elevate::Outcome outcome = elevate::classify(a.spawned, a.exited, a.status, accepted, exchange, a.err);
    if (!util::trim(a.err).empty()) m_elevation->last_error = a.err;

    switch (outcome) {
    case elevate::Outcome::Accepted:
        hw::RootData::instance() = rd;
        refresh();
        finish_elevation(tr("status.elevated"));
        return;
    case elevate::Outcome::Cancelled:
        finish_elevation(tr("status.elevate_cancelled"));
        return;
    case elevate::Outcome::Failed:
        // The child's own word on what it could not read comes first.
        finish_elevation(failure_text(exchange && !rd.error.empty() ? rd.error : a.err));
        return;
    case elevate::Outcome::TryNext:
        elevate_next();
        return;
    }
}

void App::finish_elevation(const std::string& status) {
    std::function<void()> then = std::move(m_elevation->then);
    m_elevation.reset();
    set_status(status);
    if (then) then();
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
        if (response == 2) {
            // The file chooser opens once the elevation has an outcome,
            // whatever it is; a window closed meanwhile opens nothing.
            start_elevation([this] { choose_report_file(); });
            return;
        }
    }
    choose_report_file();
}

void App::choose_report_file() {
    if (!m_window || !m_root) return;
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
            // As the command line writes it: the protected values are kept
            // from other users, as the kernel keeps them.
            const bool ok = report::write_file(path, report::to_text(*m_root),
                                               hw::RootData::instance().has_protected_data());
            set_status(I18n::instance().trf(ok ? "status.saved" : "status.save_failed", shown.c_str()));
            g_free(path);
        }
    }
    g_object_unref(chooser);
}
