"""The disk and USB cards as a user meets them: the disk pane's height on this
machine and on the harness's small machine against the card sizes of the
disks lsblk and the mount table list, the disk rates read once a second per
shown disk and not at all after the node is left (strace on the running
program), a write rate drawn while dd writes, and the USB pane of a recorded
USB tree (umockdev) with one card whose rows, depths, tree lines and class
chips are read back from the screen; light and dark."""
import os
import shutil
import subprocess
import tempfile
import time

import kwin
from kwin import check, equal

RECORDING = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                         "..", "shared", "data", "usb", "usbkbd.umockdev")
LIGHT = {"language": "en", "theme": "light"}
DARK = {"language": "en", "theme": "dark"}
PALETTES = {"light": {"panel": "#FFFFFF", "text": "#2E3436"}, "dark": {"panel": "#212126", "text": "#F2F2F5"}}


showing = kwin.showing


select = kwin.select


def rgb(hexs):
    return tuple(int(hexs[i:i + 2], 16) for i in (1, 3, 5))


def over(fg, alpha, bg):
    f = rgb(fg)
    return tuple(f[i] * alpha + bg[i] * (1 - alpha) for i in range(3))


def close(p, q, tol=4):
    return all(abs(p[i] - q[i]) <= tol for i in range(3))


def card_runs(png, ext, panel):
    """(top, height) of each card drawn in an area: runs of the panel colour
    down pixel column 19, inside the cards' left padding and past their
    corners, between the outline rows above and below (the run that reaches
    the area's end is the area's own background, where it has the panel's
    colour)."""
    col = [row[0] for row in kwin.pixels(png, ext[0] + 19, ext[1], 1, ext[3])]
    runs, start = [], None
    for y, p in enumerate(col):
        if close(p, panel, 3):
            start = y if start is None else start
        elif start is not None:
            if y - start > 20:
                runs.append((start - 1, y - start + 2))
            start = None
    return runs


def check_cards(png, ext, theme, heights, what):
    """The cards stand 10 below the area's top, 12 apart, as tall as wanted."""
    runs = card_runs(png, ext, rgb(PALETTES[theme]["panel"]))
    tops = [10]
    for h in heights[:-1]:
        tops.append(tops[-1] + h + 12)
    ok = len(runs) == len(heights) and all(abs(r[0] - t) <= 1 and abs(r[1] - h) <= 1
                                           for r, t, h in zip(runs, tops, heights))
    return check(ok, "%s (%s): cards at (top, height) %r, want %r" % (what, theme, runs, list(zip(tops, heights))))


# ---- the disks the cards should show --------------------------------------------

