"""Closing the window while the main loop is busy (run by
tests/scripts/window_frame_sanitize.sh on a build with AddressSanitizer).

A burst of F5 keeps the loop collecting for a few seconds, so the second
timers of the monitor bar and of the live view on screen are due when the
close request comes in the same iteration; no callback may then reach a
destroyed widget. Also closes the window while a privileged child keeps the
loop waiting, and switches the language, which replaces the menu bar
from inside one of its own items."""
import os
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

# Closed while a privileged child keeps the loop waiting (a stand-in pkexec
# that answers "dismissed" after 2.5 s, laid over the real one).
if kwin.can_fake_machine():
    slow = os.path.join(kwin.WORK, "slow-pkexec")
    with open(slow, "w") as f:
        f.write("#!/bin/sh\nsleep 2.5\nexit 126\n")
    os.chmod(slow, 0o755)
    for view in ("network", "tools"):
        with kwin.start(settings={"language": "en", "start_view": view}, binds=[(slow, "/usr/bin/pkexec")]) as app:
            app.activate_item("File", "Read with administrator rights")
            time.sleep(0.5)
            app.key("alt+F4")
            equal(app.wait_exit(60), 0, "start view %r, closed while the privileged child runs" % view)
            app.check_sanitizer("closed during elevation, %r" % view)

# The language menu replaces the menu bar from inside one of its items.
with kwin.start(settings={"language": "en"}) as app:
    app.activate_item("View", "Language", "Deutsch")
    kwin.wait_for(lambda: app.settings().get("language") == "de", 10)
    equal(app.settings().get("language"), "de", "language chosen from the menu")
    app.key(*(["F5"] * 30 + ["alt+F4"]), delay_ms=0)
    equal(app.wait_exit(60), 0, "closed after a language change")
    app.check_sanitizer("language change")

kwin.finish()
