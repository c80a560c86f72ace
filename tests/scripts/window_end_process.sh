#!/usr/bin/env bash
# Ending another user's process through the runner, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_end_process.py"
