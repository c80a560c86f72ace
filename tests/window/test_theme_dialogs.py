"""Theme, language and the dialogs as a user meets them: the theme following
a stand-in desktop portal on the test's own session bus, the language menu
and right-to-left mirroring, every control of the settings dialog, picking
and resetting a colour, the about and licences dialogs, and the Snap
permission notice with its command on the clipboard. Every dialog is shot in
the light and the dark theme."""
import os
import re
import subprocess
import sys
import tempfile
import time

import kwin
from kwin import Atspi, check, children, equal, find, find_all, fresh, has_state, name, role, wait_for

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import licenses_table  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
LIGHT_PANEL = "#FFFFFF"
DARK_PANEL = "#212126"
SNAP_COMMAND = ("sudo snap connect {0}:hardware-observe\n"
                "sudo snap connect {0}:system-observe\n"
                "sudo snap connect {0}:mount-observe")


# ---- the stand-in portal ----------------------------------------------------

class FakePortal:
    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_portal.py")] + list(args),
                                     stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().strip()
        if ready != "ready":
            raise RuntimeError("the stand-in portal did not start")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, method, params=None, reply="()"):
        return self.bus.call_sync(PORTAL, PORTAL_PATH, "org.kestrova.FakePortal", method, params,
                                  GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 2000, None).unpack()

    def reads(self):
        return self.call("Reads", reply="(u)")[0]

    def set_scheme(self, value):
        self.call("SetScheme", GLib.Variant("(u)", (value,)))

    def emit(self, namespace, key, value):
        self.call("Emit", GLib.Variant("(ssv)", (namespace, key, value)))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        # Wait until the bus has let go of the name, for the next portal.
        wait_for(lambda: not self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                GLib.Variant("(s)", (PORTAL,)), GLib.VariantType("(b)"),
                                                Gio.DBusCallFlags.NONE, 2000, None).unpack()[0],
                 5, what="the portal name to be released")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


# ---- screen and widgets -----------------------------------------------------

def pixel(path, x, y):
    """The colour of one pixel of a screenshot as "#RRGGBB"."""
    out = kwin.run("convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-")
    for tok in out.split():
        if tok.startswith("#") and len(tok) >= 7:
            return tok[:7].upper()
    return None


def shot_path(label):
    d = os.environ.get("KESTROVA_SHOTS") or kwin.WORK
    os.makedirs(d, exist_ok=True)
    return os.path.join(d, label)


def tree_panel_point(app):
    """A point of the hardware tree below its rows: the list background."""
    ext = app.tree().get_extents(Atspi.CoordType.SCREEN)
    return ext.x + 30, ext.y + ext.height - 8


def tree_colour(app):
    path = kwin.screenshot(shot_path("pixel.png"))
    return pixel(path, *tree_panel_point(app))


def wait_tree_colour(app, want, timeout):
    """The first tree colour equal to want within timeout seconds (times the
    harness's patience), or the last seen."""
    end = time.time() + timeout * kwin.PATIENCE
    seen = tree_colour(app)
    while seen != want and time.time() < end:
        time.sleep(0.1)
        seen = tree_colour(app)
    return seen


def quit_app(app):
    """Ends the program with its own Quit key: right after a dialog closes,
    openbox does not always pass Alt+F4 on to the main window."""
    app.close(keys=("ctrl+q",))


def dialog(app, title, timeout=5):
    a = app.accessible()
    found = wait_for(lambda: next((w for w in children(fresh(a)) if role(w) == "dialog" and name(w) == title),
                                  None), timeout, what="the dialog " + title)
    # Let it be mapped and filled before anyone looks inside.
    time.sleep(0.3)
    return fresh(found) if found else None


def open_dialogs(app):
    return [w for w in children(fresh(app.accessible())) if role(w) == "dialog"]


def no_dialog(app, wait=1.5):
    """True when no dialog has opened within `wait` seconds."""
    time.sleep(wait)
    return not open_dialogs(app)


def all_closed(app, timeout=5):
    """True once every dialog has closed (a loaded machine may take a while)."""
    return wait_for(lambda: not open_dialogs(app), timeout, what="every dialog to close") is not None


def labels(acc):
    return [name(l) for l in find_all(acc, "label")]


def press(acc):
    """A dialog button through its action: it only ends a nested loop."""
    Atspi.Action.do_action(acc, 0)
    time.sleep(0.4)


