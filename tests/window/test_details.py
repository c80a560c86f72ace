"""The details pane as a user meets it: the table of every top-level node and
of a sample of children against the report of the same machine, the locked
"Memory modules" row, the process list of Tools, the context menu and its copy
entries, Ctrl+C and Ctrl+Shift+C into CLIPBOARD (never PRIMARY), a double
press on a locked row, the USB cards during a search, the locked preview of a
Snap without hardware-observe, and the pane in the light and dark palettes."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unicodedata

import kwin
from kwin import Atspi, check, equal

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if not kwin.can_fake_machine():
    print("skipped: needs root and unshare for the machines of the test")
    raise SystemExit(77)

LOCK = "\U0001F512  Click to read with administrator rights"
NAME_WIDTH = 30
ENGLISH = {"language": "en", "theme": "light", "show_sources": True}


# ---- the table as the report would print it -----------------------------------

def width(s):
    w = 0
    for ch in s:
        if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            continue
        w += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return w


def one_line(s):
    return s.replace("\n", " ").replace("\t", " ")


def as_report_lines(rows, depth):
    """Table rows (is_section, name, value, source) written the report's way."""
    indent = "  " * depth
    out = []
    for section, name_, value, note in rows:
        if section:
            out.append(indent + "  " + one_line(name_))
            continue
        name_ = one_line(name_)
        line = indent + "    " + name_ + " " * max(0, NAME_WIDTH - width(name_)) + "  "
        # The report leaves a locked value empty; the table offers unlocking.
        line += ("" if value == LOCK else value).replace("\n", "\n" + indent + " " * 36)
        if note:
            line += "   (" + one_line(note) + ")"
        out.extend(line.split("\n"))
    return out


def report_block(report, title, depth):
    """The section and item lines of one node of the report (not its
    children), found by its title at its depth; None when absent."""
    indent = "  " * depth
    lines = report.splitlines()
    head = re.compile("^" + re.escape(indent + "=== " + one_line(title)) + r"(  \[.*\])? ===$")
    for i, line in enumerate(lines):
        if head.match(line):
            block = []
            for l in lines[i + 1:]:
                if l == "" or l.lstrip().startswith("=== "):
                    break
                block.append(l)
            return block
    return None


def details(app):
    """The details table (the tree table that is not the hardware tree)."""
    tables = app.find_all("tree table")
    return tables[1] if len(tables) > 1 else None


def detail_rows(app):
    """The details table's rows as (is_section, name, value, source)."""
    table = details(app)
    rows = []
    ncols = Atspi.Table.get_n_columns(table)
    for r in range(Atspi.Table.get_n_rows(table)):
        cells = [Atspi.Table.get_accessible_at(table, r, c) for c in range(ncols)]
        texts = [kwin.name(c) for c in cells] + [""] * (3 - ncols)
        rows.append((app._depth(cells[0]) == 0, texts[0], texts[1], texts[2]))
    return rows


def detail_cell(app, name_, col=0, section=False):
    """A cell of the first item row (or section row) of that name."""
    table = details(app)
    for r in range(Atspi.Table.get_n_rows(table)):
        c = Atspi.Table.get_accessible_at(table, r, 0)
        if kwin.name(c) == name_ and (app._depth(c) == 0) == section:
            return Atspi.Table.get_accessible_at(table, r, col)
    return None


def headers(app):
    return [kwin.name(c) for c in kwin.children(details(app)) if kwin.role(c) == "table column header"]


showing = kwin.showing


select = kwin.select


def note_of(line):
    m = re.search(r"   \((.*)\)$", line)
    return m.group(1) if m else None


# Rows that show what the kernel counts at this very moment (requests a disk
# has in flight): two reads a moment apart may differ even when the reports
# around them agree.
GAUGES = ("Requests in flight",)

# The usage rows of a mounted file system: other programs write and delete
# files all the time, so the space in use can go up and back down between the
# reports. The shown numbers need only be near a report's.
USAGE = ("Used", "Available", "Inodes")
NUMBER = re.compile(r"\d[\d,]*(?:\.\d+)?")


