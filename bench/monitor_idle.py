"""What the window costs while it sits idle with "Processor" selected: the
processor time (utime + stime) of the program over 60 s after a 10 s
warm-up, shown and minimised, and the files it opens in 10 s of idling
(only /proc/stat, /proc/meminfo and the one temperature input, once per
tick, are expected). Run on its own display:

    tests/window/run.sh build-bench/kestrova bench/monitor_idle.py [seconds]
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kwin  # noqa: E402

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
WARM_UP = 10.0
from window_bench import share_of_one_core  # noqa: E402


def files_opened(pid, seconds):
    if subprocess.run(["sh", "-c", "command -v strace"], capture_output=True).returncode != 0:
        return None
    r = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-f", "-qq", "-e", "trace=open,openat",
                        "-p", str(pid)], capture_output=True, text=True)
    counts = {}
    for line in r.stderr.splitlines():
        m = re.search(r'open(?:at)?\([^"]*"([^"]+)"', line)
        if m:
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


with kwin.start(settings={"theme": "light"}) as app:
    cell = kwin.wait_for(lambda: app.tree_cell("Processor"), 10, what="the Processor row")
    if cell is not None:
        app.click(cell)
    time.sleep(WARM_UP)
    shown = share_of_one_core(app.pid, SECONDS)
    opened = files_opened(app.pid, 10)
    kwin.run("xdotool", "windowminimize", "--sync", app.xid())
    time.sleep(WARM_UP)
    hidden = share_of_one_core(app.pid, SECONDS)
    print("idle window, Processor selected: %.2f %% of one core over %.0f s (target 2 %%)" % (shown, SECONDS))
    print("minimised: %.2f %% of one core over %.0f s (target 0.3 %%)" % (hidden, SECONDS))
    if opened is not None:
        print("files opened in 10 s of idling:")
        for path, n in sorted(opened.items()):
            print("  %4d  %s" % (n, path))
    kwin.check(shown <= 2.0, "idle window within 2 % of one core")
    kwin.check(hidden <= 0.3, "minimised window within 0.3 % of one core")
kwin.finish()
