#!/usr/bin/env bash
# A report file written by root that holds the protected values (the SMBIOS
# memory modules here) is created 0600, as the kernel keeps those values;
# one without them keeps the ordinary 0644 (umask 022).
#   bash report_private.sh KESTROVA_BINARY SOURCE_DIR
set -u
bin=$1
src=$2
table="$src/../shared/data/smbios/laptop-smbios-3.2.DMI"
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
unshare -m true 2>/dev/null || { echo "cannot make a mount namespace"; exit 77; }
[ -r "$table" ] || { echo "no SMBIOS sample"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/fw/dmi/tables" "$tmp/home"
cp "$table" "$tmp/fw/dmi/tables/DMI"

run() {  # out-file, then "table" to lay the table over /sys/firmware
    env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" LANGUAGE=en LC_ALL=C.UTF-8 \
        unshare -m -- /bin/sh -c 'umask 022; [ "$3" = table ] && mount --bind "$2" /sys/firmware; exec "$0" --report "$1"' \
        "$bin" "$1" "$tmp/fw" "${2:-}" >/dev/null
}

fail=0
run "$tmp/with.txt" table || { echo "FAIL: report with the table"; fail=1; }
run "$tmp/without.txt" || { echo "FAIL: report without the table"; fail=1; }
grep -q 'Memory modules\|Memory module' "$tmp/with.txt" || grep -q -i 'DIMM\|ChannelA\|Bank' "$tmp/with.txt" ||
    { echo "FAIL: the table's modules are not in the report"; fail=1; }
[ "$(stat -c %a "$tmp/with.txt")" = 600 ] || { echo "FAIL: with protected values: mode $(stat -c %a "$tmp/with.txt")"; fail=1; }
[ "$(stat -c %a "$tmp/without.txt")" = 644 ] || { echo "FAIL: without: mode $(stat -c %a "$tmp/without.txt")"; fail=1; }
# An existing world-readable file is narrowed too, not only a new one.
echo old >"$tmp/old.txt"; chmod 644 "$tmp/old.txt"
run "$tmp/old.txt" table
[ "$(stat -c %a "$tmp/old.txt")" = 600 ] || { echo "FAIL: existing file kept mode $(stat -c %a "$tmp/old.txt")"; fail=1; }
[ $fail -eq 0 ] && echo "report file modes: all checks passed"
exit $fail
