#!/usr/bin/env bash
# Closing the window while the main loop is busy, under AddressSanitizer:
# drives tests/window/test_frame_sanitize.py on the sanitizer build that
# tests/window/sanitize_build.sh keeps beside the given one.
#   bash window_frame_sanitize.sh KESTROVA_BINARY SOURCE_DIR
set -u
src=$2
binary=$(bash "$src/tests/window/sanitize_build.sh" "$1" "$src") || exit $?
# Leaks of the toolkit's own caches at exit are not what this test looks for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash "$src/tests/window/run.sh" "$binary" "$src/tests/window/test_frame_sanitize.py"
