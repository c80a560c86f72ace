"""Helpers for Kestrova's window tests, run by tests/window/run.sh.

run.sh has already started a private X server, session bus, accessibility
bus and openbox; this module starts the real program in a fresh HOME with
given settings and environment, finds its window and widgets through AT-SPI,
presses keys with xdotool, reads the clipboard with xclip and takes
screenshots. Every run fails when the program printed a GTK or GLib critical
or warning.

    import kwin
    with kwin.start(settings={"theme": "light"}) as app:
        app.key("ctrl+f"); app.type("vda")
        print(app.tree_rows())
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

BINARY = os.environ.get("KESTROVA_BINARY", "kestrova")
WORK = os.environ.get("KESTROVA_WORK") or tempfile.mkdtemp(prefix="kwin-")
# What the toolkit prints on a programming error; none may appear.
BAD_OUTPUT = re.compile(r"(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango|GdkPixbuf|Atk|cairo)-(CRITICAL|WARNING)")
# What a sanitizer prints when it finds a fault (builds with KESTROVA_SANITIZE).
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")

failures = []
_warmed_up = False


def check(cond, what):
    """Records a failed check (the test goes on) and prints it."""
    if cond:
        print("ok   " + what)
    else:
        print("FAIL " + what)
        failures.append(what)
    return cond


def equal(got, want, what):
    return check(got == want, "%s: got %r, want %r" % (what, got, want))


def finish():
    """Exit status of the test: 1 when any check failed."""
    if failures:
        print("\n%d check(s) failed:" % len(failures))
        for f in failures:
            print("  " + f)
        sys.exit(1)
    print("\nall checks passed")
    sys.exit(0)


# How many times longer than their stated time the waits go on. The tests
# share the machine with builds and other suites: a window starved of the
# processor for seconds answers late, not wrongly. A wait that succeeds
# returns as soon as it does; only a failing one takes longer to tell.
PATIENCE = 4
# The same for each question to the program over the accessibility bus:
# libatspi gives up after 0.8 s, and the walks here take a question that
# failed for a missing widget (a tree that is not there, an empty menu).
Atspi.set_timeout(10000, 60000)


def wait_for(fn, timeout=15.0, step=0.1, what="condition"):
    """Calls fn until it returns something true; that value, or None. It
    waits up to PATIENCE times timeout seconds."""
    end = time.time() + timeout * PATIENCE
    last_exc = None
    while time.time() < end:
        try:
            v = fn()
            if v:
                return v
        except Exception as e:  # AT-SPI objects can vanish while we look
            last_exc = e
        time.sleep(step)
    print("timed out waiting for %s%s" % (what, " (%s)" % last_exc if last_exc else ""))
    return None


def run(*cmd, check_rc=True):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if check_rc and r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.strip()))
    return r.stdout


def screenshot(path):
    """The whole screen as PNG (import -window root)."""
    run("import", "-window", "root", path)
    return path


def pixels(png, x, y, w, h, fractions=False):
    """Rows of (r, g, b) of a rectangle of a screenshot: 0..255, or 0..1
    with fractions."""
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True).stdout
    unit = 255 if fractions else 1
    rows = []
    for j in range(h):
        row = raw[j * w * 3:(j + 1) * w * 3]
        rows.append([tuple(v / unit for v in row[i:i + 3]) if fractions else tuple(row[i:i + 3])
                     for i in range(0, len(row), 3)])
    return rows


def cpu_ticks(pid):
    """Processor time of a process so far (utime + stime), in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class CounterWatch:
    """Counters read every 50 ms (read() returns a tuple of them), so that a
    rate the program showed can be held against what the counters did over
    any interval its tick may have measured: on a busy machine a tick comes
    late, and a sender that was held up catches up in a burst."""

    def __init__(self, read):
        self.read = read
        self.series = []  # (time, counters)

    def watch(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t0 = time.monotonic()
            v = self.read()
            self.series.append(((t0 + time.monotonic()) / 2, v))  # read at about the middle
            time.sleep(0.05)
        return self

    def rates(self, i, shortest=0.9, longest=2.5, recent=2.5):
        """Rates of counter i per second over the intervals from shortest to
        longest seconds that end within the last `recent` seconds."""
        now = self.series[-1][0]
        return [(v1[i] - v0[i]) / (t1 - t0) for t1, v1 in self.series if t1 >= now - recent
                for t0, v0 in self.series if shortest <= t1 - t0 <= longest]


def lines_of(path):
    """The lines of a file (a stand-in's log), [] while it does not exist."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


# ---- AT-SPI walking ---------------------------------------------------------

def children(acc):
    try:
        n = acc.get_child_count()
    except Exception:
        return []
    out = []
    for i in range(n):
        try:
            c = acc.get_child_at_index(i)
        except Exception:
            c = None
        if c is not None:
            out.append(c)
    return out


def role(acc):
    try:
        return acc.get_role_name()
    except Exception:
        return ""


def name(acc):
    try:
        return acc.get_name() or ""
    except Exception:
        return ""


def walk(acc, depth=0, max_depth=40):
    """Every accessible below acc, depth first, pre-order."""
    yield acc
    if depth >= max_depth:
        return
    for c in children(acc):
        yield from walk(c, depth + 1, max_depth)


def _matching(acc, role_name, name_, pred, max_depth):
    for a in walk(acc, max_depth=max_depth):
        if role_name is not None and role(a) != role_name:
            continue
        if name_ is not None and name(a) != name_:
            continue
        if pred is not None and not pred(a):
            continue
        yield a


def find_all(acc, role_name=None, name_=None, pred=None, max_depth=40):
    return list(_matching(acc, role_name, name_, pred, max_depth))


def find(acc, role_name=None, name_=None, pred=None, max_depth=40):
    """The first match in pre-order (the walk stops there: big tables are slow)."""
    return next(_matching(acc, role_name, name_, pred, max_depth), None)


def find_outside_tables(acc, role_name, max_depth=40):
    """The first match of role_name in pre-order, as find, without walking
    the cells of the tables on the way: with the process list shown, its
    thousands of cells take minutes to walk on a busy machine."""
    def walk_pruned(a, depth):
        yield a
        if depth >= max_depth or role(a) in ("table", "tree table"):
            return
        for c in children(a):
            yield from walk_pruned(c, depth + 1)
    return next((a for a in walk_pruned(acc, 0) if role(a) == role_name), None)


def fresh(acc):
    """acc with its cached children dropped: this client runs no main loop,
    so it never hears of children added after it first looked."""
    acc.clear_cache()
    return acc


def states(acc):
    try:
        return acc.get_state_set()
    except Exception:
        return None


def has_state(acc, st):
    s = states(acc)
    return bool(s and s.contains(st))


def description(acc):
    """The accessible description: the drawn views speak their values there."""
    try:
        return acc.get_description() or ""
    except Exception:
        return ""


def wait_description(acc, pred, what, timeout=8):
    """The first description pred accepts, else the last one read."""
    got = wait_for(lambda: (lambda d: d if pred(d) else None)(description(acc)), timeout, what=what)
    return got if got is not None else description(acc)


def extents(acc):
    """(x, y, width, height) on screen."""
    e = acc.get_extents(Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height


def dump(acc, depth=0, max_depth=8, out=None):
    """The accessible tree as indented text (for failure messages)."""
    lines = out if out is not None else []
    lines.append("  " * depth + "%s %r" % (role(acc), name(acc)))
    if depth < max_depth:
        for c in children(acc):
            dump(c, depth + 1, max_depth, lines)
    return "\n".join(lines) if out is None else lines


# ---- a small machine of our own ---------------------------------------------

VIRTIO_DISK = "devices/pci0000:00/0000:00:04.0/virtio2/block/vda"
VIRTIO_NET = "devices/pci0000:00/0000:00:03.0/virtio0/net/eth0"


def _write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def _link(root, rel, target):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)


def hwmon_class(chips):
    """A class folder whose "hwmon" holds the chips ({chip: {file: text}}) as
    plain folders, to lie over /sys/class (this machine has no hwmon class to
    lie over). Returns (class folder, {chip: its folder})."""
    root = tempfile.mkdtemp(prefix="class-", dir=WORK)
    dirs = {}
    for chip, files in chips.items():
        for name_, text in files.items():
            _write(root, os.path.join("hwmon", chip, name_), text + "\n")
        dirs[chip] = os.path.join(root, "hwmon", chip)
    return root, dirs


def make_machine(root):
    """A /sys laid out as the kernel does for one virtio disk "vda" (256 GiB)
    and one network interface "eth0"; nothing else. Returns the sys folder."""
    sys_dir = os.path.join(root, "sys")
    disk = VIRTIO_DISK
    for rel, text in [("size", "536870912\n"), ("dev", "254:0\n"), ("removable", "0\n"), ("ro", "0\n"),
                      ("queue/rotational", "0\n"), ("queue/logical_block_size", "512\n"),
                      ("queue/physical_block_size", "512\n"),
                      ("stat", "100 0 800 0 50 0 400 0 0 0 0 0 0 0 0 0 0\n")]:
        _write(sys_dir, disk + "/" + rel, text)
    _link(sys_dir, "block/vda", "../" + disk)
    _link(sys_dir, disk + "/device", "../../../virtio2")
    net = VIRTIO_NET
    for rel, text in [("operstate", "up\n"), ("address", "52:54:00:12:34:56\n"), ("mtu", "1500\n"),
                      ("type", "1\n"), ("carrier", "1\n"), ("speed", "-1\n"), ("ifindex", "2\n"),
                      ("statistics/rx_bytes", "1000\n"), ("statistics/tx_bytes", "2000\n")]:
        _write(sys_dir, net + "/" + rel, text)
    _link(sys_dir, "class/net/eth0", "../../" + net)
    _link(sys_dir, net + "/device", "../../../virtio0")
    return sys_dir


def diskless_machine():
    """The small machine with a /sys/block that lists nothing, as a Snap
    without the hardware-observe interface sees it. Returns the sys folder."""
    sys_dir = make_machine(tempfile.mkdtemp(dir=WORK))
    shutil.rmtree(os.path.join(sys_dir, "block"))
    return sys_dir


def machine_command(argv, sys_dir=None, hostname=None, binds=()):
    """argv run in a private mount (and host-name) namespace in which sys_dir
    lies over /sys, each (source, target) of binds over its target, and the
    host name is `hostname`; paths and names go in as arguments, never into
    the shell text. Needs root and unshare."""
    flags = ["-m"] + (["-u"] if hostname is not None else [])
    # hostname(1) refuses names like "<b>&"; the kernel takes any bytes.
    script = ('set -e; sys=$1; host=$2; n=$3; shift 3; '
              'while [ "$n" -gt 0 ]; do mount --bind "$1" "$2"; shift 2; n=$((n - 1)); done; '
              '[ -z "$sys" ] || mount --bind "$sys" /sys; '
              '[ -z "$host" ] || /usr/bin/python3 -c "import socket, sys; socket.sethostname(sys.argv[1])" "$host"; '
              'exec "$@"')
    pairs = [p for b in binds for p in b]
    return (["unshare"] + flags + ["--", "/bin/sh", "-c", script, "sh", sys_dir or "", hostname or "",
                                   str(len(binds))] + pairs + list(argv))


def can_fake_machine():
    return os.geteuid() == 0 and shutil.which("unshare") is not None and \
        subprocess.run(["unshare", "-m", "-u", "true"], capture_output=True).returncode == 0


def report(sys_dir=None, hostname=None, env=None, binds=()):
    """The report of the same machine, as text."""
    e = dict(os.environ)
    e.update(env or {})
    argv = [BINARY, "--report"]
    if sys_dir is not None or hostname is not None or binds:
        argv = machine_command(argv, sys_dir, hostname, binds)
    return subprocess.run(argv, capture_output=True, text=True, env=e).stdout


def descendant_running(pid, exe):
    """The pid of the first descendant of pid (or pid itself) running exe."""
    todo = [pid]
    while todo:
        p = todo.pop(0)
        try:
            if os.path.realpath("/proc/%d/exe" % p) == exe:
                return p
        except OSError:
            pass
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return None


def processes_launcher(total):
    """A launcher (argv put before the program's) giving the program a
    process namespace with its own /proc holding `total` processes: a shell,
    the program and total - 2 sleepers (this machine's own process count
    moves with whatever else runs on it)."""
    script = ('n=$1; shift; i=0; while [ "$i" -lt "$n" ]; do sleep 100000 & i=$((i+1)); done; '
              '"$@"; status=$?; kill $(jobs -p) 2>/dev/null; exit $status')
    return ["unshare", "-p", "-f", "--kill-child", "--mount-proc", "--", "/bin/sh", "-c", script, "sh",
            str(max(total - 2, 0))]


def report_top_titles(text):
    """Titles of the report's top-level blocks ("=== Title  [summary] ===")."""
    out = []
    for line in text.splitlines():
        m = re.match(r"^=== (.*?)(  \[.*\])? ===$", line)
        if m:
            out.append(m.group(1))
    return out


# ---- the program ------------------------------------------------------------

class App:
    """One run of the real program in its own HOME; with a launcher (argv put
    before the program's), pid is the program's own process, which the
    accessibility bus knows."""

    def __init__(self, settings=None, env=None, args=(), home=None, sys_dir=None, hostname=None, binds=(),
                 launcher=(), timeout=30):
        self.home = home or tempfile.mkdtemp(prefix="home-", dir=WORK)
        self.config_dir = os.path.join(self.home, ".config")
        self.settings_path = os.path.join(self.config_dir, "Kestrova", "settings.json")
        if settings is not None:
            os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
            with open(self.settings_path, "w") as f:
                json.dump(settings, f)
        e = dict(os.environ)
        e.update({"HOME": self.home, "XDG_CONFIG_HOME": self.config_dir,
                  "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                  "XDG_DATA_HOME": os.path.join(self.home, ".local", "share")})
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        self.env = e
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self._stderr = open(self.stderr_path, "w")
        argv = [BINARY] + list(args)
        if sys_dir is not None or hostname is not None or binds:
            argv = machine_command(argv, sys_dir, hostname, binds)
        self.proc = subprocess.Popen(list(launcher) + argv, env=e, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr, cwd=self.home)
        self.pid = self.proc.pid
        self._app = None
        self._frame = None
        self._xid = None
        if launcher:
            exe = os.path.realpath(BINARY)
            child = wait_for(lambda: descendant_running(self.proc.pid, exe), timeout,
                             what="the program under " + launcher[0])
            if child is None:
                self.stop()
                raise RuntimeError("the program did not start under " + " ".join(launcher))
            self.pid = child

    # -- finding the window
    def accessible(self, timeout=20):
        """The program's AT-SPI application object."""
        def look():
            desk = Atspi.get_desktop(0)
            for a in children(desk):
                try:
                    if a.get_process_id() == self.pid:
                        return a
                except Exception:
                    pass
            return None
        if self._app is None:
            self._app = wait_for(look, timeout, what="the program on the accessibility bus")
            if self._app is None:
                raise RuntimeError("the program did not appear on the accessibility bus; stderr:\n" + self.stderr())
        return self._app

    def frame(self, timeout=20):
        """The main window's frame (also waits until the tree is filled)."""
        if self._frame is None:
            app = self.accessible(timeout)
            self._frame = wait_for(lambda: find(app, "frame", "Kestrova"), timeout, what="the main window")
            if self._frame is None:
                raise RuntimeError("no main window; stderr:\n" + self.stderr())
        return self._frame

    def xid(self, timeout=20):
        """The X window id of the main window. In a process namespace of its
        own the window names the program's pid there (the last of its
        NSpid), so that is the pid it is found by."""
        if self._xid is None:
            pid = str(self.pid)
            try:
                with open("/proc/%d/status" % self.pid) as f:
                    pid = next(l.split()[-1] for l in f if l.startswith("NSpid:"))
            except (OSError, StopIteration):
                pass
            by_pid = ["--pid", pid]

            def look():
                out = run("xdotool", "search", "--all", *by_pid, "--name", "^Kestrova$", check_rc=False).split()
                for w in out:
                    if "IsViewable" in run("xwininfo", "-id", w, check_rc=False):
                        return w
                return None
            self._xid = wait_for(look, timeout, what="the X window")
            if self._xid is None:
                raise RuntimeError("no X window for the program")
        return self._xid

    def wait_ready(self, timeout=30):
        """Waits for the window, its X window and the first status line."""
        self.frame(timeout)
        self.xid(timeout)
        wait_for(lambda: self.status() != "", timeout, what="a status line")
        self.activate()
        global _warmed_up
        if not _warmed_up:
            # The first synthetic key on a fresh server can get lost while
            # the keyboard map settles; a harmless Shift takes that place.
            run("xdotool", "key", "shift")
            time.sleep(0.3)
            _warmed_up = True
        return self

    def activate(self):
        run("xdotool", "windowactivate", "--sync", self.xid(), check_rc=False)
        wait_for(lambda: run("xdotool", "getactivewindow", check_rc=False).strip() == str(int(self.xid())),
                 5, what="the window to take the focus")

    # -- widgets
    def find(self, role_name=None, name_=None, pred=None):
        return find(self.frame(), role_name, name_, pred)

    def find_all(self, role_name=None, name_=None, pred=None):
        return find_all(self.frame(), role_name, name_, pred)

    def tree(self):
        """The hardware tree (tree table). The window always has it: a walk
        that missed it (a question left unanswered on a busy machine) is
        walked again."""
        return wait_for(lambda: find_outside_tables(self.frame(), "tree table"), 5, what="the hardware tree")

    def menu_bar(self):
        """The menu bar, which the window always has (walked again as the tree)."""
        return wait_for(lambda: find_outside_tables(self.frame(), "menu bar"), 5, what="the menu bar")

    def search_entry(self):
        split = self.find("split pane")
        return find(split or self.frame(), "text")

    def status(self):
        """Text of the status line (the last label directly in the window's box)."""
        labels = [a for a in children(self._box()) if role(a) == "label"]
        return name(labels[-1]) if labels else ""

    def _box(self):
        f = self._frame if self._frame is not None else self.frame()
        kids = children(f)
        return kids[0] if kids else f

    def tree_rows(self, tree=None):
        """The shown rows of a tree table as (depth, text) in display order;
        text is the label column's text (title, then summary after a line feed)."""
        tree = tree or self.tree()
        rows = []
        ncols = Atspi.Table.get_n_columns(tree)
        for r in range(Atspi.Table.get_n_rows(tree)):
            cell = Atspi.Table.get_accessible_at(tree, r, ncols - 1)
            # The toolkit puts the parent relations on the expander column.
            rows.append((self._depth(Atspi.Table.get_accessible_at(tree, r, 0)), name(cell)))
        return rows

    def _depth(self, cell):
        d = 0
        c = cell
        while True:
            parent = None
            try:
                for rel in c.get_relation_set():
                    if rel.get_relation_type() == Atspi.RelationType.NODE_CHILD_OF:
                        parent = rel.get_target(0)
            except Exception:
                parent = None
            if parent is None or role(parent) == "tree table":
                return d
            d += 1
            c = parent
            if d > 30:
                return d

    def top_titles(self):
        """Titles (first line) of the top-level rows."""
        return [t.split("\n")[0] for d, t in self.tree_rows() if d == 0]

    def selected_row(self, tree=None):
        """Text of the selected row of a tree table, or None."""
        tree = tree or self.tree()
        ncols = Atspi.Table.get_n_columns(tree)
        for r in range(Atspi.Table.get_n_rows(tree)):
            if Atspi.Table.is_row_selected(tree, r):
                return name(Atspi.Table.get_accessible_at(tree, r, ncols - 1))
        return None

    def menus(self):
        """The menu bar as {menu title: [item names, "-" for a separator]}."""
        bar = self.menu_bar()
        out = {}
        for m in children(bar):
            out[name(m)] = [("-" if role(i) == "separator" else name(i)) for i in children(m)]
        return out

    def menu(self, *path):
        """The accessible of a menu or item by its names, from the menu bar."""
        acc = self.menu_bar()
        for p in path:
            acc = next((c for c in children(acc) if name(c) == p), None)
            if acc is None:
                return None
        return acc

    def activate_item(self, *path):
        """Chooses a menu item the way a user does: a click on the menu's title,
        then on each item of the path. (The accessibility action on an item of
        a closed menu makes the toolkit print criticals of its own; on an item
        that opens a modal dialog it would run the dialog inside the
        accessibility call and stall every later query.)"""
        acc = self.menu_bar()
        for i, p in enumerate(path):
            nxt = wait_for(lambda: next((c for c in children(acc) if name(c) == p), None), 5,
                           what="menu item %r" % p)
            if nxt is None:
                raise RuntimeError("no menu item %r" % (path,))
            if i > 0:
                wait_for(lambda: has_state(nxt, Atspi.StateType.SHOWING), 5, what="%r to show" % p)
            self.click(nxt)
            acc = nxt

    def accelerator(self, *path):
        """The accelerator of a menu item as the toolkit names it ("<Primary>q",
        "F5"); AT-SPI reports "mnemonic;path;accelerator"."""
        item = self.menu(*path)
        return (Atspi.Action.get_key_binding(item, 0) or "").split(";")[-1]

    # -- input
    def key(self, *keys, delay_ms=40):
        """Presses keys in the focused window (xdotool names: ctrl+f, Escape, F5)."""
        run("xdotool", "key", "--clearmodifiers", "--delay", str(delay_ms), *keys)
        time.sleep(0.3)

    def type(self, text, delay_ms=30):
        run("xdotool", "type", "--delay", str(delay_ms), text)
        time.sleep(0.4)

    def click(self, acc, button=1, repeat=1):
        """Clicks the centre of an accessible (screen coordinates)."""
        ext = acc.get_extents(Atspi.CoordType.SCREEN)
        if ext.x < -100000 or ext.y < -100000:
            # The toolkit has no place for rows scrolled out of view.
            raise RuntimeError("%s %r is not on screen" % (role(acc), name(acc)))
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        # --sync waits for a movement: none comes when the pointer is there.
        here = run("xdotool", "getmouselocation", check_rc=False)
        if "x:%d y:%d " % (x, y) not in here:
            run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button))
        time.sleep(0.4)

    def tree_cell(self, title, tree=None):
        """The label cell of the first shown row whose first line is title."""
        tree = tree or self.tree()
        ncols = Atspi.Table.get_n_columns(tree)
        for r in range(Atspi.Table.get_n_rows(tree)):
            c = Atspi.Table.get_accessible_at(tree, r, ncols - 1)
            if name(c).split("\n")[0] == title:
                return c
        return None

    # -- outputs
    def clipboard(self):
        return run("xclip", "-o", "-selection", "clipboard", check_rc=False)

    def screenshot(self, path):
        return screenshot(path)

    def settings(self):
        """The settings file as written by the program ({} when absent)."""
        try:
            with open(self.settings_path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def geometry(self):
        """(x, y, width, height) of the main window's client area on screen."""
        out = run("xwininfo", "-id", self.xid())
        v = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            m = re.search(r"%s:\s+(-?\d+)" % label, out)
            v[key] = int(m.group(1)) if m else None
        return v["x"], v["y"], v["w"], v["h"]

    def wm_state(self):
        """The window manager's _NET_WM_STATE atoms of the main window."""
        out = run("xprop", "-id", self.xid(), "_NET_WM_STATE", check_rc=False)
        return set(re.findall(r"_NET_WM_STATE_\w+", out))

    def stderr(self):
        if not self._stderr.closed:
            self._stderr.flush()
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def check_stderr(self):
        """A failed check for every toolkit critical or warning printed."""
        bad = [l for l in self.stderr().splitlines() if BAD_OUTPUT.search(l)]
        return check(not bad, "no toolkit critical or warning on stderr" + ("".join("\n    " + l for l in bad)))

    def check_sanitizer(self, what):
        """A failed check when a sanitizer reported anything; the report, from
        its first line on, comes with it."""
        lines = self.stderr().splitlines()
        first = next((i for i, l in enumerate(lines) if SANITIZER.search(l)), None)
        return check(first is None, what + ": no sanitizer report" +
                     ("".join("\n    " + l for l in lines[first:first + 60]) if first is not None else ""))

    # -- the end
    def close(self, keys=("alt+F4",)):
        """Closes the window with keys (openbox binds Alt+F4) and waits for the exit."""
        self.activate()
        self.key(*keys)
        return self.wait_exit()

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout * PATIENCE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            check(False, "the program ended within %d s" % timeout)
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.check_stderr()
        return False


def showing(acc):
    """True when the accessible exists and is on screen."""
    return acc is not None and has_state(acc, Atspi.StateType.SHOWING)


def select(app, title):
    """Clicks the tree row whose first line is title and waits until it is the
    selected row; a failed check when there is no such row."""
    cell = wait_for(lambda: app.tree_cell(title), 10, what="tree row %r" % title)
    if not check(cell is not None, "tree row %r" % title):
        return False
    app.click(cell)
    wait_for(lambda: (app.selected_row() or "").split("\n")[0] == title, 5, what="selection of " + title)
    time.sleep(0.4)
    return True


def start(settings=None, env=None, args=(), home=None, sys_dir=None, hostname=None, binds=(), launcher=(),
          ready=True, timeout=30):
    """Starts the program (with sys_dir, hostname, binds: on that machine, see
    machine_command; through a launcher: that argv before the program's);
    with ready, waits up to timeout seconds until its window is up and
    focused."""
    app = App(settings=settings, env=env, args=args, home=home, sys_dir=sys_dir, hostname=hostname, binds=binds,
              launcher=launcher, timeout=timeout)
    if ready:
        try:
            app.wait_ready(timeout)
        except Exception:
            app.stop()
            raise
    return app


def save_shot(app, name_):
    """A screenshot kept in KESTROVA_SHOTS (when set) or the work folder; its
    path is printed and returned."""
    d = os.environ.get("KESTROVA_SHOTS") or WORK
    os.makedirs(d, exist_ok=True)
    path = app.screenshot(os.path.join(d, name_))
    print("screenshot " + path)
    return path


def popup_menu(app):
    """The shown context menu: a menu in a window of its own, not one of the
    menu bar's."""
    for m in find_all(app.accessible(), "menu", max_depth=4):
        try:
            parent = m.get_parent()
        except Exception:
            continue
        if role(parent) == "window" and showing(m):
            return m
    return None


def start_time(pid):
    """A process's start time in clock ticks after boot (stat field 22)."""
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def round_trip_ms(acc):
    """Milliseconds one question to the program over AT-SPI takes to come
    back (its extents, which the bus never caches): the program answers only
    from its main loop."""
    t0 = time.monotonic()
    try:
        acc.get_extents(Atspi.CoordType.SCREEN)
    except Exception:  # the bus gave up waiting: at least that long
        pass
    return (time.monotonic() - t0) * 1000.0


def round_trips(acc, seconds, step=0.05):
    """The round trips to the program over `seconds`, asked every `step`
    seconds, in milliseconds."""
    trips = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        trips.append(round_trip_ms(acc))
        time.sleep(step)
    return trips


def check_answering(trips, what, bound_ms=150):
    """The program answered throughout: most round trips within bound_ms (a
    quiet machine keeps them all there) and none held for a second. A main
    loop that is blocked holds the first question for the whole wait, and
    every question asked meanwhile after it; a busy machine that delays
    the program now and then lets through one or two slow answers."""
    trips = sorted(trips)
    if not check(bool(trips), what + ": questions were asked"):
        return
    slow = sum(1 for t in trips if t >= bound_ms)
    check(slow * 10 <= len(trips) and trips[-1] < 1000,
          "%s: %d of %d round trips at %d ms or more, the longest %.0f ms, the median %.0f ms"
          % (what, slow, len(trips), bound_ms, trips[-1], trips[len(trips) // 2]))


def clear_clipboard():
    """Empties the clipboard, so that what a copy puts there is its own."""
    # xclip stays behind to serve the selection; it must not hold our pipes.
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    time.sleep(0.2)


def details_table(app):
    """The details table: the shown tree table beside the hardware tree."""
    return next((t for t in app.find_all("tree table")[1:] if has_state(t, Atspi.StateType.SHOWING)), None)


def dialogs(app, roles=("dialog", "alert", "file chooser")):
    """The program's shown dialogs (its top-level windows of these roles)."""
    return [w for w in children(fresh(app.accessible())) if role(w) in roles and has_state(w, Atspi.StateType.SHOWING)]


def dialog(app, title=None, timeout=8, settle=0.3):
    """The shown dialog of that title (any shown dialog without one), once it
    has had `settle` seconds to be drawn; None when none opens."""
    found = wait_for(lambda: next((w for w in dialogs(app) if title is None or name(w) == title), None),
                     timeout, what="the dialog %r" % title)
    time.sleep(settle)
    return fresh(found) if found else None


def no_dialog(app, timeout=5):
    """True once every dialog has closed (within the wait)."""
    return wait_for(lambda: not dialogs(app), timeout, what="every dialog to close") is not None


def message_dialog(app, text):
    """The open message dialog one of whose labels holds `text`, or None."""
    for d in find_all(app.accessible(), pred=lambda a: role(a) in ("alert", "dialog"), max_depth=6):
        if any(text in name(l) for l in find_all(d, "label")):
            return d
    return None


def process_cell(app, pid):
    """The pid cell of the process list's row of `pid`, or None."""
    table = app.find("table", "Processes")
    if table is None:
        return None
    for r in range(Atspi.Table.get_n_rows(table)):
        c = Atspi.Table.get_accessible_at(table, r, 0)
        if name(c) == str(pid):
            return c
    return None


def ask_to_end(app, pid, timeout=5):
    """Selects the process list's row of `pid` and presses "End process";
    the confirmation, or None."""
    # The list goes on refreshing and sorting: a row may move between finding
    # its place and the click, so the press can select another row (whose
    # confirmation is cancelled) or none; then it is tried again.
    for _ in range(3):
        c = wait_for(lambda: process_cell(app, pid), 10, what="the row of %d" % pid)
        if c is None:
            return None
        app.click(c)
        button = app.find("push button", "End process")
        table = app.find("table", "Processes")
        if table is not None and Atspi.Table.get_n_selected_rows(table) > 0:
            check(has_state(button, Atspi.StateType.SENSITIVE), "End process is enabled with a row selected")
        app.click(button)
        dlg = wait_for(lambda: message_dialog(app, "(PID %d)?" % pid), timeout, what="the confirmation")
        if dlg is not None:
            return dlg
        if message_dialog(app, "(PID "):
            app.key("Escape")
            wait_for(lambda: message_dialog(app, "(PID ") is None, 5, what="the other confirmation to close")
    return None


def no_failure_within(app, seconds):
    """True when no "could not be ended" message shows up for `seconds`."""
    end = time.time() + seconds
    while time.time() < end:
        if message_dialog(app, "The process could not be ended."):
            return False
        time.sleep(0.2)
    return True


def filter_processes(app, text, entry_name="Filter processes…"):
    """Types text into the process list's filter entry (named entry_name in
    the window's language), replacing what it held."""
    entry = wait_for(lambda: app.find(pred=lambda a: role(a) == "text" and name(a) == entry_name), 10,
                     what="the filter entry")
    app.click(entry)
    app.key("ctrl+a", "BackSpace")
    if text:
        app.type(text)
    time.sleep(0.6)


# ---- the desktop around the window ------------------------------------------

_PANEL_SCRIPT = r'''
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: F401
height = int(sys.argv[1])
w = Gtk.Window()
w.set_type_hint(Gdk.WindowTypeHint.DOCK)
w.set_decorated(False)
screen = w.get_screen()
w.set_default_size(screen.get_width(), height)
w.move(0, screen.get_height() - height)
w.show_all()
print(w.get_window().get_xid(), flush=True)
Gtk.main()
'''


def work_area():
    """(x, y, width, height) of the window manager's work area (_NET_WORKAREA)."""
    out = run("xprop", "-root", "_NET_WORKAREA", check_rc=False)
    nums = [int(n) for n in re.findall(r"-?\d+", out.split("=", 1)[-1])] if "=" in out else []
    return tuple(nums[:4]) if len(nums) >= 4 else None


def screen_size():
    out = run("xdotool", "getdisplaygeometry")
    w, h = out.split()
    return int(w), int(h)


class Panel:
    """A desktop panel of `height` pixels along the bottom of the screen: a dock
    window whose strut the window manager takes off the work area, as a
    desktop's task bar does."""

    def __init__(self, height=40):
        env = dict(os.environ, NO_AT_BRIDGE="1")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", _PANEL_SCRIPT, str(height)], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        xid = self.proc.stdout.readline().strip()
        if not xid:
            raise RuntimeError("the panel did not start")
        sw, sh = screen_size()
        run("xprop", "-id", xid, "-f", "_NET_WM_STRUT", "32c", "-set", "_NET_WM_STRUT", "0, 0, 0, %d" % height)
        run("xprop", "-id", xid, "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set", "_NET_WM_STRUT_PARTIAL",
            "0, 0, 0, %d, 0, 0, 0, 0, 0, 0, 0, %d" % (height, sw - 1))
        want = (0, 0, sw, sh - height)
        if wait_for(lambda: work_area() == want, 5, what="the work area without the panel") is None:
            self.stop()
            raise RuntimeError("the window manager kept the work area %r" % (work_area(),))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def contrast(a, b, scale=255):
    """The contrast ratio of two (r, g, b) colours of 0..scale (WCAG 2): 255
    for the bytes of a screenshot, 1 for its fractions."""
    def lum(c):
        def ch(v):
            v = v / float(scale)
            return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
        return 0.2126 * ch(c[0]) + 0.7152 * ch(c[1]) + 0.0722 * ch(c[2])
    la, lb = sorted((lum(a), lum(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def text_contrast(png, box):
    """(contrast, ground, ink) of the text in box = (x, y, w, h) of a
    screenshot: the ground is the box's most common colour, the ink the pixel
    that differs most from it (the core of a glyph's stem carries the full
    text colour; antialiased edges lie in between)."""
    x, y, w, h = box
    rows = pixels(png, x, y, w, h)
    counts = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    ground = max(counts, key=counts.get)
    ink = max(counts, key=lambda p: contrast(p, ground))
    return contrast(ink, ground), ground, ink
