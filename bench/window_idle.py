"""What the window costs while it sits open: the processor time (utime +
stime) of the program over 60 s after a 10 s warm-up, with one node of each
kind selected. USB runs under the recorded keyboard (umockdev), Sensors on
a fixture of three chips, Processes in a process namespace of 300
processes. Run through bench/window_idle.sh; arguments: [seconds] [kind...]."""
import sys
import time

import window_bench as wb
from window_bench import kwin

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
WARM_UP = 10.0
# kind: (start view or None for a click on the row, title the selected row
# starts with, launcher, target % of one core)
KINDS = {
    "Processor": (None, "Processor", lambda: None, 2.0),
    "Storage": ("storage", "Storage", lambda: None, None),
    "USB": (None, "USB", wb.usb_launcher, None),
    "Network": ("network", "Network", lambda: None, None),
    "Sensors": ("sensors", "Sensors", wb.sensors_launcher, None),
    "Processes": ("tools", "Tools", lambda: wb.processes_launcher(300), 5.0),
}
wanted = sys.argv[2:] or list(KINDS)

results = []
for kind in wanted:
    node, title, launcher_of, target = KINDS[kind]
    launcher = launcher_of()
    if kind == "USB" and launcher is None:
        print("%s: skipped (umockdev-run or the recording is missing)" % kind)
        continue
    with wb.start(dict(wb.ENGLISH, start_view=node or ""), launcher) as app:
        if node is None:
            wb.select_top(app, title)
        shown = wb.selected_title(app)
        kwin.check(shown.startswith(title), "%s: the node is selected (%r)" % (kind, shown))
        if kind == "Processes":
            print("process list: %s" % wb.process_count(app))
        time.sleep(WARM_UP)
        load = wb.load_average()
        share = wb.share_of_one_core(app.pid, SECONDS)
        results.append((kind, share, target, load))
        print("%-10s %6.2f %% of one core over %.0f s  (load average %s)" % (kind, share, SECONDS, load), flush=True)
        app.close()

print("\nidle cost, %% of one core over %.0f s after %.0f s:" % (SECONDS, WARM_UP))
for kind, share, target, load in results:
    goal = "target %.0f %%" % target if target is not None else "no target"
    print("  %-10s %6.2f %%   %-12s load average %s" % (kind, share, goal, load))
    if target is not None:
        kwin.check(share <= target, "%s within %.0f %% of one core" % (kind, target))
kwin.finish()
