"""A long run of clicking through the whole window, run by
tests/scripts/window_endurance.sh on a build with AddressSanitizer and
UndefinedBehaviorSanitizer: every node of the expanded tree selected in
turn, the details' context menu, every menu entry and every dialog opened
and closed, the language switched to Arabic and back, the theme toggled,
Refresh pressed ten times, and the window closed while a refresh runs. Then
the same walk over the recorded USB keyboard (umockdev), over a sensor
fixture, and inside a Snap without its interfaces (the permission notice and
the locked previews); and the process list among thousands of processes,
left and closed while its worker is in the middle of a pass. Every run must end with status 0, without a
sanitizer report and without a toolkit critical or warning; the window
never maps an OpenGL driver (it draws with cairo only), and the terminal it
starts does not inherit the switch that keeps the driver out."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import kwin
from kwin import Atspi, check, children, dialog, equal, find, has_state, name, no_dialog, popup_menu, role, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
RECORDING = os.path.join(SOURCE, "..", "shared", "data", "usb", "usbkbd.umockdev")
ENGLISH = {"language": "en", "theme": "light"}
GL_LIBRARIES = re.compile(r"/(libGLX[^/]*|libGL\.so[^/]*|libEGL[^/]*|[^/]*_dri\.so|libLLVM[^/]*)$")


# ---- small helpers ------------------------------------------------------------

def press(dlg, label):
    """A dialog button through its action (it only ends a nested loop)."""
    button = find(dlg, "push button", label)
    if not check(button is not None, "button %r in the dialog %r" % (label, name(dlg))):
        return False
    Atspi.Action.do_action(button, 0)
    time.sleep(0.4)
    return True


def wait_status(app, prefix, timeout=30):
    return wait_for(lambda: app.status().startswith(prefix), timeout, what="the status line %r" % prefix)


def gl_mapped(pid):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return sorted({l.split()[-1] for l in f if GL_LIBRARIES.search(l.strip())})
    except OSError:
        return ["(maps unreadable)"]


# ---- the walks ---------------------------------------------------------------

def every_node(app, what):
    """Expands the tree and selects each row in turn with the Down key; the
    status line names each row's node. Returns the titles walked."""
    app.activate_item(app_menu(app, 1), view_item(app, 0))  # View > Expand all
    rows = [t.split("\n")[0] for _, t in app.tree_rows()]
    check(len(rows) > len(app.top_titles()), "%s: Expand all opens the tree (%d rows)" % (what, len(rows)))
    app.click(app.tree_cell(rows[0]))
    first = wait_for(lambda: (app.selected_row() or "").split("\n")[0] == rows[0], 5, what="the first row")
    walked = [rows[0]] if first else []
    for title in rows[1:]:
        kwin.run("xdotool", "key", "--clearmodifiers", "Down")
        # The process list and the cards fill in the same turn: wait for the status.
        if wait_status(app, title, 10):
            walked.append(title)
    missed = [r for r in rows if r not in walked]
    check(not missed, "%s: each of the %d rows selected in turn%s" % (what, len(rows), " (missed %r)" % missed
                                                                      if missed else ""))
    return rows


def select_top(app, title):
    """A click on a top-level row, after Collapse all brought them all into view."""
    app.activate_item("View", "Collapse all")
    app.click(app.tree_cell(title))
    return wait_for(lambda: (app.selected_row() or "").split("\n")[0] == title, 5, what="the row " + title)


def app_menu(app, index):
    """The title of the index-th menu of the bar (in any language)."""
    return list(app.menus())[index]


def view_item(app, index):
    """The index-th entry of the View menu, separators counted."""
    return app.menus()[app_menu(app, 1)][index]