def near(g, x, share=0.01):
    a = [float(n.replace(",", "")) for n in NUMBER.findall(g)]
    b = [float(n.replace(",", "")) for n in NUMBER.findall(x)]
    return NUMBER.sub("#", g) == NUMBER.sub("#", x) and len(a) == len(b) and \
        all(abs(u - v) <= share * max(u, v) + 0.1 for u, v in zip(a, b))


def compare_with_report(app, title, depth, before, after):
    """The shown table of the selected node against the reports taken before
    and after the window's collection; a row whose value changed between
    those (a clock, a load) only needs its name and source to match."""
    got = as_report_lines(detail_rows(app), depth)
    a, b = report_block(before, title, depth), report_block(after, title, depth)
    if not check(a is not None and b is not None and len(a) == len(b), "report blocks of %r" % title):
        return
    bad = []
    if len(got) != len(a):
        bad.append("%d table lines, %d report lines" % (len(got), len(a)))
    cut = len("  " * depth) + 4 + NAME_WIDTH
    for g, x, y in zip(got, a, b):
        if g in (x, y):
            continue
        if (x != y or g[:cut].strip() in GAUGES) and g[:cut] == x[:cut] and note_of(g) == note_of(x):
            continue
        if g[:cut].strip() in USAGE and g[:cut] == x[:cut] and (near(g[cut:], x[cut:]) or near(g[cut:], y[cut:])):
            continue
        bad.append("table %r\n      report %r" % (g, x))
    check(not bad, "table of %r equals the report (%d lines)%s" % (title, len(got), "".join(
        "\n    " + m for m in bad[:8])))


# ---- clipboard and menus --------------------------------------------------------

def primary():
    return kwin.run("xclip", "-o", "-selection", "primary", check_rc=False)


def set_selection(which, text):
    # xclip stays in the background serving the selection until it is taken.
    p = subprocess.Popen(["xclip", "-selection", which, "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(text.encode())


popup_menu = kwin.popup_menu


def right_click_menu(app, cell):
    """Right-clicks a cell; the menu and its entries ("-" a separator)."""
    app.click(cell, button=3)
    menu = kwin.wait_for(lambda: popup_menu(app), 5, what="the context menu")
    if menu is None:
        return None, []
    return menu, [("-" if kwin.role(i) == "separator" else kwin.name(i)) for i in kwin.children(menu)]


def choose(menu, label):
    item = next((i for i in kwin.children(menu) if kwin.name(i) == label), None)
    if check(item is not None, "menu entry %r" % label):
        Atspi.Action.do_action(item, 0)
        time.sleep(0.5)


def report_branch(report, title):
    """The report's block of a top-level node with its whole subtree."""
    lines = report.split("\n")
    start = next(i for i, l in enumerate(lines) if re.match("^=== " + re.escape(title) + r"(  \[.*\])? ===$", l))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("=== ")), len(lines))
    while end > start and lines[end - 1] == "":
        end -= 1
    return lines[start:end]


# ---- the machines of the test ----------------------------------------------------

def usb_machine():
    """The harness's small machine (disk vda, interface eth0) with the USB
    devices of the xHCI fixture."""
    sys_dir = kwin.make_machine(tempfile.mkdtemp(dir=kwin.WORK))
    shutil.copytree(os.path.join(SOURCE, "tests/fixtures/usb/xhci/sys/bus"), os.path.join(sys_dir, "bus"),
                    symlinks=True, dirs_exist_ok=True)
    return sys_dir


def close_dialogs(app):
    """Closes the Snap notice the program opens by itself after start-up."""
    def dialog():
        return next((d for d in kwin.children(app.accessible()) if kwin.role(d) == "dialog" and showing(d)), None)
    if kwin.wait_for(dialog, 5, what="the Snap notice"):
        kwin.run("xdotool", "key", "Escape")
        kwin.wait_for(lambda: dialog() is None, 5, what="the notice to close")
    check(dialog() is None, "the Snap notice is closed")


def search(app, text, gone=None):
    """Types text into the search entry; waits until the details table shows
    the rows found (and what gone() finds has left the screen)."""
    app.click(app.search_entry())
    app.type(text)
    kwin.wait_for(lambda: showing(details(app)) and not (gone and showing(gone())), 5,
                  what="the search for %r" % text)


