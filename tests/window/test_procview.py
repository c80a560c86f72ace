"""The process list of Tools as a user meets it: its rows against ps, the
load of a busy loop and of a two-thread spinner (also after the window was
stopped for five seconds), "Only my processes", the status counts, ending a
process of our own (exactly one SIGTERM; one that ignores it stays and no
failure is shown), a decoy that took the pid of the chosen process while the
confirmation was open, another user's process handed to the program's own
end mode through a stand-in pkexec, the drawn bars in the light and dark
palettes, Escape in the filter, and the list in Arabic at the default 1024
pixels: bars beside their numbers, the command column ending inside the pane."""
import atexit
import os
import pwd
import re
import signal
import subprocess
import sys
import threading
import time

import kwin
from kwin import Atspi, check, equal

sys.stderr = sys.stdout  # tracebacks in the test's log

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

if os.geteuid() != 0 or not os.path.exists("/usr/bin/ps"):
    print("skipped: needs root (a process of another user, the next pid) and ps")
    raise SystemExit(77)

ENGLISH = {"language": "en", "theme": "light"}
# Markers of this run's helpers in their command lines.
TAG = "pv%d-" % os.getpid()
PY = "/usr/bin/python3"
work = kwin.WORK
helpers = []
strays = []  # pids of helpers that are no children of ours


@atexit.register
def end_helpers():
    for p in helpers:
        if p.poll() is None:
            p.kill()
            p.wait()
    for pid in strays:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def spawn(argv, **kw):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, **kw)
    helpers.append(p)
    return p


def eager():
    """Runs in a loaded helper before it starts: other tests load the
    machine too, and the loads checked here are those of a helper that gets
    the processor whenever it asks."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -15)
    except OSError:
        pass


def sleeper(marker):
    return spawn([PY, "-c", "import time\nwhile True: time.sleep(1000)", marker])


def term_counter(marker, log):
    """A process that writes a line for every SIGTERM and goes on living."""
    code = ("import signal, sys, time\n"
            "def on_term(n, f):\n"
            "    with open(sys.argv[2], 'a') as out: out.write('TERM\\n')\n"
            "signal.signal(signal.SIGTERM, on_term)\n"
            "open(sys.argv[2], 'a').close()\n"
            "while True: time.sleep(1000)\n")
    p = spawn([PY, "-c", code, marker, log])
    kwin.wait_for(lambda: os.path.exists(log), 5, what="the counter to start")
    return p


def two_thread_spinner():
    """A compiled program whose two threads spin: about 200 % of one processor."""
    src = os.path.join(work, "spin2.c")
    exe = os.path.join(work, TAG + "spin2")
    with open(src, "w") as f:
        f.write("#include <pthread.h>\n"
                "static void* spin(void* a) { for (volatile unsigned long i = 0;; ++i) {} return a; }\n"
                "int main(void) { pthread_t t; pthread_create(&t, 0, spin, 0); spin(0); return 0; }\n")
    if subprocess.run(["/usr/bin/cc", "-O0", "-pthread", "-o", exe, src]).returncode != 0:
        return None
    return spawn([exe], preexec_fn=eager)


# ---- the list through the accessibility bus ------------------------------------

COLS = ("pid", "user", "cpu", "mem", "cmd")


# The list's own texts in the language of the window under test.
TEXTS = {"en": {"tools": "Tools", "table": "Processes", "filter": "Filter processes…"},
         "ar": {"tools": "الأدوات", "table": "العمليات", "filter": "تصفية العمليات…"}}
lang = "en"


def proc_table(app):
    return kwin.wait_for(lambda: app.find("table", TEXTS[lang]["table"]), 10, what="the process list")


def rows(app):
    """Every row of the list as a dict of its five cells' texts; a row that
    moved while it was read (its pid changed) is left out."""
    table = proc_table(app)
    out = []
    for r in range(Atspi.Table.get_n_rows(table)):
        cells = [kwin.name(Atspi.Table.get_accessible_at(table, r, c)) for c in range(5)]
        # An empty cell: the row changed while it was read.
        if cells[0].isdigit() and all(cells) and cells[0] == kwin.name(Atspi.Table.get_accessible_at(table, r, 0)):
            out.append(dict(zip(COLS, cells)))
    return out


def sort_by(app, title):
    """A click on a column header of the list."""
    head = kwin.find(proc_table(app), pred=lambda a: kwin.name(a) == title and
                     kwin.role(a) in ("table column header", "push button", "column header"))
    if check(head is not None, "the column header %r" % title):
        app.click(head)


def cell(app, pid, col):
    table = proc_table(app)
    for r in range(Atspi.Table.get_n_rows(table)):
        if kwin.name(Atspi.Table.get_accessible_at(table, r, 0)) == str(pid):
            return Atspi.Table.get_accessible_at(table, r, COLS.index(col))
    return None


def cpu_of(app, pid):
    c = cell(app, pid, "cpu")
    # Arabic writes a decimal comma.
    return float(kwin.name(c).replace(",", ".")) if c is not None else None


def filter_entry(app):
    return app.find(pred=lambda a: kwin.role(a) == "text" and kwin.name(a) == TEXTS[lang]["filter"])


def status(app):
    lab = app.find(pred=lambda a: kwin.role(a) == "label" and re.match(r"^\d+ of \d+ processes$", kwin.name(a)))
    return kwin.name(lab) if lab else ""


def labels(dlg):
    """The texts of a dialog's labels, the empty ones left out."""
    return [t for t in (kwin.name(l) for l in kwin.find_all(dlg, "label")) if t]


