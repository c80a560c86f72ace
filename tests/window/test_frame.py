"""The window frame as a user meets it, on a small machine of our own (one
virtio disk "vda", one interface "eth0", the host name "<b>&"): size and
place, menus and their keys, the tree and its search, the selection across
refreshes, the start view, the geometry kept from one run to the next, the
window icon and the status line."""
import os
import re
import shutil
import tempfile

import kwin
from kwin import check, equal

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if not kwin.can_fake_machine():
    print("skipped: needs root and unshare for the machine of the test")
    raise SystemExit(77)
SYS = kwin.make_machine(tempfile.mkdtemp(dir=kwin.WORK))
HOST = "<b>&"
machine = {"sys_dir": SYS, "hostname": HOST}
ENGLISH = {"language": "en", "theme": "light"}


def first_lines(rows):
    return [(d, t.split("\n")[0]) for d, t in rows]


# ---- first start, no settings at all ----------------------------------------
home = tempfile.mkdtemp(dir=kwin.WORK)
with kwin.start(home=home, **machine) as app:
    x, y, w, h = app.geometry()
    equal((w, h), (1024, 768), "default size without settings")
    check(abs(x + w // 2 - 960) <= 2, "centred horizontally (client area at x %d)" % x)
    # openbox's title bar sits above the client area; the frame is centred.
    check(abs(y + h // 2 - 540) <= 30, "centred vertically (client area at y %d)" % y)
    # A collection of a second or more prints its milliseconds grouped (1,231).
    equal(app.status() and re.fullmatch(r"Hardware read in \d{1,3}(,\d{3})* ms", app.status()) is not None, True,
          "status line after the collection (%r)" % app.status())

    equal(app.menus(), {
        "File": ["Refresh", "Read with administrator rights", "-", "Save report…", "Copy this branch", "-",
                 "Quit"],
        "View": ["Expand all", "Collapse all", "-", "Settings…", "Colors…", "Theme", "Language"],
        "Help": ["Licenses", "-", "About"],
    }, "menus outside a Snap")
    for item, want in [(("File", "Refresh"), "F5"), (("File", "Save report…"), "<Primary>s"),
                       (("File", "Copy this branch"), "<Primary><Shift>c"), (("File", "Quit"), "<Primary>q")]:
        equal(app.accelerator(*item), want, "accelerator of %s" % item[1])
    equal([kwin.name(i) for i in kwin.children(app.menu("View", "Theme"))], ["Follow system", "Light", "Dark"],
          "theme menu")
    langs = kwin.children(app.menu("View", "Language"))
    equal(len(langs), 45, "language menu: automatic and 44 languages")
    equal(kwin.name(langs[0]) if langs else None, "Follow system", "first language item")
    active = [kwin.name(i) for i in langs if kwin.has_state(i, kwin.Atspi.StateType.CHECKED)]
    equal(active, ["Follow system"], "the checked language item without settings")

    # The rows are the report's blocks of the same machine, then Tools.
    report = kwin.report_top_titles(kwin.report(SYS, HOST))
    top = app.top_titles()
    check(len(report) >= 5, "report of the machine has its blocks (%r)" % report)
    equal(top, report + ["Tools"], "top-level rows")
    equal(top[0] if top else None, "System - <b>&", "host name with markup characters shown literally")

    # Search: Ctrl+F from the tree, then "vda".
    app.key("ctrl+f")
    check(kwin.has_state(app.search_entry(), kwin.Atspi.StateType.FOCUSED), "Ctrl+F focuses the search entry")
    app.type("vda")
    rows = first_lines(kwin.wait_for(lambda: len(app.tree_rows()) == 2 and app.tree_rows(), 5) or app.tree_rows())
    equal([d for d, _ in rows], [0, 1], "search vda: a top row and one child")
    check(len(rows) == 2 and rows[0][1] == "Storage" and rows[1][1].startswith("vda"),
          "search vda shows exactly Storage › vda (%r)" % rows)
    app.key("Escape")
    equal(kwin.Atspi.Text.get_text(app.search_entry(), 0, -1), "", "Escape empties the search")
    equal(app.top_titles(), top, "all rows back after Escape")

    # F5 keeps the selected node.
    app.click(app.tree_cell("Network"))
    check((app.selected_row() or "").startswith("Network"), "Network selected by a click")
    check(app.status().startswith("Network"), "status line names the selection (%r)" % app.status())
    app.key("F5")
    kwin.wait_for(lambda: app.status().startswith("Hardware read in"), 5)
    check((app.selected_row() or "").startswith("Network"), "F5 keeps Network selected (%r)" % app.selected_row())
    check(app.status().startswith("Hardware read in"), "status after F5 (%r)" % app.status())

    # Move and resize, then close with Alt+F4: everything lands in the settings.
    xid = app.xid()
    kwin.run("xdotool", "windowsize", "--sync", xid, "1200", "900")
    kwin.run("xdotool", "windowmove", "--sync", xid, "100", "60")
    kwin.wait_for(lambda: app.geometry()[2:] == (1200, 900), 5)
    split = app.find("split pane")
    kwin.Atspi.Value.set_current_value(split, 420)
    kwin.wait_for(lambda: kwin.Atspi.Value.get_current_value(split) == 420, 5)
    moved = app.geometry()
    equal(app.close(("alt+F4",)), 0, "Alt+F4 ends the program with status 0")
    s = app.settings()
    equal((s.get("window_width"), s.get("window_height")), (1200, 900), "size stored on Alt+F4")
    equal((s.get("window_x"), s.get("window_y")), (100, 60), "position stored on Alt+F4")
    equal(s.get("paned_position"), 420, "split stored on Alt+F4")
    equal(s.get("window_maximized"), False, "not maximised")

# ---- second start in the same home: the same place, size and split; Ctrl+Q --
with kwin.start(home=home, **machine) as app:
    equal(app.geometry(), moved, "second start: same position and size")
    equal(kwin.Atspi.Value.get_current_value(app.find("split pane")), 420, "second start: same split")
    kwin.run("xdotool", "windowmove", "--sync", app.xid(), "150", "90")
    kwin.wait_for(lambda: app.geometry() != moved, 5)
    again = app.geometry()
    equal(app.close(("ctrl+q",)), 0, "Ctrl+Q ends the program with status 0")
    s = app.settings()
    equal((s.get("window_x"), s.get("window_y")), (150, 90), "position stored on Ctrl+Q")
with kwin.start(home=home, **machine) as app:
    equal(app.geometry(), again, "position stored by Ctrl+Q is restored")
    app.close()

# ---- maximised: comes back maximised, keeps the size from before ------------
home2 = tempfile.mkdtemp(dir=kwin.WORK)
with kwin.start(home=home2, settings=dict(ENGLISH, window_maximized=True, window_width=1100, window_height=800),
                **machine) as app:
    st = kwin.wait_for(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= app.wm_state()
                       and app.wm_state(), 5) or app.wm_state()
    check({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= st, "maximised at start (%r)" % st)
    app.close()
    s = app.settings()
    equal(s.get("window_maximized"), True, "maximised state stored")
    equal((s.get("window_width"), s.get("window_height")), (1100, 800), "size from before kept while maximised")
with kwin.start(home=home2, **machine) as app:
    st = kwin.wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in app.wm_state() and app.wm_state(), 5)
    check(bool(st), "maximised again on the next start (%r)" % app.wm_state())
    app.close()

# ---- stored sizes the screen cannot hold, or half stored --------------------
GEOMETRY_CASES = [
    # settings, client size wanted (None: limited by the screen), split
    ({"window_width": 3000, "window_height": 2000}, None, 640),
    ({"window_width": 1200, "window_height": 0}, (1024, 768), 341),
    ({"window_width": 1200, "window_height": 900, "window_x": -1, "window_y": 40}, (1200, 900), 400),
]
for extra, size, split in GEOMETRY_CASES:
    with kwin.start(settings=dict(ENGLISH, **extra), **machine) as app:
        x, y, w, h = app.geometry()
        if size is None:
            check(w <= 1920 and h <= 1080, "%r: limited to the screen (%d x %d)" % (extra, w, h))
        else:
            equal((w, h), size, "%r: size" % extra)
        if extra.get("window_x", 0) < 0:
            check(abs(x + w // 2 - 960) <= 2, "%r: centred" % extra)
        equal(kwin.Atspi.Value.get_current_value(app.find("split pane")), split, "%r: split" % extra)
        app.close()

# ---- menus: inside a Snap, the language grid, choosing theme and language ---
# (The Snap-permission notice may take the focus: the run is just ended.)
with kwin.start(settings=ENGLISH, env={"SNAP_NAME": "kestrova"}, ready=False, **machine) as app:
    app.frame()
    equal(app.menus()["Help"], ["Snap permissions…", "-", "Licenses", "-", "About"], "Help menu inside a Snap")

with kwin.start(settings=ENGLISH, **machine) as app:
    # Keys that are not the window's own go to the focused widget.
    app.click(app.tree_cell("Network"))
    app.key("ctrl+shift+f")
    check(not kwin.has_state(app.search_entry(), kwin.Atspi.StateType.FOCUSED), "Ctrl+Shift+F does not search")
    app.key("ctrl+f")
    app.type("eth0")
    app.click(app.tree_cell("Network"))
    app.key("Escape")
    equal(kwin.Atspi.Text.get_text(app.search_entry(), 0, -1), "eth0", "Escape in the tree keeps the search")

    app.activate_item("View", "Theme", "Dark")
    kwin.wait_for(lambda: app.settings().get("theme") == "dark", 5)
    equal(app.settings().get("theme"), "dark", "Dark from the theme menu is stored")
    checked = [kwin.name(i) for i in kwin.children(app.menu("View", "Theme"))
               if kwin.has_state(i, kwin.Atspi.StateType.CHECKED)]
    equal(checked, ["Dark"], "the theme menu shows Dark")

    # 1080 pixels of work area: 16 rows a column, so 45 items in 3 columns.
    app.activate_item("View", "Language")
    items = kwin.children(app.menu("View", "Language"))
    kwin.wait_for(lambda: kwin.has_state(items[-1], kwin.Atspi.StateType.SHOWING), 5)
    columns = sorted({i.get_extents(kwin.Atspi.CoordType.SCREEN).x for i in items})
    equal(len(columns), 3, "language grid columns")
    app.key("Escape", "Escape", "Escape")
    app.activate_item("View", "Language", "Deutsch")
    kwin.wait_for(lambda: "Datei" in app.menus(), 10)
    equal(list(app.menus()), ["Datei", "Ansicht", "Hilfe"], "menus after choosing Deutsch")
    equal(app.settings().get("language"), "de", "the language is stored")
    equal(kwin.name(app.search_entry()), "Alle Details durchsuchen…", "the search entry's name follows")
    langs = next((kwin.children(i) for i in kwin.children(app.menu("Ansicht")) if len(kwin.children(i)) == 45), [])
    equal([kwin.name(i) for i in langs if kwin.has_state(i, kwin.Atspi.StateType.CHECKED)], ["Deutsch"],
          "the new language menu shows Deutsch")
    check(re.fullmatch(r"Hardware in \d+ ms gelesen", app.status()) is not None,
          "status line after the new collection is German (%r)" % app.status())
    # Only the new menu bar's keys act: Ctrl+Q once ends the program.
    equal(app.close(("ctrl+q",)), 0, "Ctrl+Q after the menu bar was replaced")

# ---- a right-to-left language: the tree pane stands on the right ------------
with kwin.start(settings={"language": "ar", "theme": "light", "start_view": "storage"}, **machine) as app:
    tree = app.tree().get_extents(kwin.Atspi.CoordType.SCREEN)
    x, y, w, h = app.geometry()
    check(tree.x > x + w // 2, "Arabic: the tree is in the right half (x %d)" % tree.x)
    kwin.save_shot(app, "frame-light-ar.png")
    app.close()

# ---- the selected device unplugged, a search that finds nothing -------------
own = kwin.make_machine(tempfile.mkdtemp(dir=kwin.WORK))
with kwin.start(settings=ENGLISH, sys_dir=own, hostname=HOST) as app:
    app.key("ctrl+f")
    app.type("no-such-thing-anywhere")
    equal(kwin.wait_for(lambda: app.tree_rows() == [] and "empty", 5), "empty", "a search that finds nothing")
    app.key("ctrl+a", "BackSpace")
    kwin.wait_for(lambda: len(app.tree_rows()) > 2, 5)
    app.click(app.tree_cell("Storage"))
    app.key("plus")
    app.click(kwin.wait_for(lambda: app.tree_cell("vda  Block device"), 5))
    check((app.selected_row() or "").startswith("vda"), "vda selected")
    # The disk goes away (the layout the kernel leaves after an unplug).
    os.remove(os.path.join(own, "block", "vda"))
    shutil.rmtree(os.path.join(own, os.path.dirname(kwin.VIRTIO_DISK)))
    app.key("F5")
    kwin.wait_for(lambda: (app.selected_row() or "").startswith("System"), 5)
    check((app.selected_row() or "").startswith("System"), "after the unplug the first row is selected (%r)" %
          app.selected_row())
    app.close()

# ---- start view, window icon -------------------------------------------------
with kwin.start(settings=dict(ENGLISH, start_view="network"), **machine) as app:
    check((app.selected_row() or "").startswith("Network"), "start_view network selects Network (%r)" %
          app.selected_row())
    out = kwin.run("xprop", "-id", app.xid(), "-notype", "32c", "_NET_WM_ICON")
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
    icon = GdkPixbuf.Pixbuf.new_from_file(os.path.join(SOURCE, "data", "kestrova.png"))
    want = []
    px = icon.get_pixels()
    for yy in range(icon.get_height()):
        for xx in range(icon.get_width()):
            o = yy * icon.get_rowstride() + xx * 4
            r, g, b, a = px[o], px[o + 1], px[o + 2], px[o + 3]
            want.append((a << 24) | (r << 16) | (g << 8) | b)
    equal(values[:2], [128, 128], "window icon is 128 x 128")
    check(values[2:2 + 128 * 128] == want, "window icon holds our picture pixel for pixel")
    kwin.save_shot(app, "frame-light-en.png")
    app.close()

kwin.finish()