# ==== the real machine: every top-level node and a sample of children ==========

# Root reads the SMBIOS table itself; a table it cannot read makes the
# memory modules a locked row, as for any user.
# The counters of /proc are read by the window at start and by each report;
# a copy taken now lies over them for both, so the values can be equal.
frozen = tempfile.mkdtemp(dir=kwin.WORK)
FROZEN = []
for live in ("/proc/meminfo", "/proc/loadavg", "/proc/uptime", "/proc/stat", "/proc/cpuinfo"):
    copy = os.path.join(frozen, os.path.basename(live))
    with open(live) as src, open(copy, "w") as dst:
        dst.write(src.read())
    FROZEN.append((copy, live))
if os.path.isdir("/sys/firmware/dmi"):
    FROZEN.append((tempfile.mkdtemp(dir=kwin.WORK), "/sys/firmware/dmi"))
before = kwin.report(binds=FROZEN)
with kwin.start(settings=ENGLISH, binds=FROZEN) as app:
    # The window collects once at start; a value that moved between the
    # reports taken before and after that is a clock or a load.
    after = kwin.report(binds=FROZEN)
    tops = kwin.report_top_titles(after)
    check(len(tops) >= 8, "the report has its top-level nodes (%d)" % len(tops))
    equal(headers(app), ["Property", "Value", "Source"], "columns with the sources shown")
    for title in tops:
        if title == "System" or title.startswith("System"):
            # Long values wrap at what the pane shows: the Source column
            # stays in sight beside them, not behind the scroll bar.
            select(app, title)
            view = details(app).get_extents(kwin.Atspi.CoordType.SCREEN)
            src = next(c for c in kwin.children(details(app)) if kwin.role(c) == "table column header"
                       and kwin.name(c) == "Source")
            e = src.get_extents(kwin.Atspi.CoordType.SCREEN)
            check(view.x <= e.x and e.x + e.width <= view.x + view.width + 2,
                  "the Source column lies inside the shown pane (%d..%d of %d..%d)"
                  % (e.x, e.x + e.width, view.x, view.x + view.width))
            break
    for title in tops:
        if select(app, title):
            compare_with_report(app, title, 0, before, after)

    # A sample of children: the first child of every node that has some,
    # reached from the node with the keyboard.
    sampled = 0
    for title in tops:
        app.activate_item("View", "Collapse all")
        if not select(app, title):
            continue
        app.key("plus")
        rows = app.tree_rows()
        at = next(i for i, (d, t) in enumerate(rows) if d == 0 and t.split("\n")[0] == title)
        if at + 1 >= len(rows) or rows[at + 1][0] != 1:
            continue
        app.key("Down")
        child = (app.selected_row() or "").split("\n")[0]
        if not check(child == rows[at + 1][1].split("\n")[0], "first child of %r selected" % title):
            continue
        sampled += 1
        compare_with_report(app, child, 1, before, after)
    check(sampled >= 3, "children sampled: %d" % sampled)
    app.activate_item("View", "Collapse all")

    # Memory: the modules only the SMBIOS table knows are a locked row here,
    # the machine has no readable DMI table.
    select(app, "Memory")
    locked = detail_cell(app, "Memory modules", 1)
    check(detail_cell(app, "Memory modules", section=True) is not None, "in its section \"Memory modules\"")
    if check(locked is not None, "Memory shows the row \"Memory modules\""):
        equal(kwin.name(locked), LOCK, "the locked row offers unlocking")
    kwin.save_shot(app, "details-memory-light.png")

    # Tools: the process list instead of the table.
    select(app, "Tools")
    procs = app.find("table", "Processes")
    check(showing(procs), "Tools shows the process list")
    check(not showing(details(app)), "Tools hides the details table")
    select(app, "Processor")
    check(showing(details(app)) and not showing(app.find("table", "Processes")),
          "the next node brings the table back and hides the process list")

    # Storage: disk cards above the table.
    if "Storage" in tops:
        select(app, "Storage")
        check(showing(app.find("drawing area", "Storage")), "Storage shows the disk cards")
        check(showing(details(app)) == bool(detail_rows(app)), "and its table below them when it has rows")
        app.key("plus", "Down")
        disk = (app.selected_row() or "").split("\n")[0]
        check(showing(app.find("drawing area", "Storage")), "the disk %r shows its card" % disk)
        check(showing(details(app)) and len(detail_rows(app)) > 0, "and its table below it")
        kwin.save_shot(app, "details-storage-light.png")
        app.activate_item("View", "Collapse all")

    # ---- the context menu
    select(app, "Processor")
    table = details(app)
    section = Atspi.Table.get_accessible_at(table, 0, 0)
    sec_name = kwin.name(section)
    menu, items = right_click_menu(app, section)
    equal(items, ["Copy row", "-", "Copy this branch"],
          "a section row offers its name, then the branch")
    if menu is not None:
        choose(menu, "Copy row")
        equal(app.clipboard(), sec_name, "\"Copy row\" of a row without value copies the name alone")
        equal(app.status(), "Row copied to clipboard", "status after a copy from the menu")

    rows = detail_rows(app)
    with_note = next((r for r in rows if not r[0] and r[2] and r[3]), None)
    if check(with_note is not None, "a row with value and source"):
        cell = detail_cell(app, with_note[1])
        menu, items = right_click_menu(app, cell)
        equal(items, ["Copy value", "Copy row", "Copy source", "-", "Copy this branch"],
              "a row with value and source offers every entry")
        if menu is not None:
            choose(menu, "Copy source")
            equal(app.clipboard(), with_note[3], "\"Copy source\" copies the source")
        menu, items = right_click_menu(app, cell)
        if menu is not None:
            choose(menu, "Copy row")
            equal(app.clipboard(), with_note[1] + "\t" + with_note[2], "\"Copy row\" copies name, tab, value")
    without_note = next((r for r in rows if not r[0] and r[2] and not r[3]), None)
    if without_note is not None:
        menu, items = right_click_menu(app, detail_cell(app, without_note[1]))
        equal(items, ["Copy value", "Copy row", "-", "Copy this branch"], "a row without source")
        if menu is not None:
            choose(menu, "Copy value")
            equal(app.clipboard(), without_note[2], "\"Copy value\" copies the value")

    # ---- Ctrl+C: name, tab, value into CLIPBOARD; PRIMARY untouched
    set_selection("primary", "primary before")
    set_selection("clipboard", "clipboard before")
    item = next(r for r in rows if not r[0] and r[2])
    app.click(detail_cell(app, item[1]))
    app.key("ctrl+c")
    equal(app.clipboard(), item[1] + "\t" + item[2], "Ctrl+C in the table copies name, tab, value")
    equal(primary(), "primary before", "Ctrl+C leaves the primary selection alone")
    equal(app.status(), "Row copied to clipboard", "status after Ctrl+C")

    # Ctrl+C on a row without value: the name alone.
    app.click(detail_cell(app, sec_name, section=True))
    app.key("ctrl+c")
    equal(app.clipboard(), sec_name, "Ctrl+C on a section row copies its name alone")

    # A double click copies the value.
    set_selection("clipboard", "clipboard before")
    app.click(detail_cell(app, item[1]), repeat=2)
    equal(app.clipboard(), item[2], "a double click copies the value")

    # ---- Ctrl+Shift+C: the report's text of the selected branch
    for title in ("PCI devices", "Processor"):
        if title not in tops:
            continue
        select(app, title)
        set_selection("primary", "primary before")
        app.key("ctrl+shift+c")
        got = app.clipboard()
        equal(app.status(), "Branch copied to clipboard", "status after Ctrl+Shift+C")
        equal(primary(), "primary before", "Ctrl+Shift+C leaves the primary selection alone")
        want = kwin.report(binds=FROZEN)
        g, w = got.split("\n"), want.split("\n")
        equal(g[0], w[0], "branch text starts with the report's title line")
        equal(re.sub(r"\d", "0", g[1]), re.sub(r"\d", "0", w[1]), "and its date line")
        equal(g[2], w[2], "and its rule")
        body = g[3:]
        while body and body[0] == "":
            body = body[1:]
        while body and body[-1] == "":
            body = body[:-1]
        branch = report_branch(want, title)
        if body != branch and title == "Processor":
            # Clock rates move; compare the row names and sources only.
            strip = lambda ls: [re.sub(r"\d+(\.\d+)?", "0", l) for l in ls]  # noqa: E731
            body, branch = strip(body), strip(branch)
        equal(body == branch, True, "Ctrl+Shift+C copies the report's text of %r (%d lines, report %d)"
              % (title, len(body), len(branch)))

    # Beside all rows only the branch is offered; every menu is gone once done.
    select(app, tops[0])
    table = details(app)
    last = Atspi.Table.get_accessible_at(table, Atspi.Table.get_n_rows(table) - 1, 0)
    e, t = last.get_extents(Atspi.CoordType.SCREEN), table.get_extents(Atspi.CoordType.SCREEN)
    if check(t.y + t.height - (e.y + e.height) > 40, "room below the rows of %r" % tops[0]):
        kwin.run("xdotool", "mousemove", "--sync", str(e.x + 20), str(e.y + e.height + 25), "click", "3")
        menu = kwin.wait_for(lambda: popup_menu(app), 5, what="the context menu")
        equal([("-" if kwin.role(i) == "separator" else kwin.name(i)) for i in kwin.children(menu or table)][:2],
              ["-", "Copy this branch"], "a right click beside all rows offers the branch only")
        app.key("Escape")
    # A menu left hidden keeps its X window; a freed one takes it along.
    x_windows = lambda: len(kwin.run("xwininfo", "-root", "-children").splitlines())  # noqa: E731
    cell = detail_cell(app, detail_rows(app)[1][1])
    counts = []
    for _ in range(4):
        menu, _items = right_click_menu(app, cell)
        app.key("Escape")
        kwin.wait_for(lambda: popup_menu(app) is None, 5, what="the menu to close")
        time.sleep(0.3)
        counts.append(x_windows())
    equal(counts[1:], [counts[0]] * 3, "every context menu is freed once done (X windows after each)")

