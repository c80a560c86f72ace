#!/usr/bin/env bash
# A loop device attached to an image and mounted at a path with a space:
# with show_loop_devices on, the report lists it in its own group and the
# mount point shows with its space.
set -u
bin=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
for t in losetup mkfs.ext4 mount umount; do command -v $t >/dev/null || { echo "no $t"; exit 77; }; done
lines=$("$bin" --report 2>/dev/null | wc -l)
[ "$lines" -ge 5 ] || { echo "report mode not available"; exit 77; }

work=$(mktemp -d /tmp/kestrova-loop-XXXXXX)
mnt="$work/my disk"
dev=""
cleanup() {
    mountpoint -q "$mnt" && umount "$mnt"
    [ -n "$dev" ] && losetup -d "$dev"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt" "$work/config/Kestrova"
truncate -s 16M "$work/disk.img"
mkfs.ext4 -q "$work/disk.img" || exit 77
dev=$(losetup -f --show "$work/disk.img") || { echo "no loop device"; exit 77; }
mount "$dev" "$mnt" || { echo "cannot mount"; exit 77; }
name=${dev#/dev/}

run_report() {
    env -u SNAP_USER_COMMON XDG_CONFIG_HOME="$work/config" LANGUAGE=en LC_ALL=C.UTF-8 "$bin" --report
}
fail=0
# Default settings: no loop devices.
out=$(run_report)
grep -q "$name  disk.img" <<<"$out" && { echo "loop device shown while hidden"; fail=1; }

printf '{\n  "show_loop_devices": true\n}\n' > "$work/config/Kestrova/settings.json"
out=$(run_report)
grep -qF "$name  disk.img" <<<"$out" || { echo "loop device missing"; fail=1; }
grep -qF "$mnt" <<<"$out" || { echo "mount point with a space missing"; fail=1; }
[ $fail -eq 0 ] && echo "loop device check passed"
exit $fail