def details_context_menu(app):
    """A right click on the first details row, then its first copy entry."""
    tables = [t for t in app.find_all("tree table")[1:] if has_state(t, Atspi.StateType.SHOWING)]
    if not check(bool(tables) and Atspi.Table.get_n_rows(tables[0]) > 0, "the details table has rows"):
        return
    table = tables[0]
    app.click(Atspi.Table.get_accessible_at(table, 0, Atspi.Table.get_n_columns(table) - 1), button=3)
    menu = wait_for(lambda: popup_menu(app), 5, what="the context menu")
    if not check(menu is not None, "a right click on a details row opens its menu"):
        app.key("Escape")
        return
    # A section's title row offers "Copy row" first, a value's row "Copy value".
    item = next((i for i in children(menu) if name(i).startswith("Copy")), None)
    if check(item is not None, "the context menu has a copy entry"):
        label = name(item)
        Atspi.Action.do_action(item, 0)
        time.sleep(0.5)
        check(app.clipboard() != "", "%s puts text on the clipboard" % label)
    check(wait_for(lambda: popup_menu(app) is None, 5) is not None, "the context menu closes")


def file_menu(app):
    app.activate_item("File", "Refresh")
    check(wait_status(app, "Hardware read in") is not None, "File > Refresh reads the hardware again")

    app.activate_item("File", "Read with administrator rights")
    # pkexec without an agent, or sudo: either way the program is back with a word.
    check(wait_for(lambda: not app.status().startswith("Asking"), 60, what="the elevation to end") is not None,
          "File > Read with administrator rights comes back")

    app.activate_item("File", "Save report…")
    ask = dialog(app, None, 5)
    if ask is not None and name(ask) != "Save report":
        press(ask, "Cancel")
        check(no_dialog(app), "Cancel ends the question before saving")
        app.activate_item("File", "Save report…")
        press(dialog(app), "Without")
    chooser = dialog(app, "Save report")
    if check(chooser is not None, "the save dialog opens"):
        target = os.path.join(app.home, "endurance-report.txt")
        app.key("ctrl+a")
        app.type(target)
        app.key("Return")
        check(no_dialog(app), "the save dialog closes")
        check(wait_for(lambda: os.path.exists(target), 10) is not None, "the report is saved to the typed path")
    app.activate_item("File", "Save report…")
    ask = dialog(app, None, 5)
    if ask is not None and name(ask) != "Save report":
        press(ask, "Without")
    chooser = dialog(app, "Save report")
    app.key("Escape")
    check(no_dialog(app), "Escape ends the save dialog")

    app.activate_item("File", "Copy this branch")
    check(app.clipboard().strip() != "", "File > Copy this branch fills the clipboard")


def view_menu(app):
    app.activate_item("View", "Collapse all")
    equal(len(app.tree_rows()), len(app.top_titles()), "View > Collapse all leaves the top rows")
    app.activate_item("View", "Expand all")

    # Each dialog from its menu entry, a dialog it opens from a button, then both closed.
    for path, title, button, inner, answer in [
            (("View", "Settings…"), "Settings", "Customize…", "Colors", "Close"),
            (("View", "Colors…"), "Colors", "List background", "Pick a Color", "Cancel")]:
        dialog_in_dialog(app, path, title, button, inner, answer)
    equal(app.settings().get("panel_light"), None, "a cancelled colour picker changes no colour")

    for theme in ("Dark", "Light", "Follow system", "Light"):
        app.activate_item("View", "Theme", theme)
    equal(app.settings().get("theme"), "light", "View > Theme toggled to dark and back")

    app.activate_item("View", "Language", "العربية")
    check(wait_for(lambda: "File" not in app.menus(), 10) is not None, "Arabic menus")
    equal(app.settings().get("language"), "ar", "the language is Arabic")
    every_title = app.top_titles()
    check(len(every_title) > 3, "the tree is rebuilt in Arabic (%d top rows)" % len(every_title))
    app.activate_item(app_menu(app, 1), view_item(app, 6), "English")
    check(wait_for(lambda: "File" in app.menus(), 10) is not None, "English menus again")
    equal(app.settings().get("language"), "en", "the language is English again")


def help_menu(app):
    app.activate_item("Help", "Licenses")
    lic = dialog(app, "Licenses")
    if check(lic is not None, "Help > Licenses opens the licences"):
        press(lic, "Close")
    dialog_in_dialog(app, ("Help", "About"), "About Kestrova", "Licenses", "Licenses", "Close")


