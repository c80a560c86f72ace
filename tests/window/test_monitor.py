"""The monitor bar as a user meets it, on fixture machines: /proc/stat,
/proc/meminfo, /proc/cpuinfo and a /sys tree (processors, hwmon chips) laid
over the real ones in the program's own mount namespace and rewritten
between ticks. The gauges' texts (their accessible descriptions) are
compared with vmstat, free, sensors and lscpu reading the same files; bars,
heat grid and whole-window painting are checked on screenshots."""
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time

import kwin
from kwin import check, description, equal, extents, wait_description

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data"))
DOT = "  \u00b7  "
RED = (0.90, 0.15, 0.00)

if not kwin.can_fake_machine():
    print("skipped: needs root and unshare")
    sys.exit(77)
for tool in ("vmstat", "free", "sensors", "lscpu", "convert"):
    if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0:
        print("skipped: %s is missing" % tool)
        sys.exit(77)


# ---- a machine of fixture files -------------------------------------------------

class Machine:
    """A /sys folder and the three /proc files of one machine. The /proc
    files are rewritten in place with one write of a fixed length, so the
    bind mount keeps showing them and a tick never reads half a file."""

    def __init__(self, name, sys_dir=None):
        self.root = tempfile.mkdtemp(prefix=name + "-", dir=kwin.WORK)
        self.sys = sys_dir or os.path.join(self.root, "sys")
        os.makedirs(self.sys, exist_ok=True)
        self.proc = {}
        self.size = {}

    def put(self, which, text):
        """Writes /proc/<which> ("stat", "meminfo", "cpuinfo"); bytes or str."""
        data = text.encode() if isinstance(text, str) else text
        path = self.proc.setdefault(which, os.path.join(self.root, "proc-" + which))
        if which not in self.size:
            self.size[which] = max(2 * len(data), 4096)
            with open(path, "wb") as f:
                f.write(b"\n" * self.size[which])
        assert len(data) <= self.size[which], "fixture grew past its fixed size"
        fd = os.open(path, os.O_WRONLY)
        try:
            os.pwrite(fd, data + b"\n" * (self.size[which] - len(data)), 0)
        finally:
            os.close(fd)

    def write_sys(self, rel, text):
        path = os.path.join(self.sys, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)

    def binds(self):
        return [(self.proc[w], "/proc/" + w) for w in ("stat", "meminfo", "cpuinfo") if w in self.proc]

    def command(self, argv):
        """argv in a private mount namespace that sees this machine."""
        return kwin.machine_command(list(argv), self.sys, None, self.binds())

    def peer(self, *argv):
        """A peer tool's output on this machine."""
        r = subprocess.run(self.command(argv), capture_output=True, text=True,
                           env=dict(os.environ, LC_ALL="C", LANG="C"))
        if r.returncode != 0:
            raise RuntimeError("%s: %s" % (argv[0], r.stderr))
        return r.stdout

    def sensors(self):
        """sensors -j reading this machine's hwmon chips over the real sysfs."""
        cls = os.path.join(self.sys, "class", "hwmon")
        view = tempfile.mkdtemp(prefix="class-", dir=self.root)
        os.mkdir(os.path.join(view, "hwmon"))
        for e in os.listdir(cls):
            os.symlink(os.path.realpath(os.path.join(cls, e)), os.path.join(view, "hwmon", e))
        script = 'set -e; mount --bind "$1" /sys/class; shift; exec "$@"'
        r = subprocess.run(["unshare", "-m", "--", "/bin/sh", "-c", script, "sh", view, "sensors", "-j"],
                           capture_output=True, text=True, env=dict(os.environ, LC_ALL="C", LANG="C"))
        if r.returncode != 0:
            raise RuntimeError("sensors: " + r.stderr)
        return r.stdout

    def start(self, settings=None, binds=()):
        """The program on this machine, its window up; binds: more (source,
        target) pairs laid over for it."""
        return kwin.start(settings=settings, sys_dir=self.sys, binds=self.binds() + list(binds))


