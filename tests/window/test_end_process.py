"""Ending another user's process as a user meets it, in a private pid
namespace of its own: the window runs as root of a user namespace (so the
kernel refuses it a process of nobody's), and a stand-in laid over
/usr/bin/pkexec hands its argument vector to a broker that runs it with real
root rights, as pkexec would after the authentication. The broker can let
the target end and hand its pid to a successor first, and can take thirty
seconds to answer. Checked: the normal case signals the target exactly once;
a target replaced during the authentication is not signalled, its successor
lives and no failure is shown; the window goes on answering AT-SPI questions
(within 150 ms on a quiet machine) while the runner waits, and a second End
starts no second prompt."""
import os
import shutil
import subprocess
import tempfile
import time

import kwin
from kwin import check, equal

if not kwin.can_fake_machine() or not os.path.exists("/usr/bin/pkexec"):
    print("skipped: needs root, unshare and a /usr/bin/pkexec to lay a stand-in over")
    raise SystemExit(77)
if subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "-m", "--", "unshare", "--user",
                   "--map-root-user", "true"]).returncode != 0:
    print("skipped: no pid or user namespaces")
    raise SystemExit(77)

ENGLISH = {"language": "en", "theme": "light"}
REAL = os.path.realpath(kwin.BINARY)
TAG = "ep%d-" % os.getpid()

# The broker, real root inside the pid namespace: starts the target as
# nobody (its SIGTERMs go to a log as lines), then runs what the stand-in
# hands over and answers with its exit status.
BROKER = r'''
import os, signal, subprocess, sys, time
d, mode, tag = sys.argv[1:4]
COUNTER = ("import os, signal, time\n"
           "signal.signal(signal.SIGTERM, lambda n, f: os.write(1, b'TERM\\n'))\n"
           "os.write(1, b'READY\\n')\n"
           "while True: time.sleep(1000)\n")
def as_nobody():
    os.setgroups([])
    os.setresgid(65534, 65534, 65534)
    os.setresuid(65534, 65534, 65534)
def counter(name):
    log = open(os.path.join(d, name + ".log"), "ab")
    p = subprocess.Popen([sys.executable, "-c", COUNTER, tag + name], stdout=log, stdin=subprocess.DEVNULL,
                         preexec_fn=as_nobody)
    while b"READY" not in open(os.path.join(d, name + ".log"), "rb").read():
        time.sleep(0.02)
    return p
target = counter("target")
open(os.path.join(d, "target.pid.tmp"), "w").write(str(target.pid))
os.rename(os.path.join(d, "target.pid.tmp"), os.path.join(d, "target.pid"))
request = os.path.join(d, "request")
keep = []
while True:
    while not os.path.exists(request):
        time.sleep(0.02)
    argv = open(request).read().splitlines()
    os.remove(request)
    with open(os.path.join(d, "calls.log"), "a") as f:
        f.write(" ".join(argv) + "\n")
    if mode == "slow":
        time.sleep(30)
    if mode == "replace":
        pid = target.pid
        target.kill()
        target.wait()
        for _ in range(200):
            with open("/proc/sys/kernel/ns_last_pid", "w") as f:
                f.write(str(pid - 1))
            s = counter("successor")
            if s.pid == pid:
                keep.append(s)
                open(os.path.join(d, "successor.pid"), "w").write(str(s.pid))
                break
            s.kill()
            s.wait()
            os.truncate(os.path.join(d, "successor.log"), 0)
    rc = subprocess.run(argv[1:]).returncode
    open(os.path.join(d, "answer.tmp"), "w").write(str(rc))
    os.rename(os.path.join(d, "answer.tmp"), os.path.join(d, "answer"))
'''

# Inside the new pid and mount namespaces: the stand-in over pkexec, the
# broker, then the window in a user namespace of its own.
LAUNCH = ('set -e; d=$1; mode=$2; tag=$3; shift 3; '
          'mount --bind "$d/pkexec" /usr/bin/pkexec; '
          '/usr/bin/python3 "$d/broker.py" "$d" "$mode" "$tag" & '
          'while [ ! -e "$d/target.pid" ]; do sleep 0.05; done; '
          'unshare --user --map-root-user -- "$@"; kill $! 2>/dev/null || true')


