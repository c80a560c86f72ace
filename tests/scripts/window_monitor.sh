#!/usr/bin/env bash
# The monitor bar on fixture machines, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_monitor.py"
