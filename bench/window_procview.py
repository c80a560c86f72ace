"""How the window answers while the process list works on many processes:
from the click on Tools (the first fill included) for 30 s, the extents of
the tree are asked for over the accessibility bus every 50 ms, and each
round trip is timed; the program answers them from its main loop, so a
round trip holds whatever the loop was busy with. Beside it the program's
processor time over the same time. In a process namespace of its own with
EXTRA sleepers besides its shell and the program. Run through
bench/window_procview.sh; arguments: [extra processes] [seconds]."""
import statistics
import subprocess
import sys
import time

import window_bench as wb
from window_bench import kwin
from kwin import Atspi

EXTRA = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
PERIOD = 0.05
TARGET_MS = 50.0

with wb.start(wb.ENGLISH, wb.processes_launcher(EXTRA + 2), timeout=180) as app:
    tree = app.tree()
    cell = kwin.wait_for(lambda: app.tree_cell("Tools"), 10, what="the Tools row")
    e = cell.get_extents(Atspi.CoordType.SCREEN)
    kwin.run("xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2))
    load = wb.load_average()
    cpu0 = wb.cpu_seconds(app.pid)
    # The click goes out without waiting for anything; the probes start at once.
    subprocess.Popen(["xdotool", "click", "1"])
    t0 = time.monotonic()
    trips = []
    next_at = t0
    while time.monotonic() - t0 < SECONDS:
        a = time.monotonic()
        tree.get_extents(Atspi.CoordType.SCREEN)
        b = time.monotonic()
        trips.append((a - t0, (b - a) * 1000.0))
        next_at += PERIOD
        time.sleep(max(0.0, next_at - time.monotonic()))
    cpu = wb.cpu_seconds(app.pid) - cpu0
    wall = time.monotonic() - t0
    count = wb.process_count(app)
    app.close()

times = [ms for _, ms in trips]
slow = [(at, ms) for at, ms in trips if ms > TARGET_MS]
first = [ms for at, ms in trips if at < 5.0]
print("process list: %s" % count)
print("%d round trips over %.0f s: median %.1f ms, longest %.1f ms, over %.0f ms: %d%s"
      % (len(times), wall, statistics.median(times), max(times), TARGET_MS, len(slow),
         "".join("\n    at %.2f s: %.1f ms" % s for s in slow[:20])))
print("first 5 s (the first fill): longest %.1f ms" % max(first))
print("processor time: %.2f s over %.0f s, %.1f %% of one core" % (cpu, wall, 100.0 * cpu / wall))
print("load average before %s, after %s" % (load, wb.load_average()))
kwin.check(max(times) <= TARGET_MS, "no round trip over %.0f ms" % TARGET_MS)
kwin.finish()