def namespace(mode):
    """A fresh folder with the broker and the stand-in, and the launcher."""
    d = tempfile.mkdtemp(prefix="end-", dir=kwin.WORK)
    with open(os.path.join(d, "broker.py"), "w") as f:
        f.write(BROKER)
    standin = os.path.join(d, "pkexec")
    with open(standin, "w") as f:
        f.write('#!/bin/sh\nd="%s"\nprintf "%%s\\n" "$0" "$@" >"$d/request.tmp" && mv "$d/request.tmp" "$d/request"\n'
                'while [ ! -e "$d/answer" ]; do sleep 0.05; done\n'
                'rc=$(cat "$d/answer"); rm -f "$d/answer"; exit "$rc"\n' % d)
    os.chmod(standin, 0o755)
    launcher = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "-m", "--", "/bin/sh", "-c", LAUNCH,
                "sh", d, mode, TAG]
    return d, launcher


def read(d, name_):
    try:
        with open(os.path.join(d, name_)) as f:
            return f.read()
    except OSError:
        return ""


def outer_pid(marker):
    """The pid (as seen from here) of the live process whose command line
    holds the argument marker, or None."""
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                args = f.read().split(b"\0")
            with open("/proc/%s/stat" % p) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if marker.encode() in args and state != "Z":
            return int(p)
    return None


def alive(marker):
    return outer_pid(marker) is not None


def open_tools(app):
    app.click(app.tree_cell("Tools"))
    return kwin.wait_for(lambda: app.find("table", "Processes"), 10, what="the process list")


def end_target(app, d):
    """Asks to end the broker's target and confirms; its pid in the namespace."""
    pid = int(read(d, "target.pid"))
    dlg = kwin.ask_to_end(app, pid)
    if not check(dlg is not None, "the confirmation for nobody's process"):
        return None
    app.click(kwin.find(dlg, "push button", "End process"))
    return pid


# ---- the normal case: exactly one SIGTERM -------------------------------------
d, launcher = namespace("plain")
with kwin.start(settings=dict(ENGLISH), launcher=launcher) as app:
    open_tools(app)
    pid = end_target(app, d)
    if pid:
        kwin.wait_for(lambda: "TERM" in read(d, "target.log"), 10, what="the target's SIGTERM")
        check(kwin.no_failure_within(app, 1.5), "no failure is shown")
        equal(read(d, "target.log").split(), ["READY", "TERM"], "the target got exactly one SIGTERM")
        outer = outer_pid(TAG + "target")
        start = kwin.start_time(outer) if outer else None
        equal(read(d, "calls.log").splitlines(),
              ["/usr/bin/pkexec %s --end-process %d %s" % (REAL, pid, start)],
              "pkexec gets the program's own path, the mode, the pid and the start time")
        check(alive(TAG + "target"), "the target, which ignores SIGTERM, lives on")
    app.close()

# ---- the target is replaced during the authentication ------------------------------
d, launcher = namespace("replace")
with kwin.start(settings=dict(ENGLISH), launcher=launcher) as app:
    open_tools(app)
    pid = end_target(app, d)
    if pid:
        kwin.wait_for(lambda: read(d, "successor.pid"), 15, what="the successor")
        if check(read(d, "successor.pid") == str(pid), "a successor got the pid %d" % pid):
            check(kwin.no_failure_within(app, 2.0), "a process replaced meanwhile counts as ended: no failure")
            equal(read(d, "successor.log").split(), ["READY"], "the successor got no SIGTERM")
            check(alive(TAG + "successor"), "the successor lives")
    app.close()

# ---- thirty seconds of authentication: the window goes on answering ------------------
d, launcher = namespace("slow")
with kwin.start(settings=dict(ENGLISH), launcher=launcher) as app:
    open_tools(app)
    pid = end_target(app, d)
    if pid:
        kwin.wait_for(lambda: read(d, "calls.log"), 10, what="the runner to start")
        trips = kwin.round_trips(app.frame(), 2.5)
        kwin.check_answering(trips, "the window answers while the runner waits")
        # A second End while the first waits: no confirmation, no second prompt.
        c = kwin.process_cell(app, pid)
        if c is not None:
            app.click(c)
        app.click(app.find("push button", "End process"))
        check(kwin.wait_for(lambda: kwin.message_dialog(app, "(PID %d)?" % pid), 1.0) is None,
              "a second End while the first waits asks nothing")
        kwin.check_answering(kwin.round_trips(app.frame(), 1.0), "and after the second End")
        check(not read(d, "target.log").count("TERM"), "the runner was still waiting through these checks")
        kwin.wait_for(lambda: "TERM" in read(d, "target.log"), 15, what="the target's SIGTERM")
        check(kwin.no_failure_within(app, 1.5), "no failure is shown")
        equal(len(read(d, "calls.log").splitlines()), 1, "the runner was started once")
        equal(read(d, "target.log").split(), ["READY", "TERM"], "the target got exactly one SIGTERM")
    app.close()

shutil.rmtree(d, ignore_errors=True)
kwin.finish()