def labelled(dlg, label_text):
    """The widget a label names (its mnemonic widget)."""
    label = find(dlg, "label", label_text)
    for rel in label.get_relation_set():
        if rel.get_relation_type() == Atspi.RelationType.LABEL_FOR:
            return rel.get_target(0)
    return None


def choose(combo, item_name):
    """Makes the combo box item of that name the active one."""
    items = [name(i) for i in find_all(combo, "menu item")]
    Atspi.Selection.select_child(combo, items.index(item_name))
    time.sleep(0.6)


def saved_after(app, before):
    """The settings file once the program has saved a change to `before`:
    a control's change is answered in the program's own time."""
    wait_for(lambda: app.settings() != before, 5, what="the change saved")
    return app.settings()


def column_titles(table):
    return [name(Atspi.Table.get_column_header(table, i)) for i in range(Atspi.Table.get_n_columns(table))]


def table_rows(table):
    return [[name(Atspi.Table.get_accessible_at(table, r, c)) for c in range(Atspi.Table.get_n_columns(table))]
            for r in range(Atspi.Table.get_n_rows(table))]


def x_of(acc):
    return acc.get_extents(Atspi.CoordType.SCREEN).x


def changed_keys(before, after):
    return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))


def squeeze(text):
    return " ".join(text.split())


def top_summaries(rows):
    """{title: summary} of the tree's top rows that have a summary."""
    return {t.split("\n")[0]: squeeze(t.split("\n", 1)[1]) for d, t in rows if d == 0 and "\n" in t}


def report_summaries(text):
    """{title: summary} of the report's top blocks ("=== Title  [summary] ===")."""
    out = {}
    for line in text.splitlines():
        m = re.match(r"^=== (.*?)  \[(.*)\] ===$", line)
        if m:
            out[m.group(1)] = squeeze(m.group(2))
    return out


def home_with_gtk_theme(theme_name):
    home = tempfile.mkdtemp(prefix="home-", dir=kwin.WORK)
    ini = os.path.join(home, ".config", "gtk-3.0", "settings.ini")
    os.makedirs(os.path.dirname(ini))
    with open(ini, "w") as f:
        f.write("[Settings]\ngtk-theme-name=%s\n" % theme_name)
    return home


# ---- theme: the portal, the toolkit theme name, a fixed choice ---------------

def theme_follows_the_desktop():

    with FakePortal("--scheme", "1") as portal:
        with kwin.start(settings={"theme": "auto"}) as app:
            equal(tree_colour(app), DARK_PANEL, "theme auto, portal dark: the tree is drawn dark")
            reads = portal.reads()
            check(reads >= 1, "the portal was read at start (%d reads)" % reads)
            portal.set_scheme(2)
            equal(wait_tree_colour(app, LIGHT_PANEL, 5.0), LIGHT_PANEL, "portal switched to light: light within 5 s")
            portal.set_scheme(1)
            equal(wait_tree_colour(app, DARK_PANEL, 5.0), DARK_PANEL, "portal switched back to dark: dark within 5 s")
            check(portal.reads() - reads <= 1, "at most one more Read for two changes (%d)" % (portal.reads() - reads))
            # Signals of other settings, or of a shape the portal never sends,
            # change nothing and do not bring the program down.
            portal.emit("org.freedesktop.appearance", "accent-color", GLib.Variant("u", 2))
            portal.emit("org.gnome.desktop.interface", "color-scheme", GLib.Variant("u", 2))
            portal.call("EmitForeign")
            time.sleep(0.8)
            equal(tree_colour(app), DARK_PANEL, "other keys, namespaces and a (ssu) signal leave the theme")
            check(app.proc.poll() is None, "the program survives a SettingChanged of the wrong shape")
            quit_app(app)

        reads = portal.reads()
        with kwin.start(settings={"theme": "light"}) as app:
            portal.set_scheme(1)
            time.sleep(0.8)
            equal(tree_colour(app), LIGHT_PANEL, "theme light stays light when the portal says dark")
            equal(portal.reads() - reads, 0, "theme light never reads the portal")
            quit_app(app)

    # Portals before 1.15 wrap the value twice.
    with FakePortal("--scheme", "1", "--wrap", "2") as portal:
        with kwin.start(settings={"theme": "auto"}) as app:
            equal(tree_colour(app), DARK_PANEL, "a value wrapped twice is understood")
            quit_app(app)

    # A portal without a preference leaves it to the toolkit theme's name.
    with FakePortal("--scheme", "0"):
        with kwin.start(settings={"theme": "auto"}, home=home_with_gtk_theme("Yaru-Dark")) as app:
            equal(tree_colour(app), DARK_PANEL, "portal without preference, toolkit theme Yaru-Dark")
            quit_app(app)

    # No portal: the toolkit theme's name decides.
    for theme_name, want in (("Adwaita-dark", DARK_PANEL), ("Adwaita", LIGHT_PANEL)):
        with kwin.start(settings={"theme": "auto"}, home=home_with_gtk_theme(theme_name)) as app:
            equal(tree_colour(app), want, "no portal, toolkit theme %s" % theme_name)
            quit_app(app)

    # A portal that starts after the program: the next theme change asks it,
    # and its change signal is followed from then on.
    with kwin.start(settings={"theme": "auto"}) as app:
        equal(tree_colour(app), LIGHT_PANEL, "no portal at start: light from the toolkit theme")
        with FakePortal("--scheme", "1") as portal:
            app.activate_item("View", "Theme", "Light")
            app.activate_item("View", "Theme", "Follow system")
            equal(wait_tree_colour(app, DARK_PANEL, 5.0), DARK_PANEL,
                  "portal started later, saying dark: Follow system reads it")
            portal.set_scheme(2)
            equal(wait_tree_colour(app, LIGHT_PANEL, 5.0), LIGHT_PANEL, "the late portal's signal to light is followed")
            portal.set_scheme(1)
            equal(wait_tree_colour(app, DARK_PANEL, 5.0), DARK_PANEL, "and back to dark")
            quit_app(app)


