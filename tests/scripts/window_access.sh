#!/usr/bin/env bash
# A window everyone can read and reach, driven for real: the small screen on
# a 1366x768 display of its own, everything else on the usual one.
status=0
KESTROVA_SCREEN=1366x768 bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_access.py" small_screen || status=$?
bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_access.py" position contrast language_switch keyboard \
    rtl_rows || status=$?
exit $status
