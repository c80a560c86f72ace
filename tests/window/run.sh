#!/usr/bin/env bash
# Runs one window test on its own display:
#   tests/window/run.sh <kestrova binary> <tests/window/test_X.py> [args...]
# Each run gets a private Xvfb (1920x1080x24, or the size KESTROVA_SCREEN
# names as WIDTHxHEIGHT; display number chosen by the server), a private session bus with the accessibility bus on it, openbox as
# window manager and a private HOME/XDG tree, so window tests never share
# anything and `ctest -j` can run them side by side.
# Exit 77 (skipped) when a tool is missing.
set -euo pipefail
binary=$(readlink -f "$1")
test=$(readlink -f "$2")
shift 2
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb dbus-run-session openbox xdotool xprop import xclip /usr/bin/python3 \
            /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing" >&2; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' \
    2>/dev/null || { echo "skipped: python3-gi with Atspi is missing" >&2; exit 77; }

work=$(mktemp -d /tmp/kestrova-window.XXXXXX)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

screen=${KESTROVA_SCREEN:-1920x1080}
[[ $screen =~ ^[0-9]+x[0-9]+$ ]] || { echo "KESTROVA_SCREEN must be WIDTHxHEIGHT, not $screen" >&2; exit 2; }
# The server picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
export KESTROVA_BINARY="$binary" KESTROVA_WORK="$work" PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1 GSETTINGS_BACKEND=memory LC_ALL=C.UTF-8 LANG=C.UTF-8
unset NO_AT_BRIDGE GTK_A11Y WAYLAND_DISPLAY LANGUAGE LC_MESSAGES SNAP SNAP_NAME TERMINAL GDK_SCALE GDK_BACKEND
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER

# Inside the private session bus: the accessibility bus (its registry is
# started on demand), the window manager, then the test.
status=0
dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$KESTROVA_WORK/atspi.log" 2>&1 </dev/null &
    atspi=$!
    openbox --sm-disable >"$KESTROVA_WORK/openbox.log" 2>&1 </dev/null &
    wm=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
    status=0
    /usr/bin/python3 "$@" || status=$?
    kill $wm $atspi 2>/dev/null
    wait $wm $atspi 2>/dev/null
    exit $status
' run-window-test "$test" "$@" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
exit $status