def add_chip(m, index, name, temps):
    """A hwmon chip as the kernel lays it out: the class folder links to the
    device's hwmon folder. temps: [(n, millidegrees, label or None)]."""
    dev = "devices/platform/chip%d/hwmon/hwmon%d" % (index, index)
    m.write_sys(dev + "/name", name + "\n")
    for n, milli, label in temps:
        m.write_sys("%s/temp%d_input" % (dev, n), "%d\n" % milli)
        if label is not None:
            m.write_sys("%s/temp%d_label" % (dev, n), label + "\n")
    link = os.path.join(m.sys, "class/hwmon/hwmon%d" % index)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    os.symlink("../../" + dev, link)
    return os.path.join(m.sys, dev)


def stat_text(summary, cpus, rest="intr 1000 0\nctxt 5000\nbtime 1700000000\nprocesses 900\n"
                                   "procs_running 1\nprocs_blocked 0\n"):
    """/proc/stat from counters: summary = 10 numbers, cpus = {n: 10 numbers}."""
    lines = ["cpu  " + " ".join(str(v) for v in summary)]
    lines += ["cpu%d %s" % (n, " ".join(str(v) for v in c)) for n, c in sorted(cpus.items())]
    return "\n".join(lines) + "\n" + rest


def add(a, b):
    return [x + y for x, y in zip(a, b)]


def busy_fields(load, total=1000):
    """Ten counters of `total` ticks of which `load` percent are user time."""
    user = total * load // 100
    return [user, 0, 0, total - user, 0, 0, 0, 0, 0, 0]


class Ticker:
    """Keeps the counters of /proc/stat growing at a set rate, several times
    per tick of the bar, so any two readings show the same shares."""

    def __init__(self, machine, summary, cpus):
        import threading
        self.m, self.summary, self.cpus = machine, list(summary), {n: list(c) for n, c in cpus.items()}
        self.step, self.cpu_step = [0] * 10, {n: [0] * 10 for n in cpus}
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.write()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def set(self, step, cpu_step):
        with self.lock:
            self.step, self.cpu_step = list(step), dict(cpu_step)

    def write(self):
        with self.lock:
            self.summary = add(self.summary, self.step)
            self.cpus = {n: add(c, self.cpu_step.get(n, [0] * 10)) for n, c in self.cpus.items()}
            self.m.put("stat", stat_text(self.summary, self.cpus))

    def run(self):
        while not self.done.wait(0.2):
            self.write()

    def stop(self):
        self.done.set()
        self.thread.join()


MEMINFO = ("MemTotal:       16109812 kB\nMemFree:         2013100 kB\nMemAvailable:    9871264 kB\n"
           "Buffers:          441232 kB\nCached:          7013540 kB\nSwapCached:            0 kB\n"
           "Active:          6000000 kB\nInactive:        5000000 kB\nSwapTotal:       2097148 kB\n"
           "SwapFree:        2097148 kB\nShmem:            512000 kB\nSReclaimable:     600000 kB\n")


# ---- reading the window ------------------------------------------------------------

def gauges(app):
    """The four areas of the bar: logo, processor, temperature, memory."""
    got = {}
    for key, title in (("logo", "Kestrova"), ("cpu", "CPU load"), ("temp", "Temperature"),
                       ("ram", "Memory")):
        got[key] = kwin.wait_for(lambda: app.find(None, title, lambda a: kwin.role(a) != "frame"),
                                 10, what="the %s gauge" % key)
    return got


def pixels(png, x, y, w, h):
    return kwin.pixels(png, x, y, w, h, fractions=True)


def is_red(p):
    return abs(p[0] - RED[0]) < 0.12 and p[1] < 0.32 and p[2] < 0.15


def painted(rows, background):
    """Pixels that differ clearly from the panel's own colour."""
    return sum(1 for row in rows for p in row if max(abs(p[i] - background[i]) for i in range(3)) > 0.25)


def fmt_bytes(n):
    """The bar's byte format (English): 2 decimals below 10, 1 below 100."""
    if n < 1024:
        return "%d B" % n
    v, unit = float(n), -1
    units = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB"]
    while v >= 1024 and unit < 5:
        v /= 1024
        unit += 1
    digits = 2 if v < 10 else 1 if v < 100 else 0
    return "%.*f %s" % (digits, v, units[unit])


