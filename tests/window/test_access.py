"""A window everyone can read and reach: a small screen with a panel (whole
window on screen, maximised too), a stored place off every monitor, the
contrast of the window's own texts in both palettes, a live language switch,
the details menu from the keyboard, the keyboard's row in every list, and
section rows of one height right to left.

    test_access.py [section ...]

tests/scripts/window_access.sh runs "small_screen" on a 1366x768 screen and
the other sections on the usual one."""
import os
import re
import subprocess
import sys
import time

import kwin
from kwin import check, equal, wait_for

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SNAP = {"SNAP_NAME": "kestrova", "SNAP_VERSION": "1.0", "SNAP_REVISION": "12"}


def po(lang, key):
    """The translation of key in po/<lang>.po."""
    with open(os.path.join(SOURCE, "po", lang + ".po"), encoding="utf-8") as f:
        m = re.search(r'^msgid "%s"\nmsgstr "(.*)"$' % re.escape(key), f.read(), re.M)
    return m.group(1).replace('\\"', '"') if m else None


def process_list(app):
    return next((t for t in app.find_all("table") if kwin.has_state(t, Atspi.StateType.SHOWING)), None)


def headers(table):
    out = []
    for i in range(Atspi.Table.get_n_columns(table)):
        h = Atspi.Table.get_column_header(table, i)
        if h is not None:
            out.append(kwin.name(h))
    return out


def cell(table, row, col=0):
    return Atspi.Table.get_accessible_at(table, row, col)


def inside(box, area, what):
    x, y, w, h = box
    ax, ay, aw, ah = area
    return check(x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah,
                 "%s %r lies inside the work area %r" % (what, box, area))


# ---- a 1366x768 screen with a panel -----------------------------------------

def small_screen():
    sw, sh = kwin.screen_size()
    if (sw, sh) != (1366, 768):
        print("skipped small_screen: needs a 1366x768 screen (KESTROVA_SCREEN), not %dx%d" % (sw, sh))
        return
    with kwin.Panel(40):
        area = kwin.work_area()
        equal(area, (0, 0, 1366, 728), "the panel takes 40 pixels off the work area")
        cases = [("first start", {"language": "en", "theme": "light"}, False),
                 ("a size stored on a larger screen", {"language": "en", "theme": "light", "window_width": 1600,
                                                       "window_height": 1000}, False),
                 ("maximised", {"language": "en", "theme": "dark", "window_maximized": True}, True)]
        for what, settings, maximised in cases:
            with kwin.start(settings=settings) as app:
                if maximised:
                    wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in app.wm_state(), 5, what="maximised")
                time.sleep(1.0)
                shot = kwin.save_shot(app, "small-screen-%s.png" % what.split()[0])
                inside(app.geometry(), area, what + ": the window")
                labels = [a for a in kwin.children(app._box()) if kwin.role(a) == "label"]
                status = labels[-1] if labels else None
                check(kwin.showing(status), what + ": the status line is shown")
                if status is not None:
                    inside(kwin.extents(status), area, what + ": the status line")
                    check(app.status().startswith("Hardware read in"), what + ": it reads %r" % app.status())
                    # Drawn where the frame says: its ground is the status line's.
                    x, y, w, h = kwin.extents(status)
                    ratio, ground, ink = kwin.text_contrast(shot, (x + 2, y + 2, min(w, 300) - 4, h - 4))
                    check(ratio >= 4.5, what + ": the status text is on screen (%.1f:1)" % ratio)
                # The panes shrink and scroll instead of pushing the frame down.
                tree = app.tree()
                inside(kwin.extents(tree.get_parent()), area, what + ": the tree's scrolled pane")
                app.close(keys=("ctrl+q",))


# ---- a stored place outside every monitor -------------------------------------

