#!/usr/bin/env bash
# The report of a machine that shows no sensor and no power supply: with an
# empty /sys/class laid over the real one, "--report" must hold the sensors
# block with its status row, no power block, and the operating system block
# with this machine's distribution and kernel release.
#   bash platform_report.sh KESTROVA_BINARY SOURCE_DIR
# Exit 77 (skipped) without root and unshare, or while report mode is absent.
set -u
prog=$1

[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
command -v unshare >/dev/null || { echo "needs unshare"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# The program runs inside a private mount namespace; the paths are handed
# over as arguments, never pasted into the shell text.
report=$(env -u LANGUAGE -u LC_ALL -u SNAP -u SNAP_NAME -u FLATPAK_ID -u APPDIR \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LANG=C.UTF-8 \
    unshare -m -- /bin/sh -c 'mount -t tmpfs none /sys/class && exec "$1" --report' sh "$prog" 2>"$work/err")
status=$?

if ! printf '%s\n' "$report" | head -n1 | grep -q '^Kestrova '; then
    echo "report mode not available yet (status $status)"
    cat "$work/err"
    exit 77
fi

fail=0
check() {  # description, extended regex that some line must match
    printf '%s\n' "$report" | grep -Eq -- "$2" || { echo "missing: $1"; fail=1; }
}

# Titles and texts are the English ones, or the keys while the tables are absent.
check "sensors block without summary" '^=== (Sensors|tree\.sensors) ===$'
check "no-sensors row" '(This system exposes no sensors\. Virtual machines usually pass none through\.|msg\.no_sensors)$'
if printf '%s\n' "$report" | grep -Eq '^=== (Power supply|tree\.power)( |$)'; then
    echo "a power block on a machine without supplies"
    fail=1
fi

release=$(uname -r)
check "kernel release $release" "  ${release//./\\.}$"
pretty=$(. /etc/os-release 2>/dev/null && printf '%s' "${PRETTY_NAME:-}")
if [ -n "$pretty" ]; then
    check "os block with $pretty" "^=== (Operating system|tree\.os)  \[$(printf '%s' "$pretty" | sed 's/[][\.*^$()+?{}|]/\\&/g')\] ===$"
else
    check "os block" '^=== (Operating system|tree\.os) ===$'
fi

# The operating system comes last.
last=$(printf '%s\n' "$report" | grep -E '^=== ' | tail -n1)
case "$last" in
"=== Operating system"* | "=== tree.os"*) ;;
*) echo "last block is not the operating system: $last"; fail=1 ;;
esac

[ $fail -eq 0 ] || { printf '%s\n' "$report" | head -n 60; exit 1; }
echo "report ok"
