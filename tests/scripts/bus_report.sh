#!/usr/bin/env bash
# The PCI and USB branches in the real program's report: this machine's
# PCI functions as lspci lists them (and no USB branch when the machine has
# no USB bus), and the recorded USB tree shown under /sys by umockdev-run,
# nested port by port.
set -u
bin=$1
src=${2:-.}
data="$src/../shared/data/usb/usbkbd.umockdev"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
report() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" LANGUAGE=en LC_ALL=C.UTF-8 \
        "$@" "$bin" --report
}

out=$(report 2>/dev/null)
case "$out" in
"Kestrova — "*) ;;
*) echo "report mode not available"; exit 77 ;;
esac

fail=0
# Block title lines at a given depth: 2 blanks per level before "=== ".
has_title() { grep -qE "^$(printf '%*s' "$1" '')=== $2" <<<"$3"; }

# ---- this machine --------------------------------------------------------
if [ -z "$(ls -A /sys/bus/usb/devices 2>/dev/null)" ]; then
    if grep -qE '^=== (USB devices|tree\.usb)' <<<"$out"; then echo "USB branch without a USB bus"; fail=1; fi
fi
if [ -n "$(ls -A /sys/bus/pci/devices 2>/dev/null)" ] && command -v lspci >/dev/null; then
    for slot in $(lspci -D -mm -n | awk '{print $1}'); do
        has_title 2 "$slot  " "$out" || { echo "no node for PCI function $slot"; fail=1; }
    done
fi

# ---- the recorded USB tree ---------------------------------------------------
if [ -r "$data" ] && command -v umockdev-run >/dev/null; then
    rec=$(report umockdev-run -d "$data" -- 2>/dev/null)
    if [ -z "$rec" ]; then
        echo "no report under umockdev-run"; fail=1
    else
        has_title 0 "(USB devices|tree\\.usb)  \\[" "$rec" || { echo "no USB branch"; fail=1; }
        has_title 2 "usb1  EHCI Host Controller  \\[480 Mbit/s  \\(USB 2\\.0 High-Speed\\)\\] ===" "$rec" ||
            { echo "root hub block wrong"; fail=1; }
        has_title 4 "1-1  " "$rec" || { echo "1-1 not below usb1"; fail=1; }
        has_title 6 "1-1\\.5  " "$rec" || { echo "1-1.5 not below 1-1"; fail=1; }
        has_title 8 "1-1\\.5\\.4  Kinesis Keyboard Hub  \\[PI Engineering\\] ===" "$rec" ||
            { echo "1-1.5.4 not below 1-1.5"; fail=1; }
        has_title 10 "1-1\\.5\\.4\\.2  " "$rec" || { echo "keyboard not below 1-1.5.4"; fail=1; }
        grep -qF "Human Interface Device  →  usbhid" <<<"$rec" || { echo "keyboard interface row missing"; fail=1; }
        has_title 2 "0000:00:1a\\.0  Intel Corporation " "$rec" || { echo "controller function not named"; fail=1; }
    fi
fi

[ $fail -eq 0 ] && echo "PCI and USB report checks passed"
exit $fail
