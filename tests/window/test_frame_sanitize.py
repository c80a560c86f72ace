"""Closing the window while the main loop is busy (run by
tests/scripts/window_frame_sanitize.sh on a build with AddressSanitizer).

A burst of F5 keeps the loop collecting for a few seconds, so the second
timers of the monitor bar and of the live view on screen are due when the
close request comes in the same iteration; no callback may then reach a
destroyed widget. Also closes the window while a privileged child waits for
the password, for the protected values and for ending another user's
process, and switches the language, which replaces the menu bar from inside
one of its own items."""
import os
import subprocess
import time

import kwin
from kwin import equal

for view in ("", "network", "sensors", "tools", "storage"):
    for close in ("alt+F4", "ctrl+q"):
        with kwin.start(settings={"language": "en", "start_view": view}) as app:
            app.key(*(["F5"] * 60 + [close]), delay_ms=0)
            rc = app.wait_exit(60)
            equal(rc, 0, "start view %r, closed by %s while busy: exit status" % (view, close))
            app.check_sanitizer("start view %r, %s" % (view, close))


def closed_at_once(app, what):
    """Alt+F4, then the exit status 0 well before the stand-in answers: a
    program that waited for its child would take the stand-in's whole sleep."""
    t0 = time.monotonic()
    app.key("alt+F4")
    equal(app.wait_exit(15), 0, what + ": exit status")
    took = time.monotonic() - t0
    kwin.check(took < ANSWER_S / 3, "%s: exits at once (%.1f s, the stand-in answers after %d s)"
               % (what, took, ANSWER_S))


# Closed while a privileged child waits for the password (a stand-in pkexec
# that answers "dismissed" only after ANSWER_S seconds, laid over the real
# one): the program exits at once, and the answer, should it come, reaches
# nothing.
ANSWER_S = 60
if kwin.can_fake_machine():
    slow = os.path.join(kwin.WORK, "slow-pkexec")
    with open(slow, "w") as f:
        f.write("#!/bin/sh\nsleep %d\nexit 126\n" % ANSWER_S)
    os.chmod(slow, 0o755)
    for view in ("network", "tools"):
        with kwin.start(settings={"language": "en", "start_view": view}, binds=[(slow, "/usr/bin/pkexec")]) as app:
            app.activate_item("File", "Read with administrator rights")
            kwin.wait_for(lambda: app.status().startswith("Asking"), 10, what="the elevation to start")
            closed_at_once(app, "start view %r, closed while the privileged child runs" % view)
            app.check_sanitizer("closed during elevation, %r" % view)

    # The same while ending another user's process: the window runs as root
    # of a user namespace of its own, which may not signal nobody's process.
    if subprocess.run(["unshare", "--user", "--map-root-user", "-m", "true"]).returncode == 0:
        nobody = subprocess.Popen(["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "/bin/sleep", "600"])
        userns = ["unshare", "--user", "--map-root-user", "-m", "--", "/bin/sh", "-c",
                  'mount --bind "$1" /usr/bin/pkexec && shift && exec "$@"', "sh", slow]
        try:
            with kwin.start(settings={"language": "en", "start_view": "tools"}, launcher=userns) as app:
                kwin.wait_for(lambda: app.find("table", "Processes"), 10, what="the process list")
                kwin.filter_processes(app, str(nobody.pid))
                dlg = kwin.ask_to_end(app, nobody.pid)
                if kwin.check(dlg is not None, "the confirmation for nobody's process"):
                    app.click(kwin.find(dlg, "push button", "End process"))
                    kwin.wait_for(lambda: kwin.message_dialog(app, "(PID") is None, 5, what="the confirmation to go")
                    waiting = kwin.wait_for(lambda: kwin.descendant_running(app.pid, os.path.realpath("/bin/sleep")),
                                            10, what="the stand-in to wait")
                    kwin.check(waiting is not None, "the privileged end waits in the stand-in")
                    closed_at_once(app, "closed while the privileged end runs")
                app.check_sanitizer("closed during a privileged end")
            kwin.check(nobody.poll() is None, "nobody's process was not signalled")
        finally:
            nobody.kill()
            nobody.wait()

# The language menu replaces the menu bar from inside one of its items.
with kwin.start(settings={"language": "en"}) as app:
    app.activate_item("View", "Language", "Deutsch")
    kwin.wait_for(lambda: app.settings().get("language") == "de", 10)
    equal(app.settings().get("language"), "de", "language chosen from the menu")
    app.key(*(["F5"] * 30 + ["alt+F4"]), delay_ms=0)
    equal(app.wait_exit(60), 0, "closed after a language change")
    app.check_sanitizer("language change")

kwin.finish()