# ==== dark palette and a custom colour written without "#" ======================

dark = dict(ENGLISH, theme="dark", accent_dark="E01B24", text_dark="F6F5F4")
with kwin.start(settings=dark) as app:
    select(app, "Memory")
    table = details(app)
    section = Atspi.Table.get_accessible_at(table, 0, 0)
    ext = section.get_extents(Atspi.CoordType.SCREEN)
    path = kwin.save_shot(app, "details-memory-dark.png")
    # The section row's background: accent over panel (#212126) at 0.22.
    px = kwin.run("convert", path, "-crop", "1x1+%d+%d" % (ext.x + ext.width - 8, ext.y + ext.height // 2),
                  "txt:-")
    m = re.search(r"#([0-9A-F]{6})", px)
    want = tuple(round(int(a, 16) * 0.22 + int(b, 16) * 0.78) for a, b in
                 (("E0", "21"), ("1B", "21"), ("24", "26")))
    got = tuple(int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4)) if m else None
    check(got is not None and all(abs(g - w) <= 2 for g, w in zip(got, want)),
          "section row drawn in the custom accent given without '#' (%r, want %r)" % (got, want))
    if "Storage" in tops:
        select(app, "Storage")
        app.key("plus", "Down")
        kwin.save_shot(app, "details-storage-dark.png")

