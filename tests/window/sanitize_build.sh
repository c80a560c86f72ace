#!/usr/bin/env bash
# Builds the program and its toolkit module with KESTROVA_SANITIZE
# (AddressSanitizer and UndefinedBehaviorSanitizer) into "sanitize" beside the
# given build, kept so a later run only rebuilds what changed, and prints the
# sanitized program's path. The tests that drive it share that one build; a
# lock keeps two of them from building it at the same time.
#   sanitize_build.sh KESTROVA_BINARY SOURCE_DIR
# Exit 77 (skipped) without cmake or flock.
set -u
bin=$1
src=$(cd "$2" && pwd)
build="$(dirname "$(readlink -f "$bin")")/sanitize"
for tool in cmake flock; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool" >&2; exit 77; }
done
mkdir -p "$build"
exec 9>"$build.lock"
flock 9
if ! { cmake -S "$src" -B "$build" -DKESTROVA_SANITIZE=ON -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF \
         -DCMAKE_BUILD_TYPE=Debug >"$build.log" 2>&1 &&
       cmake --build "$build" -j"$(nproc)" --target kestrova kestrova_gtk >>"$build.log" 2>&1; }; then
    tail -n 30 "$build.log" >&2
    echo "the sanitizer build failed" >&2
    exit 1
fi
echo "$build/kestrova"