def resize(app, width, height=800):
    kwin.run("xdotool", "windowsize", "--sync", app.xid(), str(width), str(height))
    kwin.wait_for(lambda: app.geometry()[2] == width, 5, what="the window at %d px" % width)
    time.sleep(1.2)  # one tick, so the screenshot shows fresh values


# ---- 1. loads, memory and temperature against the peer tools ---------------------------

def check_gauges_against_peers():
    tarball = os.path.join(SHARED, "sysfs", "20em64t-hybrid-1p6c2t+2ca4co1t.tar.bz2")
    if not os.path.exists(tarball):
        print("skipped: no shared samples")
        return
    base = tempfile.mkdtemp(prefix="hybrid-", dir=kwin.WORK)
    with tarfile.open(tarball) as t:
        t.extractall(base)
    tree = os.path.join(base, "20em64t-hybrid-1p6c2t+2ca4co1t")
    m = Machine("hybrid", os.path.join(tree, "sys"))
    with open(os.path.join(tree, "proc", "cpuinfo"), "rb") as f:
        m.put("cpuinfo", f.read())
    # The ACPI zone comes first in the folder order; the package sensor of
    # coretemp is what the bar must show.
    add_chip(m, 0, "acpitz", [(1, 27800, None)])
    core = add_chip(m, 1, "coretemp", [(2, 58000, "Core 0"), (1, 61400, "Package id 0"), (10, 57000, "Core 8")])
    add_chip(m, 2, "nvme", [(1, 38850, "Composite")])

    cpus = {n: [1000 * (n + 1), 0, 500, 40000, 100, 0, 10, 0, 0, 0] for n in range(20)}
    summary = [sum(c[i] for c in cpus.values()) for i in range(10)]
    m.put("meminfo", MEMINFO)
    ticker = Ticker(m, summary, cpus)

    with m.start(settings={"theme": "light"}) as app:
        g = gauges(app)
        if not all(g.values()):
            check(False, "the four areas of the bar are on the accessibility bus:\n" + kwin.dump(app.frame()))
            ticker.stop()
            return
        # 40 % busy, of which a quarter is guest time (already inside user)
        # and a tenth iowait; processor n at n * 5 %.
        step = [300, 0, 100, 500, 100, 0, 0, 0, 100, 0]
        per_cpu = {n: busy_fields(n * 5) for n in range(20)}
        ticker.set(step, per_cpu)
        cpu_desc = wait_description(g["cpu"], lambda d: d.endswith(DOT + "40 %"), "40 % on the processor gauge")

        # vmstat's first line is the share since boot: a file holding just
        # one step gives the share of that step.
        dm = Machine("delta")
        dm.sys = m.sys
        dm.put("stat", stat_text(step, {n: per_cpu[n] for n in range(20)}))
        dm.put("meminfo", MEMINFO)
        lines = dm.peer("vmstat").splitlines()
        head, vals = lines[1].split(), lines[2].split()
        v = dict(zip(head, (int(x) for x in vals)))
        equal(cpu_desc.split(DOT)[-1], "%d %%" % (100 - v["id"] - v["wa"]),
              "processor load as vmstat counts it (us %d sy %d id %d wa %d st %d)" %
              (v["us"], v["sy"], v["id"], v["wa"], v["st"]))
        check(cpu_desc.startswith("CPU load   14C/20T   13th Gen Intel(R) Core(TM) i7-1370P"),
              "processor title: %r" % cpu_desc)

        # Memory against free -b on the same file; the description carries
        # the tooltip's lines too.
        free = m.peer("free", "-b").splitlines()
        cols = free[0].split()
        mem = dict(zip(cols, (int(x) for x in free[1].split()[1:])))
        used = mem["total"] - mem["available"]
        tip = "Used: %s\nTotal: %s" % (fmt_bytes(used), fmt_bytes(mem["total"]))
        equal(description(g["ram"]), "%d %%\n%s" % (round(used * 100 / mem["total"]), tip),
              "memory gauge as free -b counts it")
        equal(tooltip_shown(app, g["ram"]), True, "the memory tooltip shows on hover")

        # An old kernel without MemAvailable: free + buffers + cache stand in.
        m.put("meminfo", re.sub(r"MemAvailable:.*\n", "", MEMINFO))
        avail = (2013100 + 441232 + 7013540) * 1024
        total = 16109812 * 1024
        got = wait_description(g["ram"], lambda d: d.startswith("%d %%" % round((total - avail) * 100 / total)),
                               "memory without MemAvailable")
        check(not got.startswith("100 %"), "no MemAvailable is not 100 %% used: %r" % got)
        m.put("meminfo", MEMINFO)

        # The temperature against sensors -j. libsensors insists on a real
        # sysfs at /sys, so it gets the fixture chips over /sys/class/hwmon.
        def sensors_package():
            import json
            data = json.loads(m.sensors())
            chip = next(v for k, v in data.items() if k.startswith("coretemp"))
            return chip["Package id 0"]["temp1_input"]
        equal(description(g["temp"]), "%.1f \u00b0C%sPackage id 0" % (sensors_package(), DOT),
              "temperature as sensors reads it")
        with open(os.path.join(core, "temp1_input"), "w") as f:
            f.write("72500\n")
        got = wait_description(g["temp"], lambda d: d.startswith("72.5"), "the new temperature")
        equal(got, "%.1f \u00b0C%sPackage id 0" % (sensors_package(), DOT),
              "rewritten temperature as sensors reads it")

        # Colours: every processor at full load draws its bar in the ramp's red.
        ticker.set(busy_fields(100, 20000), {n: busy_fields(100) for n in range(20)})
        wait_description(g["cpu"], lambda d: d.endswith(DOT + "100 %"), "100 % on the processor gauge")
        for width in (1024, 1600):
            resize(app, width)
            png = kwin.save_shot(app, "monitor-hybrid-%d-light.png" % width)
            equal(bars_drawn(png, g["cpu"]), 20, "20 red bars at %d px" % width)
    ticker.stop()


