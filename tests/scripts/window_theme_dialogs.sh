#!/usr/bin/env bash
# Theme, language and the dialogs, driven for real on their own display.
exec bash "$2/tests/window/run.sh" "$1" "$2/tests/window/test_theme_dialogs.py"
