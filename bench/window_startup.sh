#!/usr/bin/env bash
# Start to first frame of the window, measured from outside through the
# accessibility bus (no build flag needed), beside a plain GTK 3 window with
# a tree view that this script compiles (bench/plain_window.c), ten runs of
# each by default:
#   bench/window_startup.sh [KESTROVA_BINARY] [RUNS]
# Default binary: build-bench/kestrova (a RelWithDebInfo build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/kestrova}
shift || true
plain_dir=$(mktemp -d /tmp/kestrova-plain-window.XXXXXX)
trap 'rm -rf "$plain_dir"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$plain_dir/plain_window" "$here/plain_window.c" $(pkg-config --cflags --libs gtk+-3.0)
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" KESTROVA_PLAIN_WINDOW="$plain_dir/plain_window"
bash "$here/../tests/window/run.sh" "$bin" "$here/window_startup.py" "$@"
