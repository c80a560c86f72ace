#!/usr/bin/env bash
# The network and sensor graphs on namespaces and fixture chips of their own, driven for real on their own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_graphs.py"