# ---- language from the menu, right to left ------------------------------------

def language_and_direction():

    with kwin.start(settings={"language": "en"}) as app:
        app.activate_item("View", "Language", "Deutsch")
        wait_for(lambda: "Datei" in app.menus(), 5, what="German menus")
        equal(list(app.menus()), ["Datei", "Ansicht", "Hilfe"], "menus after View > Language > Deutsch")
        equal(app.settings().get("language"), "de", "settings.json language")
        titles = app.top_titles()
        german = kwin.report(env={"HOME": app.home, "XDG_CONFIG_HOME": app.config_dir})
        equal(titles[:-1], kwin.report_top_titles(german), "the tree's top rows are the German report's")
        equal(titles[-1], "Werkzeuge", "the tools row in German")
        # The summaries carry numbers: the tree must print them with the
        # German separators, as the report does.
        equal(top_summaries(app.tree_rows()), report_summaries(german), "the top rows' summaries as in the report")
        equal(app.search_entry().get_attributes().get("placeholder-text"), "Alle Details durchsuchen…",
              "the search entry's placeholder in German")
        quit_app(app)

    # "auto" takes the desktop's language, and its direction with it.
    with kwin.start(settings={"language": "auto"}, env={"LANGUAGE": "he"}) as app:
        equal(list(app.menus())[0], "קובץ", "language auto with LANGUAGE=he: Hebrew menus")
        tree_x, details_x = x_of(app.tree()), x_of(kwin.details_table(app))
        check(tree_x > details_x, "Hebrew from the desktop is right to left as well (%d > %d)" % (tree_x, details_x))
        quit_app(app)

    with kwin.start(settings={"language": "ar"}) as app:
        tree_x, details_x = x_of(app.tree()), x_of(kwin.details_table(app))
        check(tree_x > details_x, "Arabic: the tree pane sits right of the details (%d > %d)" % (tree_x, details_x))
        menus = [x_of(m) for m in children(app.find("menu bar"))]
        check(menus == sorted(menus, reverse=True), "Arabic: the menus run from right to left %r" % menus)
        kwin.save_shot(app, "theme-main-ar.png")
        # Back to English through the settings dialog: left to right again.
        view_menu = list(app.menus())[1]
        app.activate_item(view_menu, app.menus()[view_menu][3])
        dlg = wait_for(lambda: next((w for w in children(fresh(app.accessible())) if role(w) == "dialog"), None), 5)
        time.sleep(0.3)
        kwin.screenshot(shot_path("theme-settings-ar.png"))
        combo = next(c for c in find_all(dlg, "combo box") if "English" in [name(i) for i in find_all(c, "menu item")])
        choose(combo, "English")
        app.key("Escape")
        wait_for(lambda: "File" in app.menus(), 5, what="English menus")
        tree_x, details_x = x_of(app.tree()), x_of(kwin.details_table(app))
        check(tree_x < details_x, "back in English: the tree pane is on the left again (%d < %d)" % (tree_x, details_x))
        quit_app(app)


# ---- the settings dialog, one control at a time --------------------------------

