"""Reading the protected values and saving the report, as a user meets them,
with stand-in runners laid over /usr/bin/pkexec and /usr/bin/sudo in a
private mount namespace: each runner behaviour gives its own status line,
the runners get exactly the argument vector of the program's own path and
--root-collect, the window goes on answering while a runner waits six
seconds, a runner found only on PATH is used, and the saved file is the
report of the shown tree."""
import difflib
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time

import kwin
from kwin import check, equal

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(SOURCE, "..", "shared", "data", "smbios", "laptop-smbios-3.2.DMI")
REAL = os.path.realpath(kwin.BINARY)
if not kwin.can_fake_machine():
    print("skipped: needs root and unshare for the stand-in runners")
    raise SystemExit(77)
for runner in ("/usr/bin/pkexec", "/usr/bin/sudo"):
    if not os.path.exists(runner):
        print("skipped: %s is not installed (nothing to lay a stand-in over)" % runner)
        raise SystemExit(77)

WORK = tempfile.mkdtemp(dir=kwin.WORK)
ENGLISH = {"language": "en", "theme": "light"}

# A real exchange text: the program's own --root-collect over the SMBIOS
# sample laid over /sys/firmware.
EXCHANGE = None
if os.path.exists(TABLE):
    fw = os.path.join(WORK, "fw")
    os.makedirs(os.path.join(fw, "dmi", "tables"))
    shutil.copy(TABLE, os.path.join(fw, "dmi", "tables", "DMI"))
    r = subprocess.run(["unshare", "-m", "--", "/bin/sh", "-c", 'mount --bind "$1" /sys/firmware && exec "$2" --root-collect',
                        "sh", fw, REAL], capture_output=True)
    if r.returncode == 0:
        EXCHANGE = os.path.join(WORK, "exchange.txt")
        with open(EXCHANGE, "wb") as f:
            f.write(r.stdout)


def stand_in(name_, body):
    """A runner script that logs its arguments, one a line, then runs body."""
    path = os.path.join(WORK, name_)
    log = path + ".log"
    with open(path, "w") as f:
        f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done >>"%s"\necho --- >>"%s"\n%s\n'
                % (log, log, body))
    os.chmod(path, 0o755)
    return path, log


def not_runnable(name_):
    path = os.path.join(WORK, name_)
    with open(path, "w") as f:
        f.write("")
    os.chmod(path, 0o644)
    return path


def calls(log):
    """The argument vectors a stand-in got."""
    try:
        with open(log) as f:
            text = f.read()
    except OSError:
        return []
    return [c.strip("\n").split("\n") if c.strip("\n") else [] for c in text.split("---\n")[:-1]]


def start(pkexec, sudo):
    """The program with the two stand-ins laid over the runners."""
    return kwin.start(settings=dict(ENGLISH), binds=[(pkexec, "/usr/bin/pkexec"), (sudo, "/usr/bin/sudo")])


def elevate(app):
    app.activate_item("File", "Read with administrator rights")


def wait_chooser(app):
    return kwin.wait_for(lambda: kwin.find(app.accessible(), "file chooser"), 10, what="file chooser")


def file_rows(chooser):
    """How many rows the file chooser's file list shows (0 while it reads)."""
    return sum(kwin.Atspi.Table.get_n_rows(t)
               for t in kwin.find_all(chooser, pred=lambda a: kwin.role(a) in ("table", "tree table")))


def save_to(app, path):
    """Types path into the open file chooser and saves."""
    app.key("ctrl+a")
    app.type(path)
    app.key("Return")


def wait_status(app, pred, what):
    got = kwin.wait_for(lambda: app.status() if pred(app.status()) else None, 15, what=what)
    return got if got is not None else app.status()


FAILED = "Could not read protected data"
SUDO_MSG = "sudo: a password is required"