def position():
    sw, sh = kwin.screen_size()
    for what, x, y, centred in [("far outside (5000, 3000)", 5000, 3000, True),
                                ("mostly outside (1500, 700)", 1500, 700, True),
                                ("on the screen (300, 200)", 300, 200, False)]:
        settings = {"language": "en", "theme": "light", "window_x": x, "window_y": y, "window_width": 1024,
                    "window_height": 768}
        with kwin.start(settings=settings) as app:
            gx, gy, gw, gh = app.geometry()
            if centred:
                check(abs(gx + gw // 2 - sw // 2) <= 2 and abs(gy + gh // 2 - sh // 2) <= 30,
                      "%s: centred on the screen (client area at %d, %d)" % (what, gx, gy))
            else:
                check(abs(gx - x) <= 10 and abs(gy - y) <= 40,
                      "%s: kept (client area at %d, %d)" % (what, gx, gy))
            inside((gx, gy, gw, gh), (0, 0, sw, sh), what + ": the window")
            app.close(keys=("ctrl+q",))


# ---- contrast of the window's own texts ----------------------------------------

def inset(box, d=3):
    x, y, w, h = box
    return x + d, y + d, max(1, w - 2 * d), max(1, h - 2 * d)


def text_box(acc, part=None):
    """The box of a label or cell; part "top"/"bottom" for the title and the
    summary line of a tree row."""
    x, y, w, h = kwin.extents(acc)
    if part == "top":
        return x, y, w, h // 2
    if part == "bottom":
        return x, y + h // 2, w, h - h // 2
    return x, y, w, h


def measure(shot, what, box):
    ratio, ground, ink = kwin.text_contrast(shot, inset(box))
    check(ratio >= 4.5, "%s: %.2f:1 (ink %s on %s)" % (what, ratio, ink, ground))


def side(box, share, rtl, start=True):
    """The part `share` of a box at its start (the text's side) or its end,
    mirrored right to left."""
    x, y, w, h = box
    part = int(w * share)
    at_left = start != rtl
    return (x, y, part, h) if at_left else (x + w - part, y, part, h)


def measure_dialog(app, shot, tag, dlg):
    for l in [l for l in kwin.find_all(dlg, "label") if kwin.name(l).strip() and kwin.showing(l)][:6]:
        measure(shot, tag + ": %r" % kwin.name(l)[:30], text_box(l))
    for b in [b for b in kwin.find_all(dlg, "push button") if kwin.showing(b)][:3]:
        measure(shot, tag + ": button %r" % kwin.name(b), inset(text_box(b), 4))


def contrast_in(theme, lang="en"):
    tag = "%s-%s" % (theme, lang)
    rtl = lang in ("ar", "he", "fa", "ur")
    with kwin.start(settings={"language": lang, "theme": theme, "window_x": 0, "window_y": 0}) as app:
        memory, processor = po(lang, "tree.memory"), po(lang, "tree.cpu")
        kwin.select(app, memory)
        app.click(app.tree_cell(memory))  # the pointer stays on it: selected and hovered
        time.sleep(0.5)
        table = kwin.details_table(app)
        app.click(cell(table, 3, 1))  # an item row of the details, selected
        time.sleep(0.5)
        shot = kwin.save_shot(app, "contrast-%s-main.png" % tag)
        measure(shot, tag + " selected tree row, title", text_box(app.tree_cell(memory), "top"))
        measure(shot, tag + " selected tree row, summary", text_box(app.tree_cell(memory), "bottom"))
        measure(shot, tag + " tree row, title", text_box(app.tree_cell(processor), "top"))
        measure(shot, tag + " tree row, summary", text_box(app.tree_cell(processor), "bottom"))
        measure(shot, tag + " details section row", text_box(cell(table, 0, 0)))
        measure(shot, tag + " details row", text_box(cell(table, 1, 0)))
        measure(shot, tag + " details striped row", text_box(cell(table, 2, 0)))
        measure(shot, tag + " details selected row", text_box(cell(table, 3, 1)))
        measure(shot, tag + " details column header", text_box(Atspi.Table.get_column_header(table, 0)))
        labels = [a for a in kwin.children(app._box()) if kwin.role(a) == "label"]
        status = kwin.extents(labels[-1])
        measure(shot, tag + " status line", side(status, 0.3, rtl))
        measure(shot, tag + " search entry's placeholder", text_box(app.search_entry()))

        # Menus: the open menu's title, its highlighted item, the plain items
        # and their accelerators.
        file_menu = po(lang, "menu.file").replace("_", "")
        app.click(app.menu(file_menu))
        time.sleep(0.5)
        app.key("Down")
        time.sleep(0.4)
        shot = kwin.save_shot(app, "contrast-%s-menu.png" % tag)
        title = app.menu(file_menu)
        measure(shot, tag + " open menu's title", text_box(title))
        items = [i for i in kwin.children(title) if kwin.role(i) != "separator"]
        for n, item in enumerate(items):
            box = kwin.extents(item)
            what = "%s menu item %r%s" % (tag, kwin.name(item), " (highlighted)" if n == 0 else "")
            measure(shot, what, side(box, 0.6, rtl))
            if kwin.name(item) in (po(lang, "menu.quit").replace("_", ""), po(lang, "menu.refresh").replace("_", "")):
                measure(shot, what + ", its accelerator", side(box, 0.25, rtl, start=False))
        app.key("Escape")
        app.key("Escape")

        # A dialog: the About box.
        app.activate_item(po(lang, "menu.help").replace("_", ""), po(lang, "menu.about").replace("_", ""))
        about = kwin.dialog(app, timeout=5, settle=0.6)
        shot = kwin.save_shot(app, "contrast-%s-about.png" % tag)
        if check(about is not None, tag + " the About box opens"):
            measure_dialog(app, shot, tag + " About", about)
            app.key("Escape")
            kwin.no_dialog(app)
        app.close(keys=("ctrl+q",))

    # A Snap without hardware-observe (no block devices): its notice and the
    # locked preview.
    if not kwin.can_fake_machine():
        print("skipped the locked preview: needs root and unshare for a machine without block devices")
        return
    sys_dir = kwin.diskless_machine()
    with kwin.start(settings={"language": lang, "theme": theme, "window_x": 0, "window_y": 0}, env=SNAP,
                    sys_dir=sys_dir, ready=False) as app:
        app.frame()
        notice = kwin.dialog(app, timeout=25, settle=0.6)
        shot = kwin.save_shot(app, "contrast-%s-notice.png" % tag)
        if check(notice is not None, tag + " the permission notice opens"):
            measure_dialog(app, shot, tag + " notice", notice)
            kwin.run("xdotool", "key", "Escape")
            kwin.no_dialog(app)
        app.wait_ready()
        kwin.select(app, po(lang, "tree.storage"))
        hint = wait_for(lambda: (lambda h: h if kwin.showing(h) else None)(
            app.find("label", po(lang, "msg.preview_locked"))), 5, what="the locked hint")
        button = app.find("push button", po(lang, "dialog.unlock"))
        time.sleep(0.5)
        shot = kwin.save_shot(app, "contrast-%s-locked.png" % tag)
        if check(hint is not None and kwin.showing(button), tag + " the locked preview is shown"):
            measure(shot, tag + " locked preview's hint", text_box(hint))
            measure(shot, tag + " locked preview's button", inset(text_box(button), 4))
        app.close(keys=("ctrl+q",))


def contrast():
    for theme in ("light", "dark"):
        contrast_in(theme)
    # Right to left, Arabic: the same texts, mirrored.
    contrast_in("dark", "ar")


# ---- a live language switch ----------------------------------------------------

def switch_to(app, current, lang):
    """View > Language > lang from the menus in the language `current`."""
    app.activate_item(*[po(current, k).replace("_", "") for k in ("menu.view", "menu.language")], NATIVE[lang])
    wait_for(lambda: po(lang, "menu.file").replace("_", "") in app.menus(), 8, what="menus in " + lang)
    time.sleep(0.5)


NATIVE = {"de": "Deutsch", "fr": "Français", "en": "English"}


def language_switch():
    locked = kwin.can_fake_machine()
    if not locked:
        print("note: the locked preview is left out: needs root and unshare for a machine without block devices")
    machine = {"sys_dir": kwin.diskless_machine(), "env": SNAP, "ready": False} if locked else {}
    with kwin.start(settings={"language": "en", "theme": "light", "window_x": 0, "window_y": 0}, **machine) as app:
        if locked:
            app.frame()
            kwin.dialog(app, timeout=25, settle=0.6)
            kwin.run("xdotool", "key", "Escape")
            kwin.no_dialog(app)
            app.wait_ready()
        kwin.select(app, "Memory")
        # The preview is shown at one switch and hidden at the other.
        if locked:
            kwin.select(app, "Storage")
        switch_to(app, "en", "de")
        if locked:
            check(kwin.showing(app.find("label", po("de", "msg.preview_locked"))),
                  "the shown locked preview's hint in German")
            check(kwin.showing(app.find("push button", po("de", "dialog.unlock"))),
                  "the shown locked preview's button in German")
        kwin.select(app, po("de", "tree.memory"))
        equal(headers(kwin.details_table(app))[:2], [po("de", "ui.col_property"), po("de", "ui.col_value")],
              "the details table's column titles after switching to German")
        switch_to(app, "de", "fr")
        if locked:
            kwin.select(app, po("fr", "tree.storage"))
            check(kwin.showing(wait_for(lambda: app.find("label", po("fr", "msg.preview_locked")), 5)),
                  "the locked preview hidden at the switch, in French once shown")
            check(kwin.showing(app.find("push button", po("fr", "dialog.unlock"))), "its button in French once shown")
            check(app.find("drawing area", po("fr", "msg.preview_locked")) is not None,
                  "the locked preview's picture is named in French")
            kwin.select(app, po("fr", "tree.memory"))
        equal(headers(kwin.details_table(app))[:2], [po("fr", "ui.col_property"), po("fr", "ui.col_value")],
              "the details table's column titles in French")
        kwin.save_shot(app, "language-switch-fr.png")
        # The process list's column titles follow the switch too.
        kwin.select(app, po("fr", "tree.tools"))
        procs = wait_for(lambda: process_list(app), 5, what="the process list")
        if check(procs is not None, "the process list in French"):
            equal(headers(procs), ["PID", po("fr", "f.user"), "CPU %", po("fr", "monitor.memory"),
                                   po("fr", "f.cmdline")], "the process list's column titles in French")
        app.close(keys=("ctrl+q",))


# ---- the keyboard ---------------------------------------------------------------

def row_box(table, r):
    """The whole row r of a table: from its first to its last shown cell."""
    boxes = [kwin.extents(cell(table, r, c)) for c in range(Atspi.Table.get_n_columns(table))]
    boxes = [b for b in boxes if b[2] > 0 and b[3] > 0 and b[0] > -1000]
    x0 = min(b[0] for b in boxes)
    x1 = max(b[0] + b[2] for b in boxes)
    return x0, boxes[0][1], x1 - x0, boxes[0][3]


def selected_row_index(table):
    for r in range(Atspi.Table.get_n_rows(table)):
        if Atspi.Table.is_row_selected(table, r):
            return r
    return None


def focus_ring(app, table, what, tag, key):
    """The selected row with the keyboard in its list, then with the keyboard
    in the search entry: the pixels that differ are the focus ring's. A
    click in a list hides where its keyboard is; `key`, pressed in the list,
    shows it again. A busy machine handles a key and draws its outcome
    late: the row is taken once it looks different after the key, and the
    keyboard's leaving once the ring is gone, each within a wait."""
    check(wait_for(lambda: kwin.has_state(table, Atspi.StateType.FOCUSED), 5, what="the keyboard in the list"),
          what + ": the list has the keyboard")
    shot = "focus-%s-%s" % (tag, what.split()[0])
    before = kwin.save_shot(app, shot + "-before.png")
    app.key(key)

    def ring(a, b, box):
        return sum(1 for ra, rb in zip(kwin.pixels(a, *box), kwin.pixels(b, *box))
                   for pa, pb in zip(ra, rb) if kwin.contrast(pa, pb) >= 3.0)

    def keyboard_shown():
        # The row the key left selected, as it looks once the key is drawn.
        r = selected_row_index(table)
        if r is None:
            return None
        x, y, w, h = row_box(table, r)
        box = (x - 4, y - 3, w + 8, h + 6)
        png = kwin.save_shot(app, shot + ".png")
        return (r, w, box, png) if ring(before, png, box) >= w else None
    seen = wait_for(keyboard_shown, 5, what="the key's outcome on screen")
    r = selected_row_index(table)
    if not check(r is not None, what + ": a selected row"):
        return
    if seen is None or seen[0] != r:
        x, y, w, h = row_box(table, r)
        seen = (r, w, (x - 4, y - 3, w + 8, h + 6), kwin.save_shot(app, shot + ".png"))
    r, w, box, focused = seen
    app.key("ctrl+f")
    wait_for(lambda: kwin.has_state(app.search_entry(), Atspi.StateType.FOCUSED), 5, what="the keyboard in the search")
    rings = []

    def ring_gone():
        rings.append(ring(focused, kwin.save_shot(app, shot + "-away.png"), box))
        return rings[-1] >= w
    wait_for(ring_gone, 5, what="the ring to go")
    ring_px = rings[-1] if rings else 0
    check(ring_px >= w, "%s (%s): the keyboard's row has a ring that stands out (%d pixels, row %d wide)" %
          (what, tag, ring_px, w))


def keyboard():
    for theme in ("light", "dark"):
        with kwin.start(settings={"language": "en", "theme": theme, "window_x": 0, "window_y": 0}) as app:
            kwin.select(app, "Memory")
            table = kwin.details_table(app)
            app.click(cell(table, 1, 0))
            app.key("Down")
            app.key("Down")
            # Keys are handled in the program's own time.
            r = wait_for(lambda: selected_row_index(table) if selected_row_index(table) == 3 else None, 5,
                         what="the row two below the clicked one")
            name_ = kwin.name(cell(table, r, 0)) if r is not None else None
            value = kwin.name(cell(table, r, 1)) if r is not None else None
            for keys in (("shift+F10",), ("Menu",)):
                app.key(*keys)
                menu = wait_for(lambda: kwin.popup_menu(app), 5, what="the context menu")
                if not check(menu is not None, "%s opens the details menu" % keys[0]):
                    continue
                items = [kwin.name(i) for i in kwin.children(menu)]
                check("Copy value" in items and "Copy row" in items, "%s: the row's entries (%r)" % (keys[0], items))
                # The menu hangs below the focused row.
                mx, my, mw, mh = kwin.extents(menu)
                rx, ry, rw, rh = kwin.extents(cell(table, r, 0))
                check(abs(my - (ry + rh)) <= 30, "%s: the menu opens at the focused row (menu y %d, row %d..%d)" %
                      (keys[0], my, ry, ry + rh))
                kwin.clear_clipboard()
                app.click(next(i for i in kwin.children(menu) if kwin.name(i) == "Copy row"))
                equal(wait_for(lambda: app.clipboard(), 5), "%s\t%s" % (name_, value),
                      "%s, Copy row: the focused row" % keys[0])
            focus_ring(app, table, "details table", theme, "Up")
            # The tree's row, then the process list's.
            app.click(app.tree_cell("Memory"))
            focus_ring(app, app.tree(), "tree", theme, "Up")
            kwin.select(app, "Tools")
            procs = wait_for(lambda: process_list(app), 5, what="the process list")
            if procs is not None:
                # The list moves as loads change and processes come and go,
                # and a row's load and memory change its pixels: shown by
                # pid and narrowed to a sleeping process of our own, whose
                # row stays first and as it was between the screenshots.
                app.click(Atspi.Table.get_column_header(procs, 0))
                sleeper = subprocess.Popen(["/bin/sleep", "10000"])
                try:
                    kwin.filter_processes(app, str(sleeper.pid))
                    first = wait_for(lambda: kwin.name(cell(procs, 0, 0)) == str(sleeper.pid) or None, 10,
                                     what="the sleeping process's row first")
                    check(first is not None, "process list: the sleeping process's row comes first")
                    app.click(cell(procs, 0, 0))
                    focus_ring(app, procs, "process list", theme, "Home")
                finally:
                    sleeper.kill()
                    sleeper.wait()
            app.close(keys=("ctrl+q",))


# ---- right to left: section rows of one height ---------------------------------

def rtl_rows():
    for lang in ("ar", "he", "en"):
        with kwin.start(settings={"language": lang, "theme": "light", "window_x": 0, "window_y": 0}) as app:
            time.sleep(0.5)
            table = kwin.details_table(app)
            heights = {}
            for r in range(Atspi.Table.get_n_rows(table)):
                c = cell(table, r, 0)
                # Section rows are the top level of the table: they have no parent row.
                parent = [rel for rel in c.get_relation_set()
                          if rel.get_relation_type() == Atspi.RelationType.NODE_CHILD_OF]
                if parent and kwin.role(parent[0].get_target(0)) != "tree table":
                    continue
                heights[kwin.name(c)] = kwin.extents(c)[3]
            kwin.save_shot(app, "rows-%s.png" % lang)
            check(len(heights) >= 3, "%s: the first node has its sections (%r)" % (lang, heights))
            equal(len(set(heights.values())), 1, "%s: every section row has one height (%r)" % (lang, heights))
            app.close(keys=("ctrl+q",))


SECTIONS = [small_screen, position, contrast, language_switch, keyboard, rtl_rows]

for section in SECTIONS:
    if len(sys.argv) < 2 or section.__name__ in sys.argv[1:]:
        section()
kwin.finish()