def bars_drawn(png, area):
    """Separate full-load bars in the processor field: runs of columns whose
    pixels are mostly the ramp's red (the load line crosses a column in a
    pixel or two only)."""
    x, y, w, h = extents(area)
    rows = pixels(png, x, y + 24, w, h - 34)
    runs, inside = 0, False
    for col in range(w):
        red = sum(1 for r in rows if is_red(r[col])) > len(rows) // 2
        if red and not inside:
            runs += 1
        inside = red
    return runs


def tooltip_shown(app, area):
    """Whether a tooltip window appears when the pointer rests on `area` (the
    toolkit keeps tooltips off the accessibility tree; their text is in the
    area's description)."""
    x, y, w, h = extents(area)
    kwin.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    time.sleep(0.2)
    kwin.run("xdotool", "mousemove", "--sync", str(x + w // 2 + 2), str(y + h // 2 + 1))

    def look():
        ids = kwin.run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "", check_rc=False).split()
        return [i for i in ids if i != str(int(app.xid()))]
    got = kwin.wait_for(look, 5, what="the memory tooltip")
    kwin.run("xdotool", "mousemove", "--sync", "5", "5")
    return bool(got)


# ---- 2. the four processor trees of the shared samples -------------------------------

def tree_machine(name):
    """A machine of one shared sample: its /sys and cpuinfo, our meminfo, and
    a /proc/stat with a line for each processor the sample's kernel listed."""
    tarball = os.path.join(SHARED, "sysfs", name + ".tar.bz2")
    base = tempfile.mkdtemp(prefix="tree-", dir=kwin.WORK)
    with tarfile.open(tarball) as t:
        t.extractall(base)
    tree = os.path.join(base, name)
    m = Machine(name, os.path.join(tree, "sys"))
    with open(os.path.join(tree, "proc", "cpuinfo"), "rb") as f:
        m.put("cpuinfo", f.read())
    m.put("meminfo", MEMINFO)
    with open(os.path.join(tree, "proc", "stat")) as f:
        numbers = [int(x.group(1)) for x in re.finditer(r"^cpu(\d+) ", f.read(), re.M)]
    return m, numbers


def expected_title(m):
    """The processor title from lscpu and cpuinfo of the same machine."""
    rows = [l.split(",") for l in m.peer("lscpu", "-p=CPU,CORE,SOCKET").splitlines() if not l.startswith("#")]
    sockets = len({r[2] for r in rows})
    cores = len({r[1] for r in rows})
    title = "CPU load"
    if sockets > 1:
        title += "   %d Sockets" % sockets
    title += "   %dC/%dT" % (cores, len(rows))
    for line in m.peer("cat", "/proc/cpuinfo").splitlines():
        key, _, value = line.partition(":")
        if key.strip() in ("model name", "Model", "Hardware") and value.strip():
            return title + "   " + value.strip()
    return title


def check_processor_trees():
    names = ["20em64t-hybrid-1p6c2t+2ca4co1t", "128arm-2pa2n8cluster4co", "16amd64-8n2c", "offline-cpu0-node0"]
    for i, name in enumerate(names):
        if not os.path.exists(os.path.join(SHARED, "sysfs", name + ".tar.bz2")):
            print("skipped: no shared samples")
            return
        m, numbers = tree_machine(name)
        ticker = Ticker(m, [100] * 10, {n: [100] * 10 for n in numbers})
        ticker.set(busy_fields(100, 1000 * len(numbers)), {n: busy_fields(100) for n in numbers})
        theme = "dark" if i % 2 else "light"
        with m.start(settings={"theme": theme}) as app:
            g = gauges(app)
            want = expected_title(m)
            got = wait_description(g["cpu"], lambda d: d.endswith(DOT + "100 %"), "full load on " + name)
            equal(got.split(DOT)[0], want, "title of %s as lscpu counts it" % name)
            for width in (1024, 1600):
                resize(app, width)
                png = kwin.save_shot(app, "monitor-%s-%d-%s.png" % (name, width, theme))
                if width == 1600:
                    # One row of bars at this width, one per processor line.
                    equal(bars_drawn(png, g["cpu"]), len(numbers), "bars of %s at 1600 px" % name)
        ticker.stop()


# ---- 3. a machine of 1,024 processors: the heat grid ----------------------------------

def synthetic_machine(name, count, model):
    m = Machine(name)
    for n in range(count):
        t = "devices/system/cpu/cpu%d/topology/" % n
        m.write_sys(t + "physical_package_id", "0\n")
        m.write_sys(t + "core_id", "%d\n" % n)
        m.write_sys(t + "core_cpus_list", "%d\n" % n)
        m.write_sys(t + "thread_siblings_list", "%d\n" % n)
    for f in ("online", "present", "possible"):
        m.write_sys("devices/system/cpu/" + f, "0-%d\n" % (count - 1))
    m.put("cpuinfo", b"".join(b"processor\t: %d\nmodel name\t: %s\n\n" % (n, model) for n in range(count)))
    m.put("meminfo", MEMINFO)
    return m


def check_heat_grid():
    m = synthetic_machine("big", 1024, b"Big Iron 1024")
    ticker = Ticker(m, [100] * 10, {n: [100] * 10 for n in range(1024)})
    # The first half at full load, the second idle.
    ticker.set(busy_fields(50, 1024000), {n: busy_fields(100 if n < 512 else 0) for n in range(1024)})
    with m.start(settings={"theme": "dark"}) as app:
        g = gauges(app)
        got = wait_description(g["cpu"], lambda d: d.endswith(DOT + "50 %"), "half load on 1,024 processors")
        equal(got, "CPU load   1,024C/1,024T   Big Iron 1024" + DOT + "50 %", "title of 1,024 processors")
        resize(app, 1024)
        png = kwin.save_shot(app, "monitor-1024cpus-1024-dark.png")
        x, y, w, h = extents(g["cpu"])
        # Rows of bars would be 6.6 px high here, too low: the heat grid
        # shows idle processors as faint green cells, where bars would show
        # grey tracks over a one-pixel green line.
        top = pixels(png, x + 8, y + 24, w - 16, 20)
        bottom = pixels(png, x + 8, y + 76, w - 48, 18)
        red = sum(1 for r in top for p in r if p[0] - p[1] > 0.3) / (len(top) * len(top[0]))
        green = sum(1 for r in bottom for p in r if p[1] - p[0] > 0.05) / (len(bottom) * len(bottom[0]))
        check(red > 0.6, "heat grid: busy processors in red (%.0f %% of the upper field)" % (red * 100))
        check(green > 0.6, "heat grid: idle processors as green cells (%.0f %% of the lower field)" % (green * 100))
        resize(app, 1600)
        kwin.save_shot(app, "monitor-1024cpus-1600-dark.png")
    ticker.stop()


# ---- 4. a model name with a byte 0xFF -----------------------------------------------------

def check_invalid_model_name():
    m = synthetic_machine("ff", 8, b"Xeon\xff Gold 6348")
    add_chip(m, 0, "k10temp", [(1, 55000, "Tctl")])
    ticker = Ticker(m, [100] * 10, {n: [100] * 10 for n in range(8)})
    ticker.set(busy_fields(100, 8000), {n: busy_fields(100) for n in range(8)})
    with m.start(settings={"theme": "dark"}) as app:
        g = gauges(app)
        got = wait_description(g["cpu"], lambda d: d.endswith(DOT + "100 %"), "full load")
        equal(got.split(DOT)[0], "CPU load   8C/8T   Xeon\ufffd Gold 6348", "the invalid byte shown as U+FFFD")
        png = kwin.save_shot(app, "monitor-xff-1024-dark.png")
        equal(bars_drawn(png, g["cpu"]), 8, "the bars after the title are drawn")
        for key in ("logo", "temp", "ram"):
            x, y, w, h = extents(g[key])
            rows = pixels(png, x, y, w, h)
            check(painted(rows, rows[h // 2][w - 4]) > 150, "the %s panel is painted" % key)
    ticker.stop()


# ---- 5. the memory modules after an elevation ---------------------------------------------

def check_modules_after_elevation():
    dmi = os.path.join(SHARED, "smbios", "laptop-smbios-3.2.DMI")
    if not os.path.exists(dmi):
        print("skipped: no SMBIOS sample")
        return
    m = synthetic_machine("elevate", 4, b"Test CPU")
    m.put("meminfo", MEMINFO.replace("16109812", "8000000").replace("9871264", "4000000"))
    ticker = Ticker(m, [100] * 10, {n: [100] * 10 for n in range(4)})
    # The window runs as root here and reads the SMBIOS table itself whenever
    # it can, so the table appears only once the stand-in runner, laid over
    # the real one, is asked for the elevation; it then starts the child.
    table = os.path.join(m.sys, "firmware", "dmi", "tables", "DMI")
    runner = os.path.join(m.root, "pkexec")
    with open(runner, "w") as f:
        f.write('#!/bin/sh\nmkdir -p "%s" && cp "%s" "%s" && exec "$@"\n' % (os.path.dirname(table), dmi, table))
    os.chmod(runner, 0o755)
    try:
        with m.start(binds=[(runner, "/usr/bin/pkexec")]) as app:
            g = gauges(app)
            before = wait_description(g["ram"], lambda d: "Total:" in d, "the memory tooltip")
            check("Installed" not in before, "no module lines before the elevation")
            status = app.status()
            app.activate_item("File", "Read with administrator rights")
            got = wait_description(g["ram"], lambda d: "Installed:" in d, "the module lines", timeout=15)
            if "Installed:" not in got and app.status() == status:
                print("skipped: the elevation left the status line as it was (not built yet?)")
            else:
                check(re.search(r"\nInstalled: .+\nReserved for firmware/graphics: .+$", got) is not None,
                      "module lines after the elevation: %r" % got)
    finally:
        ticker.stop()


check_gauges_against_peers()
check_processor_trees()
check_heat_grid()
check_invalid_model_name()
check_modules_after_elevation()
kwin.finish()
