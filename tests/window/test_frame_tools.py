"""The tools node's terminal row, the tree icons of every row and on a
scaled screen.

A fake terminal on PATH writes one line per start (its folder), so the test
counts starts per user action: a click, a double click, Enter."""
import os
import shutil
import stat
import tempfile
import time

import kwin
from kwin import check, equal

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Atspi, GdkPixbuf  # noqa: E402

ENGLISH = {"language": "en", "theme": "light", "start_view": "tools"}
bin_dir = tempfile.mkdtemp(dir=kwin.WORK)
log = os.path.join(kwin.WORK, "terminal.log")
for prog in ("my-term", "xterm"):
    path = os.path.join(bin_dir, prog)
    with open(path, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s %%s\\n" "%s" "$PWD" >> "$TERM_LOG"\n' % prog)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
empty_dir = tempfile.mkdtemp(dir=kwin.WORK)


def starts():
    return kwin.lines_of(log)


def wait_starts(n):
    kwin.wait_for(lambda: len(starts()) >= n, 10)
    time.sleep(0.5)  # a second, unwanted start would show by now
    return starts()


def terminal_cell(app):
    """The Terminal row's cell, after a click on Tools and "plus" to open it."""
    app.click(app.tree_cell("Tools"))
    app.key("plus")
    return kwin.wait_for(lambda: app.tree_cell("Terminal"), 5)


# ---- $TERMINAL on PATH: one start per click, double click and Enter ---------
with kwin.start(settings=ENGLISH, env={"PATH": bin_dir, "TERMINAL": "my-term", "TERM_LOG": log}) as app:
    home = app.home
    cell = terminal_cell(app)
    app.click(cell)
    got = wait_starts(1)
    equal(got, ["my-term " + home], "a click starts $TERMINAL once, in the home folder")
    check((app.selected_row() or "").startswith("Terminal"), "the click also selects the row")
    app.click(cell, repeat=2)
    equal(len(wait_starts(2)), 2, "a double click starts one more terminal, not three")
    app.key("Return")
    equal(len(wait_starts(3)), 3, "Enter on the row starts one more")
    equal(app.status(), "Terminal started: my-term", "status after a start on the selected row")
    app.close()

# ---- $TERMINAL as an absolute path, not installed, or relative --------------
# An absolute path starts that program itself, also when its folder is not on
# PATH; a name not on PATH and a relative path fall back to the candidates.
other_dir = tempfile.mkdtemp(dir=kwin.WORK)
elsewhere = os.path.join(other_dir, "my-term")
shutil.copy(os.path.join(bin_dir, "my-term"), elsewhere)
for value, want in [(elsewhere, "my-term"), (os.path.join(bin_dir, "my-term") + " --geometry 80x24", "xterm"),
                    ("not-installed-term", "xterm"), ("./my-term", "xterm"), (other_dir, "xterm")]:
    os.path.exists(log) and os.remove(log)
    with kwin.start(settings=ENGLISH, env={"PATH": bin_dir, "TERMINAL": value, "TERM_LOG": log}) as app:
        app.click(terminal_cell(app))
        got = wait_starts(1)
        equal([g.split()[0] for g in got], [want], "TERMINAL=%s: %s starts" % (value, want))
        if want == "my-term":
            # The click's selection writes the status line after the start;
            # Enter on the selected row starts one more and says so.
            app.key("Return")
            wait_starts(2)
            equal(app.status(), "Terminal started: " + elsewhere, "status after starting TERMINAL by its path")
        app.close()

# ---- no terminal at all: one message box, closed by the user -----------------
with kwin.start(settings=ENGLISH, env={"PATH": empty_dir, "TERMINAL": None, "TERM_LOG": log}) as app:
    terminal_cell(app)
    app.key("Down")
    check((app.selected_row() or "").startswith("Terminal"), "Down selects the Terminal row")
    before = app.status()
    app.key("Return")
    dlg = kwin.wait_for(lambda: kwin.find(app.accessible(), pred=lambda a: kwin.role(a) in ("alert", "dialog")), 5)
    check(dlg is not None, "a message box when no terminal is found")
    if dlg is not None:
        texts = [kwin.name(a) for a in kwin.find_all(dlg, "label")]
        check("No terminal program was found." in texts, "its text (%r)" % texts)
        app.key("Return")
        check(kwin.wait_for(lambda: not kwin.find(app.accessible(), pred=lambda a: kwin.role(a) in
                                                  ("alert", "dialog") and kwin.has_state(a, Atspi.StateType.SHOWING)),
                            5) is not None, "the message box closes")
    equal(app.status(), before, "the status line stays as it was")
    app.close()


# ---- tree icons on a scale-2 screen: drawn at 20 logical pixels -------------
def chip_width(app, shot, scale):
    """Width in device pixels of the gold pins of the processor chip icon,
    looked for left of the Processor row's label."""
    ext = app.tree_cell("Processor").get_extents(Atspi.CoordType.SCREEN)  # logical pixels
    pix = GdkPixbuf.Pixbuf.new_from_file(shot)
    px, stride, n = pix.get_pixels(), pix.get_rowstride(), pix.get_n_channels()
    xs = []
    for y in range(ext.y * scale, (ext.y + ext.height) * scale):
        for x in range(0, ext.x * scale):
            o = y * stride + x * n
            r, g, b = px[o], px[o + 1], px[o + 2]
            # Gold (241, 184, 66), also where the edges blend with the row.
            if r > 200 and r - g > 15 and g - b > 40:
                xs.append(x)
    return (max(xs) - min(xs) + 1) if xs else 0


def rows_without_icon(app, shot):
    """Titles of the shown rows without children whose icon place, from the
    tree's left edge to the label, holds no drawn pixel (rows with children
    have their expander arrow there, so only rows without are looked at)."""
    tree = app.tree()
    view = tree.get_extents(Atspi.CoordType.SCREEN)
    pix = GdkPixbuf.Pixbuf.new_from_file(shot)
    px, stride, n = pix.get_pixels(), pix.get_rowstride(), pix.get_n_channels()
    rows = app.tree_rows(tree)
    ncols = Atspi.Table.get_n_columns(tree)
    bare = []
    for r, (depth, text) in enumerate(rows):
        if r + 1 < len(rows) and rows[r + 1][0] > depth:
            continue
        label = Atspi.Table.get_accessible_at(tree, r, ncols - 1).get_extents(Atspi.CoordType.SCREEN)
        if label.y < view.y or label.y + label.height > view.y + view.height:
            continue  # scrolled out of view
        inked = 0
        for y in range(label.y, label.y + label.height):
            for x in range(view.x, label.x):
                o = y * stride + x * n
                if max(255 - px[o], 255 - px[o + 1], 255 - px[o + 2]) > 60:
                    inked += 1
        if inked < 10:
            bare.append(text.split("\n")[0])
    return rows, bare


# ---- every row has its icon once the tree is opened -------------------------
# (The rows below the top level are drawn after the first frame.)
with kwin.start(settings={"language": "en", "theme": "light", "window_x": 0, "window_y": 0,
                          "window_height": 1050}) as app:
    app.activate_item("View", "Expand all")
    kwin.wait_for(lambda: any(d > 0 for d, _ in app.tree_rows()), 5, what="the opened tree")
    rows, bare = rows_without_icon(app, kwin.save_shot(app, "tree-expanded.png"))
    check(sum(1 for d, _ in rows if d > 0) >= 3, "the opened tree shows rows below the top level")
    equal(bare, [], "rows shown without their icon")
    app.close()

widths = {}
for scale in (1, 2):
    with kwin.start(settings={"language": "en", "theme": "light", "window_x": 0, "window_y": 0},
                    env={"GDK_SCALE": str(scale)}) as app:
        widths[scale] = chip_width(app, kwin.save_shot(app, "tree-scale%d.png" % scale), scale)
        app.close()
check(15 <= widths[1] <= 20, "chip icon at scale 1 is about 17 pixels wide (%d)" % widths[1])
check(abs(widths[2] - 2 * widths[1]) <= 3, "chip icon at scale 2 is twice as wide, not four times (%d vs %d)" %
      (widths[2], widths[1]))

kwin.finish()
