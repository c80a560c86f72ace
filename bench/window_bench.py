"""Shared parts of the window figures (bench/window_*.py, run by hand through
bench/window_*.sh on their own display): the program started plainly or
through a launcher that gives it a prepared machine, and the readings of
its processor time and resident memory from /proc."""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "window"))
import kwin  # noqa: E402

RECORDING = os.path.join(SOURCE, "..", "shared", "data", "usb", "usbkbd.umockdev")
TICKS = os.sysconf("SC_CLK_TCK")
ENGLISH = {"language": "en", "theme": "light"}


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_seconds(pid):
    return kwin.cpu_ticks(pid) / TICKS


def share_of_one_core(pid, seconds):
    """Processor time of pid over `seconds` of wall time, in % of one core."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def memory_kib(pid):
    """(resident now, resident peak) in KiB, from /proc/PID/status."""
    v = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                v[key] = int(rest.split()[0])
    return v.get("VmRSS", 0), v.get("VmHWM", 0)


# ---- launchers: argv put before the program's own path -----------------------

def sensors_launcher():
    """A mount namespace whose /sys/class holds only a hwmon folder of three
    chips (this machine has no /sys/class/hwmon to lay anything over)."""
    root, _ = kwin.hwmon_class({
        "hwmon0": {"name": "k10temp", "temp1_input": "62500", "temp1_label": "Tctl", "temp2_input": "45000"},
        "hwmon1": {"name": "nct6798", "fan1_input": "1200", "in0_input": "1200", "in0_label": "Vcore",
                   "power1_input": "12500000"},
        "hwmon2": {"name": "nvme", "temp1_input": "38850", "temp1_label": "Composite", "temp1_crit": "84850"},
    })
    return ["unshare", "-m", "--", "/bin/sh", "-c", 'mount --bind "$1" /sys/class && shift && exec "$@"',
            "sh", root]


def usb_launcher():
    """umockdev-run with the recorded USB keyboard laid over /sys, or None."""
    if not shutil.which("umockdev-run") or not os.path.exists(RECORDING):
        return None
    return ["umockdev-run", "-d", RECORDING, "--"]


processes_launcher = kwin.processes_launcher


def viewable_window(title):
    for w in kwin.run("xdotool", "search", "--all", "--name", title, check_rc=False).split():
        if "IsViewable" in kwin.run("xwininfo", "-id", w, check_rc=False):
            return w
    return None


def start(settings, launcher=None, env=None, timeout=60):
    """The program with its window up; through a launcher, app.pid is the
    program's own process (the accessibility bus knows it by that pid)."""
    if launcher is None:
        return kwin.start(settings=settings, env=env)
    app = kwin.start(settings=settings, env=env, launcher=launcher, ready=False, timeout=timeout)
    # In a process namespace the window names the program's inner pid: find
    # it by its title (one program runs on this display).
    app.frame(timeout)
    app._xid = kwin.wait_for(lambda: viewable_window("^Kestrova$"), timeout, what="the X window")
    app.wait_ready(timeout)
    return app


def selected_title(app):
    return (app.selected_row() or "").split("\n")[0]


def select_top(app, prefix):
    """Clicks the first top-level row whose title starts with prefix."""
    title = kwin.wait_for(lambda: next((t for t in app.top_titles() if t.startswith(prefix)), None), 10,
                          what="a top-level row " + prefix)
    if title is None:
        return False
    app.click(app.tree_cell(title))
    return kwin.wait_for(lambda: selected_title(app).startswith(prefix), 5, what="the selection of " + prefix)


def process_count(app):
    """The process list's own count line ("N of M processes"), once shown."""
    def look():
        lab = app.find(pred=lambda a: kwin.role(a) == "label" and kwin.name(a).endswith(" processes") and
                       kwin.name(a).split(" ")[0].isdigit())
        return kwin.name(lab) if lab else None
    return kwin.wait_for(look, 10, what="the process count")
