#!/usr/bin/env bash
# Start to first frame of the window, measured from outside through the
# accessibility bus (no build flag needed), ten runs by default:
#   bench/window_startup.sh [KESTROVA_BINARY] [RUNS]
# Default binary: build-bench/kestrova (a RelWithDebInfo build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/kestrova}
shift || true
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
exec bash "$here/../tests/window/run.sh" "$bin" "$here/window_startup.py" "$@"