def press(app, dlg, label):
    app.click(kwin.find(dlg, "push button", label))


CLK_TCK = os.sysconf("SC_CLK_TCK")


class LoadWatch:
    """The processor time of some processes, read every 50 ms, so that a
    shown load can be held against what the process really got over any
    interval that the window's tick may have measured."""

    def __init__(self, pids):
        self.pids = pids
        self.series = []  # (time, {pid: ticks})

    def watch(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.series.append((time.time(), {p: kwin.cpu_ticks(p) for p in self.pids}))
            time.sleep(0.05)

    def watch_while(self, fn):
        """fn(), read every 50 ms meanwhile: a question to the window may
        take seconds on a busy machine, and the readings go on through it."""
        stop = threading.Event()

        def run():
            while not stop.is_set():
                self.series.append((time.time(), {p: kwin.cpu_ticks(p) for p in self.pids}))
                stop.wait(0.05)
        t = threading.Thread(target=run)
        t.start()
        try:
            return fn()
        finally:
            stop.set()
            t.join()

    def rates(self, pid, length, slack=0.3, recent=1.6, until=None):
        """Loads over intervals of `length` ± slack seconds ending within
        `recent` seconds before `until` (the last reading)."""
        now = until or self.series[-1][0]
        out = []
        for t1, v1 in self.series:
            if not now - recent <= t1 <= now:
                continue
            for t0, v0 in self.series:
                if abs((t1 - t0) - length) <= slack:
                    out.append((v1[pid] - v0[pid]) / CLK_TCK / (t1 - t0) * 100)
        return out


def expect_load(what, shown, nominal, got):
    """The shown load is the nominal one within 10 % of a processor when the
    process had its processors to itself. On a machine so busy that it got
    less, or for a process without a nominal load (None), the shown load
    must lie within the range it got over the intervals the tick may have
    measured."""
    if shown is None:
        return check(False, what + ": no row")
    if not got:
        return check(False, what + ": no measurement")
    lo, hi = min(got), max(got)
    if nominal is not None and lo >= nominal - 3:
        return check(abs(shown - nominal) <= 10, "%s reads %.1f %%" % (what, shown))
    return check(lo - 8 <= shown <= hi + 8, "%s reads %.1f %%; it got %.1f to %.1f %% of a machine that busy"
                 % (what, shown, lo, hi))


def size_bytes(text):
    """fmt_bytes' text back to bytes (English separators)."""
    m = re.match(r"^([\d,.]+) (B|KiB|MiB|GiB|TiB)$", text)
    if not m:
        return None
    units = {"B": 1, "KiB": 1024, "MiB": 1024 ** 2, "GiB": 1024 ** 3, "TiB": 1024 ** 4}
    return float(m.group(1).replace(",", "")) * units[m.group(2)]


def ps_rows():
    out = subprocess.run(["ps", "-eo", "pid=,ruid=,rss=,comm=", "-o", "args="], capture_output=True, text=True,
                         env=dict(os.environ, COLUMNS="10000")).stdout
    res = {}
    for line in out.splitlines():
        parts = line.split(None, 4)
        if len(parts) >= 4:
            res[int(parts[0])] = {"ruid": int(parts[1]), "rss": int(parts[2]) * 1024, "comm": parts[3],
                                  "args": parts[4].strip() if len(parts) > 4 else ""}
    return res


def user_of(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


# ---- pixels ------------------------------------------------------------------------

def pixels(path):
    pb = GdkPixbuf.Pixbuf.new_from_file(path)
    data = pb.get_pixels()
    stride, n = pb.get_rowstride(), pb.get_n_channels()
    return lambda x, y: tuple(data[y * stride + x * n + i] for i in range(3))


def bar_pixels(app, shot_path, pid):
    """The colours at the left quarter of the CPU cell of pid's row, where
    the right-aligned text does not reach."""
    c = cell(app, pid, "cpu")
    e = c.get_extents(Atspi.CoordType.SCREEN)
    if e.x < 0 or e.y < 0 or e.y + e.height > 1080:
        check(False, "the row of %d is on screen (%d, %d)" % (pid, e.x, e.y))
        return []
    px = pixels(shot_path)
    y = e.y + e.height // 2
    return [px(x, y) for x in range(e.x + 4, e.x + e.width // 4)]


def reddish(p):
    return p[0] > p[1] + 40 and p[0] > p[2] + 60


def coloured(p):
    return max(p) - min(p) > 30


def bar_and_number(app, px, pid, col):
    """Where the bar and the number of a load cell lie on its middle line:
    (first and last column of the bar's colour, first and last dark column
    of the text), None for what is not there."""
    e = cell(app, pid, col).get_extents(Atspi.CoordType.SCREEN)
    y = e.y + e.height // 2
    line = [(x, px(x, y)) for x in range(e.x, e.x + e.width)]
    bar = [x for x, p in line if coloured(p)]
    text = [x for x, p in line if sum(p) < 300]
    return (bar[0], bar[-1]) if bar else None, (text[0], text[-1]) if text else None, e


def command_column_fits(app, what):
    """The command column, the last in reading order, lies inside the shown
    pane, with no horizontal scrolling: its text is cut by an ellipsis there
    (checked by eye on the screenshots), not by the pane's edge."""
    table = proc_table(app)
    view = table.get_extents(Atspi.CoordType.SCREEN)
    heads = [c for c in kwin.children(table) if kwin.role(c) == "table column header"]
    if not check(len(heads) == 5, "%s: five column headers (%d)" % (what, len(heads))):
        return
    for h in heads:
        e = h.get_extents(Atspi.CoordType.SCREEN)
        check(view.x - 2 <= e.x and e.x + e.width <= view.x + view.width + 2,
              "%s: the column %r lies inside the pane (%d..%d of %d..%d)"
              % (what, kwin.name(h), e.x, e.x + e.width, view.x, view.x + view.width))
    cmd = heads[4].get_extents(Atspi.CoordType.SCREEN)
    edge = view.x if lang == "ar" else view.x + view.width
    near = abs(cmd.x - edge) if lang == "ar" else abs(cmd.x + cmd.width - edge)
    check(near <= 24, "%s: the command column takes the room up to the pane's edge (%d px short)" % (what, near))


# ==== one window as root ===========================================================

busy = spawn([PY, "-c", "while True: pass", TAG + "busy"], preexec_fn=eager)
spin2 = two_thread_spinner()
idle = sleeper(TAG + "idle")
# Busy 30 ms of every 100: a load well below its one processor, which a
# tick divided by the wrong time would show several times over.
part = spawn([PY, "-c", "import time\nwhile True:\n    t = time.time()\n    while time.time() - t < 0.03: pass\n"
              "    time.sleep(0.07)", TAG + "part"], preexec_fn=eager)
other = spawn(["/usr/sbin/runuser", "-u", "nobody", "--", PY, "-c", "import time\ntime.sleep(10000)", TAG + "nobody"])
stubborn_log = os.path.join(work, "stubborn.log")
stubborn = term_counter(TAG + "stubborn", stubborn_log)
victim = sleeper(TAG + "victim")
time.sleep(1.0)


def pid_of(marker):
    for pid, r in ps_rows().items():
        if r["args"].endswith(" " + marker) and r["comm"] != "runuser":
            return pid
    return None


nobody_pid = kwin.wait_for(lambda: pid_of(TAG + "nobody"), 5, what="the process of nobody")
if nobody_pid:
    strays.append(nobody_pid)

for theme in ("light", "dark"):
    settings = dict(ENGLISH, theme=theme)
    with kwin.start(settings=settings) as app:
        app.click(app.tree_cell("Tools"))
        kwin.wait_for(lambda: status(app), 10, what="the process list's status line")
        time.sleep(3.5)  # a few ticks: the loads are measured
        if theme == "light":
            # Rows against ps: user of the real uid, memory within 5 %, command line.
            sort_by(app, "PID")  # an order that the loads do not change
            before = ps_rows()
            shown = rows(app)
            after = ps_rows()
            compared = 0
            memory_off = []
            for r in shown:
                pid = int(r["pid"])
                a, b = before.get(pid), after.get(pid)
                if not a or not b or a["args"] != b["args"]:
                    continue
                compared += 1
                if r["user"] != user_of(a["ruid"]):
                    check(False, "pid %d: user %r, ps says uid %d" % (pid, r["user"], a["ruid"]))
                mem = size_bytes(r["mem"])
                lo, hi = min(a["rss"], b["rss"]) * 0.95 - 8192, max(a["rss"], b["rss"]) * 1.05 + 8192
                if mem is None or not lo <= mem <= hi:
                    memory_off.append("pid %d: %r, ps %d..%d bytes" % (pid, r["mem"], a["rss"], b["rss"]))
                want, got = a["args"], r["cmd"]
                if want.endswith(" <defunct>") or "?" in want or "  " in want:
                    continue  # ps marks zombies and shows '?' for what it cannot print
                if want.startswith("[kworker/"):
                    # A kernel worker's name carries the work queue of the
                    # moment, after "+" while it works on it, "-" after.
                    want, got = re.split(r"[+-]", want)[0], re.split(r"[+-]", got)[0]
                if got != want:
                    check(False, "pid %d: command line %r, ps %r" % (pid, r["cmd"], a["args"]))
            check(compared > 10, "%d rows compared with ps" % compared)
            # The list shows the last tick's memory; a process that grows or
            # shrinks between that tick and ps may differ.
            check(len(memory_off) <= max(2, compared // 50),
                  "memory within 5 %% of ps but for %d rows%s" % (len(memory_off), "".join("\n    " + m for m in memory_off)))
            kthreads = [r for r in shown if r["cmd"].startswith("[") and before.get(int(r["pid"]), {}).get("ruid") == 0]
            check(any(r["cmd"] == "[kthreadd]" for r in kthreads), "kernel threads show their name in brackets")
            # The status counts the last tick's processes. Other tests start
            # and end processes meanwhile, so the count must lie within what
            # ps saw over the tick before it was read; a few tries ride out a
            # burst that falls between the samples.
            for _ in range(5):
                counts = []
                for _ in range(7):
                    counts.append(len(ps_rows()) - 1)  # without that ps itself
                    time.sleep(0.2)
                line = kwin.wait_for(lambda: status(app), 10)
                counts.append(len(ps_rows()) - 1)
                m = re.match(r"^(\d+) of (\d+) processes$", line or "")
                fits = bool(m) and m.group(1) == m.group(2) and \
                    min(counts) - 3 <= int(m.group(2)) <= max(counts) + 3
                if fits:
                    break
            check(fits, "status %r against %d..%d processes of ps" % (line, min(counts), max(counts)))

            # Loads: divided by the time that really passed. Our helpers
            # only, so that their rows are quickly found and on screen.
            kwin.filter_processes(app, TAG, TEXTS[lang]["filter"])
            loaded = [(busy, 100, "busy loop")] + ([(spin2, 200, "two-thread spinner")] if spin2 else [])
            w = LoadWatch([p.pid for p, _, _ in loaded])
            w.watch(4.0)
            read_at = time.time()
            shown_now = {p.pid: cpu_of(app, p.pid) for p, _, _ in loaded}
            for p, want, what in loaded:
                # A tick measures a second and the time its pass took, and
                # is shown some time after it read: on a busy machine up to
                # two and a half seconds each.
                expect_load(what, shown_now[p.pid], want, w.rates(p.pid, 1.6, slack=0.9, recent=2.5, until=read_at))
            v = cpu_of(app, idle.pid)
            check(v is not None and v < 2, "sleeping process reads %s %%" % v)
            # One busy thread: whole clock ticks over a measured interval
            # never make it read more than one processor.
            busy_reads = []
            for _ in range(12):
                busy_reads.append(cpu_of(app, busy.pid) or 0)
                time.sleep(0.5)
            check(max(busy_reads) <= 100.0, "the busy loop never reads above 100.0 %%: %s" % busy_reads)

            # Taken while the busy row reads a high load before and after the
            # picture: on a busy machine the loop may get less for a while,
            # and its bar rightly turns from red to orange.
            path, loads = None, []
            for _ in range(20):
                before = cpu_of(app, busy.pid) or 0
                path = kwin.save_shot(app, "procview-light.png")
                loads = [before, cpu_of(app, busy.pid) or 0]
                if min(loads) >= 80:
                    break
                time.sleep(0.5)
            check(any(reddish(p) for p in bar_pixels(app, path, busy.pid)),
                  "the busy row has a red bar (it read %s %%)" % loads)
            idle_px = bar_pixels(app, path, idle.pid)
            check(idle_px and all(p == idle_px[0] for p in idle_px), "the idle row has no bar")

            # The window stopped for five seconds: the next tick divides by six.
            # The part-time helper is why this can fail: the loops would read
            # their whole processors even divided by one second.
            stopped = loaded + [(part, None, "part-time loop")]
            w = LoadWatch([p.pid for p, _, _ in stopped])
            w.watch(1.0)
            shown_before = {p.pid: cpu_of(app, p.pid) for p, _, _ in stopped}  # just before the stop
            stopped_at = time.time()
            os.kill(app.pid, signal.SIGSTOP)
            w.watch(5.0)
            os.kill(app.pid, signal.SIGCONT)

            def two_ticks():
                """The rows of the first two ticks shown after the stop. A pass
                the stop caught halfway measured six seconds for the processes
                it read after it and one for those before, whose next reading
                measures the six; so between them both every process's load is
                shown over the stop once."""
                shown, last = [], shown_before
                end = time.time() + 20
                while time.time() < end and len(shown) < 2:
                    now = {p.pid: cpu_of(app, p.pid) for p, _, _ in stopped}
                    if now != last:
                        shown.append(now)
                        last = now
                    time.sleep(0.1)
                return shown
            ticks = w.watch_while(two_ticks)
            read_at = time.time()
            check(len(ticks) == 2, "two ticks are shown after the stop (%d)" % len(ticks))
            for shown_now in ticks:
                for p, want, what in stopped:
                    # Over an interval a tick may have measured: from about a
                    # second to the stop and two ticks more, ending after the
                    # last reading before the stop.
                    expect_load("after SIGSTOP for 5 s, " + what, shown_now[p.pid], want,
                                w.rates(p.pid, 4.6, slack=3.9, recent=read_at - stopped_at + 2.5, until=read_at))

            # Only my processes.
            pids = {int(r["pid"]) for r in rows(app)}
            check(nobody_pid in pids and busy.pid in pids, "the filter shows our helpers and nobody's")
            app.click(app.find("check box", "Only my processes"))
            kwin.wait_for(lambda: nobody_pid not in {int(r["pid"]) for r in rows(app)}, 5, what="the filter")
            pids = {int(r["pid"]) for r in rows(app)}
            check(nobody_pid not in pids and busy.pid in pids, "Only my processes hides nobody's process")
            m = re.match(r"^(\d+) of (\d+) processes$", status(app))
            check(m and int(m.group(1)) == len(pids), "the status counts the shown rows: %r" % status(app))
            app.click(app.find("check box", "Only my processes"))

            # Escape in the filter empties it: every process again.
            kwin.filter_processes(app, TAG + "idle", TEXTS[lang]["filter"])
            kwin.wait_for(lambda: re.match(r"^1 of \d+ processes$", status(app)), 5, what="the filter")
            app.key("Escape")
            m = kwin.wait_for(lambda: re.match(r"^(\d+) of \1 processes$", status(app)), 5, what="Escape")
            check(m is not None, "Escape in the filter shows every process again: %r" % status(app))
            check(kwin.has_state(filter_entry(app), Atspi.StateType.FOCUSED), "the filter keeps the focus")

            # At the default 1024 pixels the command line ends inside the pane.
            kwin.filter_processes(app, TAG + "stubborn", TEXTS[lang]["filter"])
            command_column_fits(app, "English")
            kwin.save_shot(app, "procview-columns-en.png")

            # Ending a process that ignores SIGTERM: one signal, it stays, no failure.
            kwin.filter_processes(app, TAG + "stubborn", TEXTS[lang]["filter"])
            dlg = kwin.ask_to_end(app, stubborn.pid)
            if check(dlg is not None, "the confirmation opens"):
                texts = labels(dlg)
                check("End “python3” (PID %d)?" % stubborn.pid in texts, "it names the process: %r" % texts)
                # The command line is long: its first 200 bytes and "…".
                check(any(t.startswith(PY + " -c import signal, sys, time ") and t.endswith("…") and
                          len(t[:-1].encode()) == 200 for t in texts), "and shows its command line, shortened")
                press(app, dlg, "End process")
                check(kwin.no_failure_within(app, 2.0), "no failure is shown")
                equal(kwin.lines_of(stubborn_log), ["TERM"], "exactly one SIGTERM arrived")
                check(stubborn.poll() is None, "the process that ignores it stays")

            # Cancel sends nothing.
            dlg = kwin.ask_to_end(app, stubborn.pid)
            if dlg:
                press(app, dlg, "Cancel")
                time.sleep(1)
                equal(kwin.lines_of(stubborn_log), ["TERM"], "Cancel sends nothing")

            # Ending our own process: it leaves the list.
            kwin.filter_processes(app, TAG + "victim", TEXTS[lang]["filter"])
            dlg = kwin.ask_to_end(app, victim.pid)
            if dlg:
                press(app, dlg, "End process")
                kwin.wait_for(lambda: victim.poll() is not None, 5, what="the victim to end")
                equal(victim.returncode, -signal.SIGTERM, "the victim ended by SIGTERM")
                check(kwin.wait_for(lambda: kwin.process_cell(app, victim.pid) is None, 10), "its row is gone")
                check(kwin.no_failure_within(app, 0.5), "no failure is shown")

            # A decoy takes the pid while the confirmation is open.
            target_log = os.path.join(work, "target.log")
            target = term_counter(TAG + "target", target_log)
            kwin.filter_processes(app, TAG, TEXTS[lang]["filter"])
            dlg = kwin.ask_to_end(app, target.pid)
            decoy = None
            if dlg:
                target.kill()
                target.wait()
                decoy_log = os.path.join(work, "decoy.log")
                for _ in range(200):
                    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
                        f.write(str(target.pid - 1))
                    d = subprocess.Popen([PY, "-c", "import signal, sys, time\n"
                                          "signal.signal(signal.SIGTERM, lambda n, f: open(sys.argv[1], 'a').write('TERM\\n'))\n"
                                          "open(sys.argv[1], 'a').close()\n"
                                          "while True: time.sleep(1000)\n", decoy_log],
                                         stdin=subprocess.DEVNULL)
                    if d.pid == target.pid:
                        decoy = d
                        helpers.append(d)
                        break
                    d.kill()
                    d.wait()
                if check(decoy is not None, "a decoy got the pid %d" % target.pid):
                    kwin.wait_for(lambda: os.path.exists(decoy_log), 5)
                    time.sleep(1.2)  # the list has seen the decoy by now
                    press(app, dlg, "End process")
                    time.sleep(1.0)
                    equal(kwin.lines_of(decoy_log), [], "the decoy got no SIGTERM")
                    check(decoy.poll() is None, "the decoy lives")
                    fail = kwin.wait_for(lambda: kwin.message_dialog(app, "The process could not be ended."), 10)
                    if check(fail is not None, "the end is reported as failed"):
                        check("No such process" in labels(fail), "with the system's text for a gone process: %r"
                              % labels(fail))
                        press(app, fail, "Close")
                else:
                    dlg2 = kwin.message_dialog(app, "(PID")
                    if dlg2:
                        press(app, dlg2, "Cancel")
            kwin.filter_processes(app, "", TEXTS[lang]["filter"])
        else:
            kwin.filter_processes(app, TAG, TEXTS[lang]["filter"])
            time.sleep(1.2)
            kwin.wait_for(lambda: (cpu_of(app, busy.pid) or 0) >= 80, 10)
            path = kwin.save_shot(app, "procview-dark.png")
            check(any(reddish(p) for p in bar_pixels(app, path, busy.pid)), "dark: the busy row has a red bar")
        app.close()

# ==== right to left: Arabic at 1024 pixels ==========================================
# The columns run from the right edge; each load bar grows from its cell's
# right edge and stops short of its number, which stands at the left end.

lang = "ar"
with kwin.start(settings={"language": "ar", "theme": "light"}) as app:
    app.click(kwin.wait_for(lambda: app.tree_cell(TEXTS[lang]["tools"]), 10, what="the Arabic tools row"))
    proc_table(app)
    kwin.filter_processes(app, TAG, TEXTS[lang]["filter"])
    kwin.wait_for(lambda: (cpu_of(app, busy.pid) or 0) >= 80, 15, what="the busy loop's load")
    path = kwin.save_shot(app, "procview-ar.png")
    px = pixels(path)
    looked = 0
    for p in [busy] + ([spin2] if spin2 else []) + [idle, stubborn]:
        for col in ("cpu", "mem"):
            if cell(app, p.pid, col) is None:
                continue
            bar, text, e = bar_and_number(app, px, p.pid, col)
            if not check(text is not None, "Arabic: the %s cell of %d shows a number" % (col, p.pid)):
                continue
            check(text[0] - e.x < e.width // 2, "Arabic: the number of the %s cell of %d stands at its left end"
                  % (col, p.pid))
            if bar is None:
                continue
            looked += 1
            check(bar[1] >= e.x + e.width - 5, "Arabic: the %s bar of %d grows from the right edge (%d of %d..%d)"
                  % (col, p.pid, bar[1], e.x, e.x + e.width))
            check(bar[0] > text[1], "Arabic: the %s bar of %d (%d..%d) is not under its number (%d..%d)"
                  % (col, p.pid, bar[0], bar[1], text[0], text[1]))
    # The memory of these helpers is too small a share for a bar.
    check(looked >= (2 if spin2 else 1), "Arabic: the loaded rows' bars were looked at (%d)" % looked)
    check(bar_and_number(app, px, busy.pid, "cpu")[0] is not None, "Arabic: the busy loop has a bar")
    kwin.filter_processes(app, TAG + "stubborn", TEXTS[lang]["filter"])
    command_column_fits(app, "Arabic")
    kwin.save_shot(app, "procview-columns-ar.png")
    app.close()
lang = "en"

# ==== another user's process: kill(2) is refused, pkexec runs the program's own end mode =====
# The window runs as root of a user namespace of its own, which may not signal
# a process of nobody outside; a stand-in lies over /usr/bin/pkexec in its
# private mount namespace and records its argument vector.
standin = os.path.join(work, "pkexec-standin")
argv_log = os.path.join(work, "pkexec.argv")
with open(standin, "w") as f:
    f.write('#!/bin/sh\nfor a in "$0" "$@"; do printf "%s\\n" "$a"; done > "$PV_PKEXEC_LOG"\n'
            'exit "${PV_PKEXEC_STATUS:-0}"\n')
os.chmod(standin, 0o755)
userns = ["unshare", "--user", "--map-root-user", "-m", "--", "/bin/sh", "-c",
          'mount --bind "$1" /usr/bin/pkexec && shift && exec "$@"', "sh", standin]
if subprocess.run(["unshare", "--user", "--map-root-user", "-m", "true"]).returncode != 0:
    print("skipped part: no user namespaces")
else:
    for exit_status, failed in (("0", False), ("126", True)):
        try:
            os.remove(argv_log)
        except OSError:
            pass
        env = {"PV_PKEXEC_LOG": argv_log, "PV_PKEXEC_STATUS": exit_status}
        with kwin.start(settings=ENGLISH, env=env, launcher=userns) as app:
            app.click(app.tree_cell("Tools"))
            kwin.wait_for(lambda: status(app), 10, what="the process list")
            kwin.filter_processes(app, TAG + "nobody", TEXTS[lang]["filter"])
            dlg = kwin.ask_to_end(app, nobody_pid)
            if check(dlg is not None, "pkexec %s: the confirmation for nobody's process" % exit_status):
                press(app, dlg, "End process")
                kwin.wait_for(lambda: os.path.exists(argv_log), 5, what="the stand-in to run")
                equal(kwin.lines_of(argv_log), ["/usr/bin/pkexec", os.path.realpath(kwin.BINARY), "--end-process",
                                                str(nobody_pid), str(kwin.start_time(nobody_pid))],
                      "pkexec gets exactly this argument vector")
                if failed:
                    fail = kwin.wait_for(lambda: kwin.message_dialog(app, "The process could not be ended."), 10)
                    if check(fail is not None, "a refused authentication is reported"):
                        equal(labels(fail), ["The process could not be ended."], "without secondary text")
                        press(app, fail, "Close")
                else:
                    check(kwin.no_failure_within(app, 1.5), "a stand-in that succeeds shows no failure")
            check(other.poll() is None, "nobody's process still runs (the stand-in sent nothing)")
            app.close()

kwin.finish()
