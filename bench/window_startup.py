"""Start to first frame: from the exec of the program until its main window
shows on the accessibility bus with a row of its hardware tree showing. The
program answers the bus only from its main loop, so the answer comes once
the first frame is drawn (the map, the layout and the first paint run before
the loop reads the next request). Polled every 2 ms, along the way to the
tree that an untimed start found (searching for it takes a window with
more widgets longer, and that is not its start). Beside it, the same
measure of the plainest GTK 3 window with a tree view (bench/plain_window.c,
whose path comes in KESTROVA_PLAIN_WINDOW), the two started in turns so that
a change of the machine's load falls on both. The program's own figure for
the collection ("Hardware read in N ms") is read from the status line. Run
through bench/window_startup.sh; arguments: [runs]."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import window_bench as wb
from window_bench import kwin
from kwin import Atspi

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 10
PLAIN = os.environ.get("KESTROVA_PLAIN_WINDOW")
TARGET_MS = 300.0
TARGET_RATIO = 2.0


def tree_path(frame):
    """Child indices from the frame down to the first tree table, breadth
    first and without going into menus (the language menu alone has 45
    items, each a round trip); None when there is none."""
    level = [(frame, [])]
    for _ in range(12):
        nxt = []
        for acc, path in level:
            for i, c in enumerate(kwin.children(acc)):
                r = kwin.role(c)
                if r == "tree table":
                    return path + [i]
                if r not in ("menu bar", "menu", "menu item", "label", "text", "push button"):
                    nxt.append((c, path + [i]))
        level = nxt
    return None


def row_showing(frame, path):
    """True when the tree table at `path` below the frame shows a row."""
    try:
        tree = frame
        for i in path:
            tree = tree.get_child_at_index(i)
        if tree is None or kwin.role(tree) != "tree table" or Atspi.Table.get_n_rows(tree) < 1:
            return False
        cell = Atspi.Table.get_accessible_at(tree, 0, Atspi.Table.get_n_columns(tree) - 1)
        return cell is not None and kwin.has_state(cell, Atspi.StateType.SHOWING)
    except Exception:
        return False


def first_frame(proc, t0, path=None, timeout=30.0):
    """(seconds from t0 until the main window shows with a row of the tree
    at `path` showing, or None; the application's accessible; the path).
    Without a path, the tree is searched for, which takes the program with
    the larger window longer: the timed runs follow a path found before."""
    app = None
    end = t0 + timeout
    while time.monotonic() < end and proc.poll() is None:
        if app is None:
            for a in kwin.children(Atspi.get_desktop(0)):
                try:
                    if a.get_process_id() == proc.pid:
                        app = a
                except Exception:
                    pass
        else:
            try:
                app.clear_cache()
                for w in kwin.children(app):
                    if kwin.role(w) == "frame" and kwin.has_state(w, Atspi.StateType.SHOWING):
                        found = path if path is not None else tree_path(w)
                        if found is not None and row_showing(w, found):
                            return time.monotonic() - t0, app, found
            except Exception:
                pass
        time.sleep(0.002)
    return None, app, path


def one_run(argv, with_status, path=None):
    home = tempfile.mkdtemp(prefix="home-", dir=kwin.WORK)
    cfg = os.path.join(home, ".config", "Kestrova")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        f.write('{"language": "en", "theme": "light"}')
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    env.pop("KESTROVA_PLAIN_WINDOW", None)
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=home)
    seconds, app, path = first_frame(proc, t0, path)
    collect_ms = None
    if app is not None and with_status:
        frame = kwin.find(app, "frame", "Kestrova", max_depth=1)
        box = kwin.children(frame)[0] if frame is not None else None
        status = [kwin.name(a) for a in kwin.children(box)] if box is not None else []
        for text in status:
            if text.startswith("Hardware read in "):
                collect_ms = float(text.split()[3])
    proc.terminate()
    proc.wait(10)
    return seconds, collect_ms, path


def summary(what, times):
    print("%s over %d runs: median %.0f ms, best %.0f ms, worst %.0f ms"
          % (what, len(times), statistics.median(times), min(times), max(times)))


times, plain_times, collects = [], [], []
load = wb.load_average()
# One untimed start of each finds the way to its tree (and warms the caches).
_, _, path = one_run([kwin.BINARY], False)
kwin.check(path is not None, "the window shows its tree")
plain_path = None
if PLAIN:
    plain_path = one_run([PLAIN], False)[2]
    # Without a path every timed start would search for the tree again,
    # which makes the plain window slower and the ratio easier to meet.
    kwin.check(plain_path is not None, "the plain window shows its tree")
for i in range(RUNS):
    seconds, collect_ms, _ = one_run([kwin.BINARY], True, path)
    if not kwin.check(seconds is not None, "run %d: the window came up" % (i + 1)):
        continue
    times.append(seconds * 1000.0)
    if collect_ms is not None:
        collects.append(collect_ms)
    line = "run %2d: first frame after %6.1f ms (collection %s ms)" % (i + 1, seconds * 1000.0, collect_ms)
    if PLAIN:
        seconds, _, _ = one_run([PLAIN], False, plain_path)
        if kwin.check(seconds is not None, "run %d: the plain window came up" % (i + 1)):
            plain_times.append(seconds * 1000.0)
            line += ", plain window %6.1f ms" % (seconds * 1000.0)
    print(line, flush=True)

print()
if times:
    summary("start to first frame", times)
    if collects:
        print("collection: median %.0f ms" % statistics.median(collects))
    kwin.check(statistics.median(times) <= TARGET_MS, "median start within %.0f ms" % TARGET_MS)
if plain_times:
    summary("plain GTK 3 window with a tree view", plain_times)
if times and plain_times:
    ratio = statistics.median(times) / statistics.median(plain_times)
    print("ratio of the medians: %.2f (target at most %.1f)" % (ratio, TARGET_RATIO))
    kwin.check(ratio <= TARGET_RATIO, "start within %.1f times the plain window's" % TARGET_RATIO)
print("load average before the runs %s, after %s" % (load, wb.load_average()))
kwin.finish()
