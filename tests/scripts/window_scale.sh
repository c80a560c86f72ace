#!/usr/bin/env bash
# The drawn views at a larger desktop text scale, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_scale.py"