def dialog_in_dialog(app, path, title, button, inner, answer):
    """The dialog of a menu entry, the dialog one of its buttons opens
    (answered with `answer`), then Close; none is left open."""
    app.activate_item(*path)
    outer = dialog(app, title)
    if check(outer is not None, "%s opens %r" % (" > ".join(path), title)):
        app.click(find(outer, "push button", button))
        second = dialog(app, inner)
        if check(second is not None, "%s in %r opens %r" % (button, title, inner)):
            press(second, answer)
        press(outer, "Close")
    check(no_dialog(app), "%r closes" % title)


def end_process_dialog(app, pid):
    """The confirmation of ending a sleeper of ours, answered Cancel."""
    select_top(app, "Tools")
    table = wait_for(lambda: app.find("table", "Processes"), 10, what="the process list")
    entry = app.find(pred=lambda a: role(a) == "text" and name(a) == "Filter processes…")
    if not check(table is not None and entry is not None, "the process list and its filter"):
        return
    app.click(entry)
    app.type(str(pid))
    cell = wait_for(lambda: next((Atspi.Table.get_accessible_at(table, r, 0) for r in range(Atspi.Table.get_n_rows(table))
                                  if name(Atspi.Table.get_accessible_at(table, r, 0)) == str(pid)), None), 10,
                    what="the row of the sleeper")
    if not check(cell is not None, "the sleeper's row"):
        return
    app.click(cell)
    app.click(app.find("push button", "End process"))
    confirm = dialog(app, None, 5)
    if check(confirm is not None, "End process asks first"):
        press(confirm, "Cancel")
    check(no_dialog(app), "the confirmation closes")
    app.click(entry)
    app.key("ctrl+a", "BackSpace")


def refresh_ten_times(app):
    done = 0
    app.activate_item("View", "Collapse all")
    titles = app.top_titles()
    for i in range(10):
        # A selection first, so each refresh's own status line is seen.
        title = titles[i % len(titles)]
        app.click(app.tree_cell(title))
        wait_status(app, title, 5)
        kwin.run("xdotool", "key", "--clearmodifiers", "F5")
        if wait_status(app, "Hardware read in", 30):
            done += 1
    equal(done, 10, "ten refreshes with F5")


def close_while_refreshing(app, what):
    app.activate()
    app.key(*(["F5"] * 40 + ["alt+F4"]), delay_ms=0)
    equal(app.wait_exit(120), 0, "%s: closed while a refresh runs: exit status" % what)


def terminal_env(app, log):
    """The terminal started from Tools > Terminal, and what it inherited."""
    select_top(app, "Tools")
    app.key("shift+Right")  # opens the row
    app.click(app.tree_cell("Terminal"))
    app.key("Return")
    return wait_for(lambda: os.path.exists(log) and open(log).read(), 10, what="the stand-in terminal")


# ---- the runs ----------------------------------------------------------------

def main_walk():
    bin_dir = tempfile.mkdtemp(prefix="path-", dir=kwin.WORK)
    log = os.path.join(bin_dir, "terminal.env")
    term = os.path.join(bin_dir, "endurance-term")
    with open(term, "w") as f:
        f.write('#!/bin/sh\nenv > "%s.tmp" && mv "%s.tmp" "%s"\n' % (log, log, log))
    os.chmod(term, 0o755)
    sleeper = subprocess.Popen(["sleep", "600"])
    env = {"TERMINAL": "endurance-term", "PATH": bin_dir + ":" + os.environ.get("PATH", "")}
    try:
        with kwin.start(settings=ENGLISH, env=env) as app:
            equal(gl_mapped(app.pid), [], "no OpenGL driver mapped")
            every_node(app, "this machine")
            select_top(app, app.top_titles()[1])
            details_context_menu(app)
            file_menu(app)
            view_menu(app)
            help_menu(app)
            end_process_dialog(app, sleeper.pid)
            check(sleeper.poll() is None, "Cancel leaves the process running")
            inherited = terminal_env(app, log) or ""
            check("TERMINAL=endurance-term" in inherited, "Tools > Terminal starts the terminal")
            check(not any(l.startswith("GDK_GL=") for l in inherited.splitlines()),
                  "the terminal does not inherit GDK_GL")
            equal(gl_mapped(app.pid), [], "still no OpenGL driver mapped after every dialog")
            refresh_ten_times(app)
            close_while_refreshing(app, "this machine")
            app.check_sanitizer("this machine")
    finally:
        sleeper.kill()
        sleeper.wait()


