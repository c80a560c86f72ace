#!/usr/bin/env bash
# The report beside mounts that misbehave, in a mount namespace of its own:
# a FUSE file system that never answers STATFS (a dead sshfs or NFS server
# looks the same) hung --report forever; a mount point whose name holds line
# feeds printed a fake node header and a fake row. The report must end in
# time, show the silent mount as not responding and keep every name on its
# own line.
set -u
bin=$1
src=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
command -v unshare >/dev/null || { echo "no unshare"; exit 77; }
[ -c /dev/fuse ] || { echo "no /dev/fuse"; exit 77; }
/usr/bin/python3 -c "import fuse" 2>/dev/null || { echo "no python3-fuse"; exit 77; }
lines=$("$bin" --report 2>/dev/null | wc -l)
[ "$lines" -ge 5 ] || { echo "report mode not available"; exit 77; }

work=$(mktemp -d /tmp/kestrova-odd-mounts-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/silent" "$work/config"

# Runs in the namespace: everything mounted there goes with it.
inside() {
    set -u
    mount --make-rprivate /
    /usr/bin/python3 "$src/tests/fixtures/fuse/silent_fs.py" "$work/silent" &
    server=$!
    for _ in $(seq 50); do grep -q " $work/silent fuse.silent " /proc/self/mounts && break; sleep 0.1; done
    grep -q " $work/silent fuse.silent " /proc/self/mounts || { echo "silent file system did not come up"; kill -9 $server; exit 77; }
    odd="$work/x"$'\n''=== Injected node ==='$'\n''    Serial'
    mkdir -p "$odd" && mount -t tmpfs -o size=1m injected "$odd" || { echo "cannot mount tmpfs"; kill -9 $server; exit 77; }
    env -u SNAP_USER_COMMON XDG_CONFIG_HOME="$work/config" LANGUAGE=en LC_ALL=C.UTF-8 \
        timeout -s KILL 30 "$bin" --report > "$work/report.txt"
    echo "status $?" > "$work/status"
    kill -9 $server
}
export -f inside
export bin work src
start=$(date +%s)
unshare -m bash -c inside
rc=$?
[ $rc -eq 77 ] && exit 77
took=$(( $(date +%s) - start ))

fail=0
status=$(cat "$work/status" 2>/dev/null)
[ "$status" = "status 0" ] || { echo "report did not end in time or failed: $status (after ${took}s)"; fail=1; }
grep -qE "^ +$work/silent +not responding  fuse\.silent +\(silent\)$" "$work/report.txt" ||
    { echo "silent mount not shown as not responding"; grep -F "$work/silent" "$work/report.txt"; fail=1; }
grep -q "^=== Injected" "$work/report.txt" && { echo "a mount point's name made a node header"; fail=1; }
grep -q "^ *Serial" "$work/report.txt" && { echo "a mount point's name made a row"; fail=1; }
grep -qF "$work/x === Injected node ===     Serial" "$work/report.txt" ||
    { echo "the odd mount point is missing from the report"; fail=1; }
[ $fail -eq 0 ] && echo "odd mounts check passed (${took}s)"
exit $fail
