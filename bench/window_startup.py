"""Start to first frame: from the exec of the program until its window is
mapped and the program answers again, which it first does once the first
frame is drawn (the map, the layout and the first paint run before the main
loop reads the next request). Polled through the accessibility bus every
2 ms; the program's own figure for the collection ("Hardware read in N ms")
is read from the status line. Run through bench/window_startup.sh;
arguments: [runs]."""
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
TARGET_MS = 300.0


def first_frame(proc, t0, timeout=30.0):
    """Seconds from t0 until the main window is showing, or None."""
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
                        return time.monotonic() - t0, app
            except Exception:
                pass
        time.sleep(0.002)
    return None, app


def one_run():
    home = tempfile.mkdtemp(prefix="home-", dir=kwin.WORK)
    cfg = os.path.join(home, ".config", "Kestrova")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        f.write('{"language": "en", "theme": "light"}')
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    t0 = time.monotonic()
    proc = subprocess.Popen([kwin.BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=home)
    seconds, app = first_frame(proc, t0)
    collect_ms = None
    if app is not None:
        frame = kwin.find(app, "frame", "Kestrova")
        box = kwin.children(frame)[0] if frame is not None else None
        status = [kwin.name(a) for a in kwin.children(box)] if box is not None else []
        for text in status:
            if text.startswith("Hardware read in "):
                collect_ms = float(text.split()[3])
    proc.terminate()
    proc.wait(10)
    return seconds, collect_ms


times, collects = [], []
load = wb.load_average()
for i in range(RUNS):
    seconds, collect_ms = one_run()
    if seconds is None:
        kwin.check(False, "run %d: the window came up" % (i + 1))
        continue
    times.append(seconds * 1000.0)
    if collect_ms is not None:
        collects.append(collect_ms)
    print("run %2d: first frame after %6.1f ms (collection %s ms)" % (i + 1, seconds * 1000.0, collect_ms), flush=True)

if times:
    print("\nstart to first frame over %d runs: median %.0f ms, best %.0f ms, worst %.0f ms (target %.0f ms)"
          % (len(times), statistics.median(times), min(times), max(times), TARGET_MS))
    if collects:
        print("collection: median %.0f ms" % statistics.median(collects))
    print("load average before the runs %s, after %s" % (load, wb.load_average()))
    kwin.check(statistics.median(times) <= TARGET_MS, "median start within %.0f ms" % TARGET_MS)
kwin.finish()