# ==== a double press on a locked row starts one privileged collection ==========

fake = tempfile.mkdtemp(dir=kwin.WORK)
log = os.path.join(fake, "runs")
pkexec = os.path.join(fake, "pkexec")
with open(pkexec, "w") as f:
    # The prompt takes a while; then the user gives up (126: not authorised).
    f.write("#!/bin/sh\necho \"$*\" >> '%s'\nsleep 2\nexit 126\n" % log)
os.chmod(pkexec, 0o755)

def runs():
    return kwin.lines_of(log)


# The program starts its runners by absolute path only: the stand-in lies
# over /usr/bin/pkexec in a mount namespace of the program's own.
with kwin.start(settings=ENGLISH, binds=[(pkexec, "/usr/bin/pkexec")]) as app:
    select(app, "Memory")
    # The search brings the row into view: only its section stays.
    search(app, "memory modules")
    kwin.save_shot(app, "details-locked-row-light.png")
    set_selection("clipboard", "clipboard before")
    app.click(detail_cell(app, "Memory modules", 1), repeat=2)
    kwin.wait_for(lambda: app.status().startswith("Cancelled"), 10, what="the end of the collection")
    time.sleep(1)
    equal(len(runs()), 1, "a double press on a locked row asks once (%r)" % runs())
    equal(app.clipboard(), "clipboard before", "and copies nothing")
    # A single press later asks again.
    time.sleep(1)
    app.click(detail_cell(app, "Memory modules", 1))
    kwin.wait_for(lambda: len(runs()) == 2, 10, what="a second run")
    equal(len(runs()), 2, "a later single press asks again")