def open_settings(app):
    app.activate_item("View", "Settings…")
    return dialog(app, "Settings")


def loop_device():
    """A loop device attached to a small image, or None (needs root)."""
    if os.geteuid() != 0:
        return None, None
    img = os.path.join(kwin.WORK, "loop.img")
    with open(img, "wb") as f:
        f.truncate(8 << 20)
    r = subprocess.run(["losetup", "-f", "--show", img], capture_output=True, text=True)
    return (r.stdout.strip(), img) if r.returncode == 0 else (None, None)


def expanded_titles(app):
    """View > Expand all; the titles of every row once the tree has opened
    (a look at the closed tree would find no device row, wanted or not)."""
    app.activate_item("View", "Expand all")
    wait_for(lambda: any(d > 0 for d, _ in app.tree_rows()), 5, what="the expanded tree")
    return [t.split("\n")[0] for d, t in app.tree_rows()]


def settings_controls():

    loop_dev, loop_img = loop_device()
    try:
        with kwin.start(settings={"theme": "light", "language": "en"}) as app:
            selected = app.selected_row()
            dlg = open_settings(app)
            check(dlg is not None, "View > Settings… opens the settings dialog")

            # Choosing the theme in force saves it all the same, so the file
            # holds every field before the first comparison.
            choose(labelled(dlg, "Theme"), "Dark")
            choose(labelled(dlg, "Theme"), "Light")
            wait_for(lambda: app.settings().get("theme") == "light", 5, what="the theme saved")
            before = app.settings()
            choose(labelled(dlg, "Start view"), "Network")
            after = saved_after(app, before)
            equal(changed_keys(before, after), ["start_view"], "Start view changes only start_view")
            equal(after.get("start_view"), "network", "start_view saved")
            equal(app.selected_row(), selected, "the tree selection stays where it was")

            before = after
            choose(labelled(dlg, "Theme"), "Dark")
            after = saved_after(app, before)
            equal(changed_keys(before, after), ["theme"], "Theme changes only theme")
            equal(after.get("theme"), "dark", "theme saved")
            equal(wait_tree_colour(app, DARK_PANEL, 5.0), DARK_PANEL, "the window turns dark at once")
            choose(labelled(dlg, "Theme"), "Light")
            equal(wait_tree_colour(app, LIGHT_PANEL, 5.0), LIGHT_PANEL, "and light again")

            before = app.settings()
            table = kwin.details_table(app)
            check("Source" not in column_titles(table), "no Source column at first: %r" % column_titles(table))
            press(find(dlg, "check box", "Show the source of each value"))
            after = saved_after(app, before)
            equal(changed_keys(before, after), ["show_sources"], "the sources check box changes only show_sources")
            equal(after.get("show_sources"), True, "show_sources saved")
            check("Source" in column_titles(kwin.details_table(app)), "the Source column shows: %r" % column_titles(kwin.details_table(app)))

            before = after
            press(find(dlg, "check box", "Show loop devices"))
            after = saved_after(app, before)
            equal(changed_keys(before, after), ["show_loop_devices"], "the loop check box changes only show_loop_devices")
            equal(after.get("show_loop_devices"), True, "show_loop_devices saved")

            before = after
            choose(labelled(dlg, "Language"), "Deutsch")
            after = saved_after(app, before)
            equal(changed_keys(before, after), ["language"], "Language changes only language")
            equal(after.get("language"), "de", "language saved")
            equal(list(app.menus()), ["Datei", "Ansicht", "Hilfe"], "the menus are German while the dialog is open")
            choose(labelled(dlg, "Language"), "English")
            press(find(dlg, "push button", "Close"))
            check(all_closed(app), "Close ends the settings dialog")

            if loop_dev:
                rows = expanded_titles(app)
                check(any(r.startswith(os.path.basename(loop_dev)) for r in rows),
                      "the attached %s is listed with loop devices on" % loop_dev)
            else:
                print("skip the loop device row: no loop device could be attached")
            quit_app(app)

        with kwin.start(settings={"theme": "light", "start_view": "network"}) as app:
            check((app.selected_row() or "").startswith("Network"), "the next start opens on Network")
            if loop_dev:
                rows = expanded_titles(app)
                check(not any(r.startswith(os.path.basename(loop_dev)) for r in rows),
                      "without show_loop_devices the loop device is not listed")
            quit_app(app)
    finally:
        if loop_dev:
            subprocess.run(["losetup", "-d", loop_dev])


# ---- colours: a colour without "#", a picked colour, Reset ---------------------

