#!/usr/bin/env bash
# Closing the window while the main loop is busy, under AddressSanitizer:
# builds the program with KESTROVA_SANITIZE into a folder beside the given
# build (kept for the next run), then drives tests/window/test_frame_sanitize.py.
#   bash window_frame_sanitize.sh KESTROVA_BINARY SOURCE_DIR
set -u
bin=$1
src=$2
build="$(dirname "$(readlink -f "$bin")")/sanitize"
command -v cmake >/dev/null || { echo "skipped: no cmake"; exit 77; }
if ! { cmake -S "$src" -B "$build" -DKESTROVA_SANITIZE=ON -DKESTROVA_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug \
         >"$build.log" 2>&1 &&
       cmake --build "$build" -j"$(nproc)" --target kestrova kestrova_gtk >>"$build.log" 2>&1; }; then
    tail -n 30 "$build.log"
    echo "the sanitizer build failed"
    exit 1
fi
# Leaks of the toolkit's own caches at exit are not what this test looks for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash "$src/tests/window/run.sh" "$build/kestrova" "$src/tests/window/test_frame_sanitize.py"