def card_height(partitions):
    return 110 + 17 * ((partitions + 1) // 2) + (6 if partitions else 0) + 20


def expected_cards(sys_block="/sys/block"):
    """Partition bars per disk card of the node "storage", in name order: the
    disks lsblk lists (loop devices and empty devices have no card), each
    with its partitions, or one bar when the whole disk is mounted."""
    out = subprocess.run(["lsblk", "-b", "-n", "-r", "-o", "NAME,TYPE,SIZE,PKNAME"], capture_output=True,
                         text=True).stdout
    disks, parts = {}, {}
    for line in out.splitlines():
        f = line.split(" ")
        name_, typ, size = f[0], f[1], int(f[2] or 0)
        parent = f[3] if len(f) > 3 else ""
        if typ == "part":
            parts[parent] = parts.get(parent, 0) + 1
        elif typ != "loop" and size > 0 and "/" not in name_:
            disks[name_] = True
    mounted = set()
    with open("/proc/self/mounts") as f:
        for line in f:
            src = line.split(" ")[0]
            if src.startswith("/dev/"):
                mounted.add(src[5:])
    return [parts.get(d) or (1 if d in mounted else 0) for d in sorted(disks)]


def reads_of_stat(pid, ticks):
    """The /sys/block/*/stat files the program opens while its monitor bar
    ticks `ticks` times (it reads /proc/stat once a tick), and the ticks
    seen: a busy machine runs the ticks late, the count holds."""
    log = os.path.join(kwin.WORK, "strace-%d-%f.txt" % (pid, time.time()))
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=openat", "-o", log, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def bar_ticks():
        return sum('"/proc/stat"' in l for l in kwin.lines_of(log))
    kwin.wait_for(lambda: bar_ticks() >= ticks, 10, what="%d ticks of the monitor bar" % ticks)
    tracer.terminate()
    tracer.wait(10)
    lines = kwin.lines_of(log)
    return [l for l in lines if "/sys/block/" in l and "/stat\"" in l], sum('"/proc/stat"' in l for l in lines)


# ==== this machine: the disk pane, its reads, and a write rate =======================

for theme, settings in (("light", LIGHT), ("dark", DARK)):
    with kwin.start(settings=settings) as app:
        if not check("Storage" in app.top_titles(), "the Storage node"):
            continue
        select(app, "Storage")
        area = app.find("drawing area", "Storage")
        check(showing(area), "Storage shows the disk cards")
        cards = expected_cards()
        png = kwin.save_shot(app, "cards-storage-%s.png" % theme)
        check_cards(png, kwin.extents(area), theme, [card_height(n) for n in cards],
                    "disk cards of this machine, partition bars %r" % cards)
        if theme == "dark":
            continue

        if shutil.which("strace"):
            # One stat file per shown disk per second while the node is shown:
            # as many as the monitor bar's ticks of one second, give or take
            # the one that strace started or ended in.
            opened, ticks = reads_of_stat(app.pid, 3)
            per_disk = {}
            for l in opened:
                d = l.split("/sys/block/")[1].split("/")[0]
                per_disk[d] = per_disk.get(d, 0) + 1
            check(ticks >= 3 and len(per_disk) == len(cards) and all(abs(n - ticks) <= 1 for n in per_disk.values()),
                  "one read per disk per second while shown: %r in %d ticks" % (per_disk, ticks))
            select(app, "Processor")
            time.sleep(1.2)
            equal(reads_of_stat(app.pid, 3)[0], [], "no stat file read after the node is left")
            select(app, "Storage")

        # A write rate while dd writes 16 MiB a second past the page cache.
        target = tempfile.NamedTemporaryFile(dir="/var/tmp", prefix="kestrova-dd-", delete=False).name
        try:
            for _ in range(5):
                subprocess.run(["/usr/bin/dd", "if=/dev/zero", "of=" + target, "bs=1M", "count=16", "oflag=direct",
                                "conv=notrunc", "status=none"], check=True)
                time.sleep(0.8)
            kwin.save_shot(app, "cards-storage-writing-light.png")
        finally:
            os.unlink(target)

# ==== the harness's small machine: one virtio disk mounted whole ======================

if kwin.can_fake_machine():
    sys_dir = kwin.make_machine(tempfile.mkdtemp(dir=kwin.WORK))
    with kwin.start(settings=LIGHT, sys_dir=sys_dir) as app:
        select(app, "Storage")
        area = app.find("drawing area", "Storage")
        # vda mounted as a whole when / is /dev/vda here, else no bar.
        with open("/proc/self/mounts") as f:
            whole = any(l.split(" ")[0] == "/dev/vda" for l in f)
        check_cards(kwin.save_shot(app, "cards-small-machine-light.png"), kwin.extents(area), "light",
                    [card_height(1 if whole else 0)], "disk card of the small machine")

# ==== the small machine: the rate labels read on their cards, the areas speak ========

contrast = kwin.contrast


def label_contrasts(png, x, y, w, h, panel):
    """The strongest contrast against the card of the green (read, receive)
    and of the blue (write, transmit) rate label in the rectangle, as one
    measures text on a screenshot."""
    best = {"green": 1.0, "blue": 1.0}
    for row in kwin.pixels(png, x, y, w, h):
        for p in row:
            if close(p, panel, 6):
                continue
            kind = "green" if p[1] > p[2] + 8 else "blue" if p[2] > p[0] + 8 else None
            if kind:
                best[kind] = max(best[kind], contrast(p, panel))
    return best


if kwin.can_fake_machine():
    sys_dir = kwin.make_machine(tempfile.mkdtemp(dir=kwin.WORK))
    for theme, settings in (("light", LIGHT), ("dark", DARK)):
        panel = rgb(PALETTES[theme]["panel"])
        with kwin.start(settings=settings, sys_dir=sys_dir) as app:
            select(app, "Storage")
            area = app.find("drawing area", "Storage")
            said = kwin.wait_description(area, lambda d: "/dev/vda" in d and "Read" in d, "the disk card's text")
            check("/dev/vda" in said and "256 GiB" in said and "Read" in said and "Write" in said,
                  "the disk area describes its card (%s): %r" % (theme, said))
            x, y, w, h = kwin.extents(area)
            # The rates end 12 inside the card's right edge, baseline 15 above
            # its foot (card of one partition: 153 high from y 10).
            png = kwin.save_shot(app, "cards-rates-%s.png" % theme)
            got = label_contrasts(png, x + w - 260, y + 10 + 153 - 30, 240, 22, panel)
            check(min(got.values()) >= 4.5, "Read and Write read at 4.5:1 on the disk card (%s): %r" % (theme, got))

            select(app, "Network")
            net = app.find("drawing area", "Network")
            x, y, w, h = kwin.extents(net)
            png = kwin.save_shot(app, "cards-network-%s.png" % theme)
            # RX and TX end 12 inside the card, baseline 20 below its top.
            got = label_contrasts(png, x + w - 300, y + 14, 290, 22, panel)
            check(min(got.values()) >= 4.5, "RX and TX read at 4.5:1 on the network card (%s): %r" % (theme, got))

            if theme == "light":
                # A language switch renames every drawn area, shown or not.
                select(app, "Storage")
                app.activate_item("View", "Language", "Deutsch")
                for key, german in (("Storage", "Datentr\u00e4ger"), ("Network", "Netzwerk"),
                                    ("Sensors", "Sensoren"), ("USB", "USB-Ger\u00e4te")):
                    found = kwin.wait_for(lambda: app.find("drawing area", german), what=german)
                    check(found is not None, "the %s area is named %r after the switch to German" % (key, german))
                area = app.find("drawing area", "Datentr\u00e4ger")
                said = kwin.wait_description(area, lambda d: "Lesen" in d, "the disk card's German text")
                check("Lesen" in said and "Read" not in said, "the disk area speaks German: %r" % said)

# ==== a recorded USB tree: one controller card ===================================

# Rows of the recording in pre-order: port, depth, class colour, hub.
USB_ROWS = [("1-1", 0, "#7E9BB4", True), ("1-1.5", 1, "#7E9BB4", True), ("1-1.5.4", 2, "#7E9BB4", True),
            ("1-1.5.4.2", 3, "#C061CB", False)]


def check_usb_card(png, ext, theme):
    """Chips, stripes and tree lines of the card at the area's screen place:
    card at x 10, its bus rows from y 92, 27 high; line of depth k at pixel
    column 103 + 15 k; chip of depth d centred on 118 + 15 d."""
    x0, y0 = ext[0], ext[1]
    pal = PALETTES[theme]
    panel = rgb(pal["panel"])
    shade = over(pal["text"], 0.055 if theme == "dark" else 0.035, panel)
    line_a = 0.26 if theme == "dark" else 0.20
    rows = kwin.pixels(png, x0, y0, 200, 92 + 27 * 5 + 4)
    for i, (port, depth, colour, hub) in enumerate(USB_ROWS):
        top = 92 + 27 * i
        bg = shade if i % 2 else panel
        chip = rows[top + 13][118 + 15 * depth]
        check(close(chip, over(colour, 0.55 if hub else 0.95, bg)),
              "%s: chip of depth %d in %s (%s)" % (port, depth, colour, theme))
        for k in range(4):
            # Which lines run through this row: the row's own line ends in an
            # elbow, a line of an ancestor that has a later child goes on.
            later = [d for _, d, _, _ in USB_ROWS[i + 1:]]
            goes_on = any(d == k for d in later[:next((j for j, d in enumerate(later) if d < k), len(later))])
            upper, lower = rows[top + 3][103 + 15 * k], rows[top + 24][103 + 15 * k]
            line = over(pal["text"], line_a, bg)
            want_upper = k < depth and goes_on or k == depth
            want_lower = goes_on and k <= depth
            check(close(upper, line if want_upper else bg) and close(lower, line if want_lower else bg),
                  "%s: tree line of depth %d %s (%s)" % (port, k,
                                                       "full" if want_lower else "elbow" if want_upper else "none",
                                                       theme))
    after = 92 + 27 * len(USB_ROWS) + 13
    check(all(close(p, panel, 6) for p in rows[after][100:190]), "no row after the recording's four (%s)" % theme)


if shutil.which("umockdev-run") and os.path.exists(RECORDING):
    for theme, settings in (("light", LIGHT), ("dark", DARK)):
        # umockdev-run starts the program as its child, with the recording
        # laid over /sys.
        app = kwin.start(settings=settings, launcher=[shutil.which("umockdev-run"), "-d", RECORDING, "--"])
        try:
            title = next((t for t in app.top_titles() if t.startswith("USB")), None)
            if check(title is not None, "the USB node of the recording"):
                select(app, title)
                area = app.find("drawing area", title)
                check(showing(area), "the USB node shows its cards")
                png = kwin.save_shot(app, "cards-usb-%s.png" % theme)
                # One card: a bus of four devices, 72 + 26 + 4 × 27 high.
                check_cards(png, kwin.extents(area), theme, [72 + 26 + 4 * 27], "USB card of the recording")
                check_usb_card(png, kwin.extents(area), theme)
                # Screen readers hear each device with its port and the hubs
                # it hangs from, as the tree lines draw it.
                said = kwin.wait_description(area, lambda d: "1-1.5.4.2" in d, "the USB card's text")
                lines = said.split("\n")
                ports = [l.split("  \u00b7  ")[0] for l in lines]
                check([p for p in ports if p.startswith("1-")] == [r[0] for r in USB_ROWS],
                      "the USB area lists the recording's devices in tree order (%s): %r" % (theme, said))
                leaf = next((l for l in lines if l.startswith("1-1.5.4.2")), "")
                check(leaf.count(" \u203a ") == 3, "the keyboard is spoken below its three hubs: %r" % leaf)
        finally:
            app.stop()
            app.check_stderr()
else:
    print("skipped: the USB pane needs umockdev-run and the recording " + RECORDING)

raise SystemExit(kwin.finish())
