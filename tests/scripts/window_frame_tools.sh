#!/usr/bin/env bash
# The terminal row and the tree icons on a scaled screen, driven for real.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_frame_tools.py"
