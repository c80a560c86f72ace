#!/usr/bin/env bash
# The details pane, its copy actions and its live panes, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_details.py"