# ---- the runner table -------------------------------------------------------
cases = [
    # name, pkexec body (None: not runnable), sudo body (None: not runnable),
    # the status, pkexec asked, sudo asked
    ("no runner", None, None, "Neither pkexec nor sudo available", False, False),
    ("pkexec cancelled", "exit 126", "exit 0", "Cancelled \u2014 protected data not read", True, False),
    ("pkexec without authority", "echo 'Error getting authority: Error initializing authority' >&2; exit 127",
     "echo '%s' >&2; exit 1" % SUDO_MSG, FAILED + ": " + SUDO_MSG, True, True),
    ("pkexec answers garbage", "echo garbage; exit 0", "echo '%s' >&2; exit 1" % SUDO_MSG,
     FAILED + ": " + SUDO_MSG, True, True),
    ("the child finds nothing", "printf 'V 1\\nE SMBIOS table not readable\\nA 0|\\n'; exit 1", "exit 0",
     FAILED + ": SMBIOS table not readable", True, False),
]
for label, pk_body, sudo_body, want, pk_asked, sudo_asked in cases:
    pk, pk_log = stand_in("pkexec-" + label.replace(" ", "_"), pk_body) if pk_body else (not_runnable("pk-none"), "")
    su, su_log = stand_in("sudo-" + label.replace(" ", "_"), sudo_body) if sudo_body else (not_runnable("su-none"), "")
    with start(pk, su) as app:
        elevate(app)
        got = wait_status(app, lambda s: s == want, "status of " + label)
        equal(got, want, label + ": status line")
        pk_calls, su_calls = calls(pk_log), calls(su_log)
        equal(len(pk_calls), 1 if pk_asked else 0, label + ": pkexec runs")
        equal(len(su_calls), 1 if sudo_asked else 0, label + ": sudo runs")
        if pk_calls:
            equal(pk_calls[0], [REAL, "--root-collect"], label + ": pkexec's argument vector")
        if su_calls:
            equal(su_calls[0], ["-n", REAL, "--root-collect"], label + ": sudo's argument vector")
        app.check_stderr()

# ---- six seconds of authentication: the window goes on answering -----------
pk, pk_log = stand_in("pkexec-slow", "sleep 6; exit 126")
su, su_log = stand_in("sudo-slow", "exit 1")
with start(pk, su) as app:
    elevate(app)
    kwin.wait_for(lambda: calls(pk_log), 10, what="the runner to start")
    equal(app.status(), "Asking for administrator rights\u2026", "the status while the runner waits")
    trips = kwin.round_trips(app.frame(), 2.0)
    # A second request while the first waits starts no second prompt; F5
    # collects anew meanwhile.
    elevate(app)
    app.key("F5")
    trips += kwin.round_trips(app.frame(), 1.0)
    kwin.check_answering(trips, "the window answers while the runner waits")
    got = wait_status(app, lambda s: s.startswith("Cancelled"), "the slow runner's answer")
    equal(got, "Cancelled \u2014 protected data not read", "the answer is taken when it comes")
    equal(len(calls(pk_log)), 1, "the runner was started once")
    app.check_stderr()

# Saving "With administrator rights": the file chooser waits for the outcome.
pk, pk_log = stand_in("pkexec-slow-save", "sleep 6; exit 126")
with start(pk, su) as app:
    app.key("ctrl+s")
    kwin.wait_for(lambda: kwin.find(app.accessible(), "push button", "With administrator rights"), 10,
                  what="the question")
    app.click(kwin.find(app.accessible(), "push button", "With administrator rights"))
    kwin.wait_for(lambda: calls(pk_log), 10, what="the runner to start")
    time.sleep(1.0)
    check(kwin.find(app.accessible(), "file chooser") is None, "no file chooser while the runner waits")
    chooser = wait_chooser(app)
    check(chooser is not None, "the file chooser opens once the elevation has its outcome")
    # The toolkit's chooser reads its folder after it is shown; dismissed in
    # that instant, its own folder callback finds its list gone and says so.
    # So it is dismissed once its file list shows the folder's rows.
    if chooser is not None:
        check(kwin.wait_for(lambda: file_rows(chooser), 10, what="the chooser's file list"),
              "the file chooser lists its folder")
    app.key("Escape")
    time.sleep(0.5)
    app.check_stderr()

