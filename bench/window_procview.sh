#!/usr/bin/env bash
# The window's answers while the process list fills and refreshes with many
# processes: the time of an accessibility round trip every 50 ms for 30 s
# from the click on Tools, in a process namespace of N processes (10,000 more
# than its shell and the program by default), and the program's processor
# time meanwhile. Run by hand as root:
#   bench/window_procview.sh [KESTROVA_BINARY] [EXTRA_PROCESSES] [SECONDS]
# Default binary: build-bench/kestrova (a RelWithDebInfo build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/kestrova}
shift || true
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
exec bash "$here/../tests/window/run.sh" "$bin" "$here/window_procview.py" "$@"