# ==== USB cards, and a search hides them ========================================

usb_sys = usb_machine()
with kwin.start(settings=dict(ENGLISH, show_sources=False), sys_dir=usb_sys) as app:
    equal(headers(app), ["Property", "Value"], "columns without the sources")
    usb_title = next((t for t in app.top_titles() if t.startswith("USB")), None)
    if check(usb_title is not None, "the USB node of the machine"):
        select(app, usb_title)
        area = app.find("drawing area", usb_title)
        check(showing(area), "the USB node shows its controller cards")
        check(not showing(details(app)), "instead of the table")
        kwin.save_shot(app, "details-usb-light.png")
        search(app, "vda", lambda: app.find("drawing area", usb_title))
        check(not showing(app.find("drawing area", usb_title)), "a search for \"vda\" hides the USB cards")
        check(showing(details(app)), "and shows the node's table")
        app.key("Escape")
    # The network graphs stand alone; during a search the rows it found
    # come below them.
    if select(app, "Network"):
        check(not showing(details(app)), "Network shows its graphs without the table")
        search(app, "eth0")
        check(showing(details(app)), "a search brings the found rows below the graphs")

# ==== right to left: the columns run from the right edge ===========================

with kwin.start(settings=dict(ENGLISH, language="ar")) as app:
    # The first node's long note wraps inside the pane; every column,
    # the values' and the sources' too, lies in sight.
    time.sleep(1.0)
    view = details(app).get_extents(kwin.Atspi.CoordType.SCREEN)
    cols = [c for c in kwin.children(details(app)) if kwin.role(c) == "table column header"]
    check(len(cols) == 3, "three columns with the sources shown in Arabic (%d)" % len(cols))
    for c in cols:
        e = c.get_extents(kwin.Atspi.CoordType.SCREEN)
        check(view.x - 2 <= e.x and e.x + e.width <= view.x + view.width + 2,
              "Arabic: the column %r lies inside the shown pane (%d..%d of %d..%d)"
              % (kwin.name(c), e.x, e.x + e.width, view.x, view.x + view.width))
    kwin.save_shot(app, "details-system-ar-light.png")

# ==== a Snap without hardware-observe: the locked previews =========================

snap_sys = kwin.diskless_machine()
for theme in ("light", "dark"):
    # The notice opens by itself and holds the focus until it is closed.
    with kwin.start(settings=dict(ENGLISH, theme=theme), sys_dir=snap_sys, env={"SNAP_NAME": "kestrova"},
                    ready=False) as app:
        app.frame()
        close_dialogs(app)
        app.wait_ready()
        hint = "This is how this view would look once the permission is granted."
        for title in ("Storage", "Sensors"):
            if title not in app.top_titles():
                continue
            select(app, title)
            check(showing(app.find("label", hint)), "%s in the Snap shows the locked preview (%s)" % (title, theme))
            check(showing(app.find("push button", "Unlock this view …")), "with its unlock button")
            check(not showing(details(app)), "instead of the table")
            kwin.save_shot(app, "details-locked-%s-%s.png" % (title.lower(), theme))
        if theme == "light":
            select(app, "Storage")
            search(app, "e", lambda: app.find("label", hint))
            check(not showing(app.find("label", hint)), "a search hides the locked preview")
            check(showing(details(app)), "and shows the table")

kwin.finish()
