"""Resident memory of the window over time with the monitor bar and the
process list running ("Tools" selected), in a process namespace of
`processes` processes: the resident size after 1 and after 11 minutes, the
growth between them and the peak. Run through bench/window_memory.sh;
arguments: [processes] [minutes]."""
import sys
import time

import window_bench as wb
from window_bench import kwin

PROCESSES = int(sys.argv[1]) if len(sys.argv) > 1 else 300
MINUTES = float(sys.argv[2]) if len(sys.argv) > 2 else 11.0
GROWTH_KIB = 512
PEAK_KIB = 80 * 1024

with wb.start(dict(wb.ENGLISH, start_view="tools"), wb.processes_launcher(PROCESSES)) as app:
    kwin.check(wb.selected_title(app) == "Tools", "the process list is shown")
    print("process list: %s" % wb.process_count(app))
    t0 = time.monotonic()
    samples = []
    while True:
        elapsed = time.monotonic() - t0
        rss, peak = wb.memory_kib(app.pid)
        samples.append((elapsed, rss, peak))
        if elapsed >= MINUTES * 60:
            break
        time.sleep(min(10.0, MINUTES * 60 - elapsed))
    load = wb.load_average()
    app.close()


def at(seconds):
    return min(samples, key=lambda s: abs(s[0] - seconds))


first = at(60)
last = samples[-1]
growth = last[1] - first[1]
peak = max(s[2] for s in samples)
print("resident memory, %d processes, process list and monitor bar running:" % PROCESSES)
for s in samples[::6]:
    print("  %6.0f s  %7d KiB" % (s[0], s[1]))
print("after %.0f s: %d KiB; after %.0f s: %d KiB; growth %+d KiB (target %d KiB)"
      % (first[0], first[1], last[0], last[1], growth, GROWTH_KIB))
print("peak %d KiB = %.1f MiB (target %d MiB); load average at the end %s"
      % (peak, peak / 1024.0, PEAK_KIB // 1024, load))
kwin.check(growth <= GROWTH_KIB, "growth within %d KiB" % GROWTH_KIB)
kwin.check(peak <= PEAK_KIB, "peak within %d MiB" % (PEAK_KIB // 1024))
kwin.finish()
