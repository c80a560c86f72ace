#!/usr/bin/env bash
# The window frame, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_frame.py"