# ---- a runner found only on the search path -----------------------------------
wrappers = os.path.join(WORK, "wrappers")
os.makedirs(wrappers)
on_path = os.path.join(wrappers, "pkexec")
path_log = on_path + ".log"
with open(on_path, "w") as f:
    f.write('#!/bin/sh\nfor a in "$0" "$@"; do printf "%%s\\n" "$a"; done >>"%s"\necho --- >>"%s"\nexit 126\n'
            % (path_log, path_log))
os.chmod(on_path, 0o755)
nothing = not_runnable("nothing-here")
with kwin.start(settings=dict(ENGLISH), env={"PATH": wrappers + ":/usr/bin:/bin"},
                binds=[(nothing, "/usr/bin/pkexec"), (nothing, "/usr/bin/sudo")]) as app:
    elevate(app)
    got = wait_status(app, lambda s: s.startswith(("Cancelled", "Neither", "Could not")), "the runner on PATH")
    equal(got, "Cancelled \u2014 protected data not read", "a runner only on PATH is used")
    equal(calls(path_log), [[on_path, REAL, "--root-collect"]], "started by the absolute path found")
    app.check_stderr()

# ---- a real answer, then saving without the question ------------------------
if EXCHANGE is None:
    print("note: no SMBIOS sample; the accepted-answer case is skipped")
else:
    pk, pk_log = stand_in("pkexec-real", 'cat "%s"; exit 0' % EXCHANGE)
    su, su_log = stand_in("sudo-real", "exit 1")
    with start(pk, su) as app:
        before = [t for d, t in app.tree_rows()]
        elevate(app)
        equal(wait_status(app, lambda s: s == "Protected data read", "accepted"), "Protected data read",
              "accepted answer: status line")
        equal(len(calls(su_log)), 0, "accepted answer: sudo not asked")
        # The memory modules are children of Memory now.
        mem = app.tree_cell("Memory")
        check(mem is not None, "Memory row present")
        app.click(mem)
        app.key("shift+Right")
        rows = [t.split("\n")[0] for d, t in app.tree_rows()]
        check(len(rows) > len(before), "Memory gained module children: %r" % rows)
        # Saving no longer asks: the file chooser comes at once.
        app.key("ctrl+s")
        chooser = wait_chooser(app)
        check(chooser is not None, "Save opens the file chooser without the question")
        out = os.path.join(WORK, "private.txt")
        save_to(app, out)
        kwin.wait_for(lambda: os.path.exists(out), 10, what="saved file")
        check(os.path.exists(out) and stat.S_IMODE(os.stat(out).st_mode) == 0o600,
              "a report with protected values is saved 0600")
        equal(app.status(), "Saved to " + out, "status after saving")
        app.check_stderr()

# ---- saving: the question's three answers, the file, a full disk ------------
def save_dialog(app):
    app.key("ctrl+s")
    return kwin.wait_for(lambda: kwin.find(app.accessible(), "push button", "Without"), 10, what="the question")


def save_without(app, path):
    """Save, "Without" at the question, then path in the file chooser."""
    save_dialog(app)
    app.click(kwin.find(app.accessible(), "push button", "Without"))
    wait_chooser(app)
    save_to(app, path)


def strip_live(text):
    """The report without its creation time, the live values and the Tools node."""
    out = []
    skip = False
    for line in text.splitlines():
        if re.match(r"^=== ", line):
            skip = line.startswith("=== Tools")
        if skip or line.startswith(("Created", "Erstellt")):
            continue
        out.append(line)
    while out and not out[-1].strip():
        out.pop()
    return out


def names(lines):
    """Each line without its value: node titles, section titles, row names."""
    return [re.split(r"(?<=\S)  +", l, maxsplit=1)[0] if not l.startswith("===") else re.sub(r"  \[.*", "", l)
            for l in lines]


