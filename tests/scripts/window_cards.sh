#!/usr/bin/env bash
# The disk and USB cards, their heights, reads and drawings, driven for real on its own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_cards.py"
