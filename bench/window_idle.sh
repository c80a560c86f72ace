#!/usr/bin/env bash
# Idle cost of the window with each node kind selected (Processor, Storage,
# USB under the recorded keyboard, Network, Sensors fixture, Processes at 300
# processes): utime + stime over 60 s after a 10 s warm-up. Run by hand (as
# root: the Sensors and Processes runs use namespaces):
#   bench/window_idle.sh [KESTROVA_BINARY] [SECONDS] [KIND...]
# Default binary: build-bench/kestrova (a RelWithDebInfo build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/kestrova}
shift || true
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
exec bash "$here/../tests/window/run.sh" "$bin" "$here/window_idle.py" "$@"
