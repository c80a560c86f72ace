#!/usr/bin/env bash
# Root-only DMI attributes laid over /sys/class in a private mount namespace:
# a normal user's report shows them as locked rows (empty value, the
# attribute as note); root's report shows the values.
set -u
bin=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
command -v unshare >/dev/null && command -v runuser >/dev/null || { echo "no unshare/runuser"; exit 77; }
unshare -m true 2>/dev/null || { echo "cannot make a mount namespace"; exit 77; }
lines=$("$bin" --report 2>/dev/null | wc -l)
[ "$lines" -ge 5 ] || { echo "report mode not available"; exit 77; }

tmp=$(mktemp -d /tmp/kestrova-dmi-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/class/dmi/id"
printf 'Example Computers\n' >"$tmp/class/dmi/id/sys_vendor"
printf 'Model 7\n' >"$tmp/class/dmi/id/product_name"
printf 'PS-123\n' >"$tmp/class/dmi/id/product_serial"
printf '4C4C4544-0033\n' >"$tmp/class/dmi/id/product_uuid"
chmod 444 "$tmp/class/dmi/id/sys_vendor" "$tmp/class/dmi/id/product_name"
chmod 400 "$tmp/class/dmi/id/product_serial" "$tmp/class/dmi/id/product_uuid"
chmod -R a+X "$tmp/class"

run() {
    unshare -m sh -c 'mount --bind "$1/class" /sys/class && shift && exec "$@"' sh "$tmp" "$@" \
        env LANGUAGE=en LC_ALL=C.UTF-8 HOME=/tmp XDG_CONFIG_HOME= "$bin" --report
}
fail=0
user=$(run runuser -u nobody --)
root=$(run)
grep -qE '^    Serial number +\(product_serial\)$' <<<"$user" || { echo "no locked serial row for a user"; fail=1; }
grep -qE '^    UUID +\(product_uuid\)$' <<<"$user" || { echo "no locked UUID row for a user"; fail=1; }
grep -q 'PS-123' <<<"$user" && { echo "a user sees the serial"; fail=1; }
grep -qE 'Manufacturer +Example Computers' <<<"$user" || { echo "readable rows missing"; fail=1; }
grep -qE 'Serial number +PS-123 +\(product_serial\)' <<<"$root" || { echo "root does not see the serial"; fail=1; }
[ $fail -eq 0 ] && echo "protected rows behave"
exit $fail
