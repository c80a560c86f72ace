#!/usr/bin/env bash
# Resident memory of the window after 1 and 11 minutes with the monitor bar
# and the process list running, in a process namespace of 300 processes and
# in one of 1,300 (1,000 more sleeping); the two runs go side by side, each
# on its own display. Run by hand as root:
#   bench/window_memory.sh [KESTROVA_BINARY] [MINUTES]
# Default binary: build-bench/kestrova (a RelWithDebInfo build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/kestrova}
minutes=${2:-11}
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
out=$(mktemp -d /tmp/kestrova-memory.XXXXXX)
status=0
pids=()
for n in 300 1300; do
    bash "$here/../tests/window/run.sh" "$bin" "$here/window_memory.py" "$n" "$minutes" >"$out/$n.txt" 2>&1 &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
for n in 300 1300; do
    echo "== $n processes"
    cat "$out/$n.txt"
done
rm -rf "$out"
exit $status
