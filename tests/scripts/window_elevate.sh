#!/usr/bin/env bash
# Reading the protected values and saving the report, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_elevate.py"