def swatch_colour(app, button):
    ext = button.get_extents(Atspi.CoordType.SCREEN)
    path = kwin.screenshot(shot_path("swatch.png"))
    return pixel(path, ext.x + ext.width // 2, ext.y + ext.height // 2)


def colours():

    with kwin.start(settings={"theme": "light", "panel_light": "12AB34", "accent_light": "c01c28",
                              "panel_dark": "101010"}) as app:
        equal(tree_colour(app), "#12AB34", "a list colour written without '#' is drawn")
        app.activate_item("View", "Colors…")
        dlg = dialog(app, "Colors")
        check(dlg is not None, "View > Colors… opens the colours dialog")
        button = find(dlg, "push button", "List background")
        equal(swatch_colour(app, button), "#12AB34", "its colour button shows the colour without '#'")

        app.click(button)
        chooser = dialog(app, "Pick a Color")
        app.click(find(chooser, "push button", "Custom color"))
        entry = wait_for(lambda: find(chooser, "text", "Color Name"), 5, what="the colour name entry")
        app.click(entry)
        app.key("ctrl+a")
        app.type("#3465A4")
        app.key("Return")
        sel = find(chooser, "push button", "Select")
        if sel is not None and has_state(sel, Atspi.StateType.SHOWING):
            app.click(sel)
        wait_for(lambda: app.settings().get("panel_light") == "#3465A4", 5, what="the picked colour saved")
        equal(app.settings().get("panel_light"), "#3465A4", "the picked colour is saved")
        equal(app.settings().get("panel_dark"), "101010", "the dark theme's colour stays as it was")
        equal(wait_tree_colour(app, "#3465A4", 5.0), "#3465A4", "the picked colour is drawn")

        press(find(dlg, "push button", "Reset"))
        # The settings file leaves out the colours that are not set. The
        # press is answered in the program's own time: wait for its save.
        def colours():
            return {k: v for k, v in app.settings().items() if k.endswith(("_light", "_dark")) or k.startswith("load_")}
        wait_for(lambda: not colours(), 5, what="the reset saved")
        equal(colours(), {}, "Reset removes every custom colour from the settings file")
        equal(wait_tree_colour(app, LIGHT_PANEL, 5.0), LIGHT_PANEL, "the built-in list colour is drawn again")
        equal(swatch_colour(app, button), LIGHT_PANEL, "the button shows the built-in colour again")
        press(find(dlg, "push button", "Close"))
        check(all_closed(app), "Close ends the colours dialog")
        quit_app(app)


# ---- about and licences -----------------------------------------------------------

def about_and_licences():

    version = subprocess.run([kwin.BINARY, "--version"], capture_output=True, text=True).stdout.split()[-1]
    WANT_COMPONENTS = [[n, l] for n, _, l in licenses_table.COMPONENTS]

    snap_home = tempfile.mkdtemp(prefix="snap-", dir=kwin.WORK)
    os.makedirs(os.path.join(snap_home, "usr", "share", "doc"))
    cases = [
        ({"SNAP_VERSION": None, "SNAP_REVISION": "7"}, None, "/usr/share/doc"),
        ({"SNAP_VERSION": "<i>&", "SNAP_REVISION": "7"}, "Snap <i>& (Revision 7)", "/usr/share/doc"),
        ({"SNAP_VERSION": "2.1", "SNAP_REVISION": None, "SNAP": snap_home}, "Snap 2.1",
         os.path.join(snap_home, "usr", "share", "doc")),
    ]
    for env, snap_line, folder in cases:
        with kwin.start(settings={"theme": "light"}, env=env) as app:
            app.activate_item("Help", "About")
            about = dialog(app, "About Kestrova")
            lines = labels(about)
            check("Version " + version in lines, "About shows 'Version %s': %r" % (version, lines[:4]))
            snap_lines = [l for l in lines if l.startswith("Snap")]
            equal(snap_lines, [snap_line] if snap_line else [], "the Snap line with %r" % env)
            app.click(find(about, "push button", "Licenses"))
            lic = dialog(app, "Licenses")
            table = wait_for(lambda: find(fresh(lic), "table"), 5, what="the licence table")
            equal(column_titles(table), ["Component", "License"], "licence table columns")
            rows = table_rows(table)
            check(rows == WANT_COMPONENTS, "the licences dialog lists the %d components%s" %
                  (len(WANT_COMPONENTS), "" if rows == WANT_COMPONENTS else ": got %r" % rows))
            want = "The full license texts are in %s." % folder
            check(want in labels(lic), "the folder line names %s" % folder)
            press(find(lic, "push button", "Close"))
            check(dialog(app, "About Kestrova", 2) is not None, "closing the licences leaves About open")
            press(find(about, "push button", "Close"))
            check(all_closed(app), "Close ends the about dialog")
            quit_app(app)


# ---- the Snap permission notice ----------------------------------------------------

def snap_notice():

    with kwin.start(settings={"theme": "light"}, env={"SNAP_NAME": "kestrova"}, ready=False) as app:
        notice = dialog(app, "Missing permissions", 25)
        check(notice is not None, "inside a Snap with permissions missing the notice opens by itself")
        lines = labels(notice)
        cmd = SNAP_COMMAND.format("kestrova")
        check(cmd in lines, "the notice shows the plain command lines: %r" % [l for l in lines if "snap" in l])
        press(find(notice, "push button", "Copy"))
        equal(app.clipboard(), cmd, "Copy puts the command on the clipboard")
        check("Command copied to the clipboard" in labels(notice), "the notice confirms the copy")
        kwin.clear_clipboard()
        press(find(notice, "push button", "Copy"))
        equal(app.clipboard(), cmd, "Copy a second time copies again and the notice stays")
        kwin.clear_clipboard()
        app.click(find(notice, "label", cmd))
        equal(app.clipboard(), cmd, "a click on the command block copies it as well")
        kwin.clear_clipboard()
        app.click(find(notice, "label", cmd), repeat=2)
        equal(app.clipboard(), cmd, "a double click on the command block copies it")
        check(dialog(app, "Missing permissions", 1) is not None, "and leaves the notice open")
        press(find(notice, "push button", "Skip"))
        check(all_closed(app), "Skip closes the notice")
        app.wait_ready()
        equal(app.status(), "Command copied to the clipboard", "the status line confirms the copy")
        app.activate_item("Help", "Snap permissions…")
        check(dialog(app, "Missing permissions") is not None, "Help > Snap permissions… opens it again")
        press(find(dialog(app, "Missing permissions"), "push button", "Skip"))
        quit_app(app)

    # A parallel install's instance name goes into the command; a name snap
    # would refuse gives no command at all.
    with kwin.start(settings={"theme": "light"}, env={"SNAP_NAME": "kestrova", "SNAP_INSTANCE_NAME": "kestrova_beta"},
                    ready=False) as app:
        notice = dialog(app, "Missing permissions", 25)
        check(SNAP_COMMAND.format("kestrova_beta") in labels(notice), "the command names the instance kestrova_beta")
        press(find(notice, "push button", "Skip"))
        app.wait_ready()
        quit_app(app)

    with kwin.start(settings={"theme": "light"}, env={"SNAP_NAME": "kes'trova; reboot"}) as app:
        check(no_dialog(app, 2.0), "a snap name with a quote opens no notice after start")
        app.activate_item("Help", "Snap permissions…")
        check(no_dialog(app), "nor from the Help menu")
        quit_app(app)


# ---- every dialog in the light and the dark theme -----------------------------

def dialog_shots():
    for theme in ("light", "dark"):
        with kwin.start(settings={"theme": theme}, env={"SNAP_NAME": "kestrova", "SNAP_VERSION": "1.0",
                                                        "SNAP_REVISION": "12"}, ready=False) as app:
            def shot(title, what, timeout=5):
                found = dialog(app, title, timeout)
                kwin.screenshot(shot_path("theme-%s-%s.png" % (what, theme)))
                return found

            press(find(shot("Missing permissions", "notice", 25), "push button", "Skip"))
            app.wait_ready()
            app.activate_item("View", "Settings…")
            dlg = shot("Settings", "settings")
            app.click(find(dlg, "push button", "Customize…"))
            press(find(shot("Colors", "colors"), "push button", "Close"))
            press(find(dlg, "push button", "Close"))
            app.activate_item("Help", "About")
            about = shot("About Kestrova", "about")
            app.click(find(about, "push button", "Licenses"))
            press(find(shot("Licenses", "licenses"), "push button", "Close"))
            press(find(about, "push button", "Close"))
            check(all_closed(app), "every dialog closed (%s)" % theme)
            quit_app(app)


SECTIONS = [theme_follows_the_desktop, language_and_direction, settings_controls, colours, about_and_licences, snap_notice, dialog_shots]

for section in SECTIONS:
    if len(sys.argv) < 2 or section.__name__ in sys.argv[1:]:
        section()
kwin.finish()
