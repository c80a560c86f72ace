#!/usr/bin/env bash
# The endurance walk through the whole window under AddressSanitizer and
# UndefinedBehaviorSanitizer: drives tests/window/test_endurance.py on the
# sanitizer build that tests/window/sanitize_build.sh keeps beside the given
# one.
#   bash window_endurance.sh KESTROVA_BINARY SOURCE_DIR [WALK...]
set -u
src=$(cd "$2" && pwd)
binary=$(bash "$src/tests/window/sanitize_build.sh" "$1" "$src") || exit $?
shift 2
# Leaks are looked for; those of the font library's own caches are not ours.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$src/tests/window/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash "$src/tests/window/run.sh" "$binary" "$src/tests/window/test_endurance.py" "$@"