def usb_walk():
    if not shutil.which("umockdev-run") or not os.path.exists(RECORDING):
        print("skip the USB walk: umockdev-run or the recording %s is missing" % RECORDING)
        return
    # umockdev's preload library comes before the sanitizer's runtime.
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    with kwin.start(settings=ENGLISH, env=env, launcher=[shutil.which("umockdev-run"), "-d", RECORDING, "--"],
                    timeout=60) as app:
        rows = every_node(app, "the recorded USB keyboard")
        check(any(r.startswith("USB") for r in rows), "the recording brings a USB node")
        app.activate()
        app.key("ctrl+q")
        equal(app.wait_exit(60), 0, "USB walk: Quit ends with status 0")
        app.check_sanitizer("the recorded USB keyboard")


def sensors_walk():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skip the sensor walk: needs root and unshare")
        return
    root, _ = kwin.hwmon_class({"hwmon0": {"name": "k10temp", "temp1_input": "62500", "temp1_label": "Tctl"},
                                "hwmon1": {"name": "nct6798", "fan1_input": "1200", "in0_input": "1200"}})
    # This machine has no /sys/class/hwmon to lay the chips over.
    with kwin.start(settings=dict(ENGLISH, start_view="sensors"), binds=[(root, "/sys/class")]) as app:
        check((app.selected_row() or "").startswith("Sensors"), "the sensor fixture's node is selected")
        time.sleep(2.5)  # a few ticks of the graphs
        every_node(app, "the sensor fixture")
        close_while_refreshing(app, "sensor fixture")
        app.check_sanitizer("the sensor fixture")


def snap_walk():
    with kwin.start(settings=ENGLISH, env={"SNAP_NAME": "kestrova"}, ready=False) as app:
        notice = dialog(app, "Missing permissions", 60)
        if check(notice is not None, "the permission notice opens by itself"):
            press(notice, "Copy")
            press(notice, "Skip")
        app.wait_ready(60)
        app.activate_item("Help", "Snap permissions…")
        notice = dialog(app, "Missing permissions")
        if check(notice is not None, "Help > Snap permissions… opens the notice again"):
            press(notice, "Skip")
        every_node(app, "a Snap without its interfaces")
        close_while_refreshing(app, "Snap")
        app.check_sanitizer("Snap")


def processes_walk():
    """Thousands of processes make every pass of the list long under the
    sanitizers: the list is left for another node and shown again while a
    pass runs, and the window is closed at once after Tools is chosen (the
    first pass, which reads every command line, still running) and at
    moments spread over a later pass."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skip the process walk: needs root and unshare")
        return
    for delay in (None, 0.3, 0.8, 1.3):
        what = "%d processes, closed %s" % (PROCESSES, "at once" if delay is None else "%.1f s after a pass" % delay)
        with kwin.start(settings=ENGLISH, launcher=kwin.processes_launcher(PROCESSES), timeout=120) as app:
            select_top(app, "Tools")
            if delay is not None:
                table = wait_for(lambda: app.find("table", "Processes"), 30, what="the process list")
                wait_for(lambda: table is not None and Atspi.Table.get_n_rows(table) > PROCESSES // 2, 60,
                         what="the list's first pass")
                for _ in range(3):  # away and back while a pass runs
                    app.key("Up")
                    time.sleep(delay)
                    app.key("Down")
                    time.sleep(delay)
                wait_for(lambda: "processes" in " ".join(name(a) for a in app.find_all("label")), 30,
                         what="the process count")
                time.sleep(delay)
            app.activate()
            app.key("alt+F4", delay_ms=0)
            equal(app.wait_exit(120), 0, "%s: exit status" % what)
            app.check_sanitizer(what)


PROCESSES = 3000
WALKS = [main_walk, usb_walk, sensors_walk, snap_walk, processes_walk]
for walk in WALKS:
    if len(sys.argv) < 2 or walk.__name__ in sys.argv[1:]:
        t0 = time.time()
        walk()
        print("-- %s took %.0f s" % (walk.__name__, time.time() - t0))
kwin.finish()