pk, pk_log = stand_in("pkexec-save", "exit 126")
su, su_log = stand_in("sudo-save", "exit 1")
with start(pk, su) as app:
    # Cancel: nothing written, nothing asked.
    check(save_dialog(app) is not None, "Save asks about protected details first")
    app.click(kwin.find(app.accessible(), "push button", "Cancel"))
    gone = kwin.wait_for(lambda: kwin.find(app.accessible(), "push button", "Without") is None, 5,
                         what="the question to close")
    check(gone is not None, "Cancel closes the question")
    equal(len(calls(pk_log)), 0, "Cancel runs no elevation")

    # With administrator rights: the elevation runs first, then the chooser.
    save_dialog(app)
    app.click(kwin.find(app.accessible(), "push button", "With administrator rights"))
    kwin.wait_for(lambda: len(calls(pk_log)) == 1, 10, what="the elevation before saving")
    equal(len(calls(pk_log)), 1, "With administrator rights runs the elevation first")
    check(wait_chooser(app) is not None, "the file chooser follows the elevation")
    app.key("Escape")
    time.sleep(0.5)

    # Without: the chooser; the file is the report of the shown tree.
    out = os.path.join(WORK, "report.txt")
    save_without(app, out)
    kwin.wait_for(lambda: os.path.exists(out), 10, what="saved file")
    equal(app.status(), "Saved to " + out, "status after saving")
    with open(out) as f:
        saved = f.read()
    check("=== Tools" in saved, "the saved report holds the Tools node of the shown tree")
    # The report of the same machine: in the window's mount namespace, which
    # has the runners' mounts in its mount table.
    theirs = subprocess.run(["nsenter", "-t", str(app.pid), "-m", REAL, "--report"], capture_output=True, text=True,
                            env=app.env).stdout
    mine, ref = strip_live(saved), strip_live(theirs)
    # Live values (load, memory in use, uptime, counters) differ between two
    # collections; the nodes, sections and row names must not.
    diff = [d for d in difflib.unified_diff(names(ref), names(mine), lineterm="", n=0)
            if d[:1] in "+-" and not d.startswith(("+++", "---"))]
    check(not diff, "the saved report has the nodes, sections and rows of kestrova --report" +
          "".join("\n    " + d for d in diff[:20]))
    same = sum(1 for a, b in zip(mine, ref) if a == b)
    check(same >= 0.5 * len(ref), "most lines equal to the letter (%d of %d)" % (same, len(ref)))
    check(stat.S_IMODE(os.stat(out).st_mode) == 0o644, "a report without protected values is 0644")
    app.check_stderr()

# A full disk: "Could not write", the old file intact.
full = os.path.join(WORK, "full")
os.makedirs(full)
full_disk = ["unshare", "-m", "--", "/bin/sh", "-c", 'mount -t tmpfs -o size=8k none "$1" && '
             'echo old report >"$1/report.txt" && head -c 4000 /dev/zero >"$1/filler" && shift && exec "$@"',
             "sh", full]
with kwin.start(settings=dict(ENGLISH), launcher=full_disk) as app:
    target = os.path.join(full, "report.txt")
    save_without(app, target)
    # The existing file: confirm the replacement.
    confirm = kwin.wait_for(lambda: kwin.find(app.accessible(), "push button", "_Replace") or
                            kwin.find(app.accessible(), "push button", "Replace"), 5, what="replace question")
    if confirm is not None:
        app.click(confirm)
    want = "Could not write " + target
    equal(wait_status(app, lambda s: s.startswith("Could not write") or s.startswith("Saved"), "save outcome"),
          want, "a full disk is a failure")
    inside = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "cat", target], capture_output=True, text=True)
    equal(inside.stdout, "old report\n", "the old file is intact")
    leftovers = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "ls", "-A", full], capture_output=True,
                               text=True).stdout.split()
    equal(sorted(leftovers), ["filler", "report.txt"], "no temporary file is left behind")
    app.check_stderr()

# ---- the real pkexec, as root, without an agent -----------------------------
with kwin.start(settings=dict(ENGLISH)) as app:
    elevate(app)
    got = wait_status(app, lambda s: s.startswith(("Could not", "Protected", "Cancelled", "Neither")), "real pkexec")
    # Without a polkit authority pkexec exits 127; sudo -n then runs the child
    # as root, which finds no SMBIOS table on a machine without one.
    check(got.startswith(FAILED) or got == "Protected data read",
          "a real pkexec without an agent is no cancellation: %r" % got)
    app.check_stderr()

kwin.finish()
