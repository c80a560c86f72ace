#!/usr/bin/env bash
# The endurance walk through the whole window under AddressSanitizer and
# UndefinedBehaviorSanitizer: builds the program and its toolkit module with
# KESTROVA_SANITIZE into endurance-asan beside the given build (only those two
# targets; kept, so a later run only rebuilds what changed), then drives
# tests/window/test_endurance.py on that binary.
#   bash window_endurance.sh KESTROVA_BINARY SOURCE_DIR [WALK...]
set -u
bin=$1
src=$(cd "$2" && pwd)
shift 2
build="$(dirname "$(readlink -f "$bin")")/endurance-asan"
command -v cmake >/dev/null || { echo "skipped: no cmake"; exit 77; }
mkdir -p "$build"
if ! { cmake -S "$src" -B "$build" -DKESTROVA_SANITIZE=ON -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF \
         -DCMAKE_BUILD_TYPE=Debug >"$build/endurance-build.log" 2>&1 &&
       cmake --build "$build" -j"$(nproc)" --target kestrova kestrova_gtk >>"$build/endurance-build.log" 2>&1; }; then
    tail -n 30 "$build/endurance-build.log"
    echo "the sanitizer build failed"
    exit 1
fi
# Leaks are looked for; those of the font library's own caches are not ours.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$src/tests/window/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash "$src/tests/window/run.sh" "$build/kestrova" "$src/tests/window/test_endurance.py" "$@"
