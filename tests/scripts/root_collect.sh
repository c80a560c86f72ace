#!/usr/bin/env bash
# The real program's --root-collect run against SMBIOS tables and DMI
# attribute files of our own, laid over /sys/firmware/dmi/tables/DMI and
# /sys/class/dmi/id in a private mount namespace: the exchange text it
# prints and its exit status. Skipped (77) without root, without unshare,
# or while the program has no root-collect mode yet.
set -u
bin=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
command -v unshare >/dev/null || { echo "no unshare"; exit 77; }
command -v python3 >/dev/null || { echo "no python3"; exit 77; }
unshare -m true 2>/dev/null || { echo "cannot make a mount namespace"; exit 77; }

# The mode prints the exchange text, whose first line is the version line.
probe=$(DISPLAY= WAYLAND_DISPLAY= timeout 20 "$bin" --root-collect </dev/null 2>/dev/null | head -n 1)
[ "$probe" = "V 1" ] || { echo "--root-collect not available yet"; exit 77; }

tmp=$(mktemp -d /tmp/kestrova-rootcollect-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Three cases, each a folder with "DMI" (the table; absent = unreadable) and
# "id/" (the DMI attributes).
python3 - "$tmp" <<'PY'
import os, struct, sys
base = sys.argv[1]

def structure(type_, length, handle, fields, strings=()):
    area = bytearray(length)
    area[0:4] = bytes([type_, length]) + struct.pack("<H", handle)
    for off, fmt, value in fields:
        packed = struct.pack("<" + fmt, value)
        if off + len(packed) <= length:
            area[off:off + len(packed)] = packed
    tail = b"".join(s.encode() + b"\0" for s in strings) + b"\0" if strings else b"\0\0"
    return bytes(area) + tail

def device(handle, size, form, type_, speed, strings, numbers, rank, mv):
    loc, bank, maker, serial, asset, part = numbers
    return structure(17, 0x28, handle, [
        (0x04, "H", 0x10), (0x06, "H", 0xFFFE), (0x08, "H", 64), (0x0A, "H", 64), (0x0C, "H", size),
        (0x0E, "B", form), (0x10, "B", loc), (0x11, "B", bank), (0x12, "B", type_), (0x15, "H", speed),
        (0x17, "B", maker), (0x18, "B", serial), (0x19, "B", asset), (0x1A, "B", part), (0x1B, "B", rank),
        (0x20, "H", speed), (0x26, "H", mv)], strings)

end = structure(127, 4, 0xFEFF, [])
memory_array = structure(16, 0x17, 0x10, [(0x04, "B", 3), (0x05, "B", 3), (0x06, "B", 3), (0x07, "I", 33554432),
                                          (0x0B, "H", 0xFFFE), (0x0D, "H", 2)])
flash_array = structure(16, 0x17, 0x11, [(0x05, "B", 5), (0x07, "I", 16384), (0x0D, "H", 1)])
full = (memory_array + flash_array
        + device(0x20, 0x2000, 0x0D, 0x1A, 3200, ["DIMM A", "BANK|0", "Hynix", "S\\N", "Not Specified", "HMA81GS6 "],
                 (1, 2, 3, 4, 5, 6), 1, 1200)
        + device(0x21, 0, 0x02, 0x02, 0, ["DIMM B", "BANK 1"], (1, 2, 0, 0, 0, 0), 0, 0)
        + end)

cases = {
    "full": (full, {"product_serial": "PS-123\n", "product_uuid": "4C4C4544-0033\n",
                    "board_serial": "BS|45\n", "chassis_serial": "CS-9\n"}),
    "end-only": (end, {"product_uuid": "U-1\n"}),
    "no-table": (None, {"board_serial": "BS-7\n"}),
}
for name, (table, attrs) in cases.items():
    os.makedirs(os.path.join(base, name, "id"))
    if table is not None:
        open(os.path.join(base, name, "DMI"), "wb").write(table)
    for attr, value in attrs.items():
        open(os.path.join(base, name, "id", attr), "w").write(value)
PY

# Runs the program in a mount namespace that shows case $1 as the kernel's
# files; prints its output and returns its exit status.
cat >"$tmp/inner.sh" <<'SH'
set -e
dir=$1 bin=$2
table=/sys/firmware/dmi/tables/DMI
if [ -f "$table" ]; then
    # A missing table reads as an empty file.
    if [ -f "$dir/DMI" ]; then mount --bind "$dir/DMI" "$table"; else mount --bind /dev/null "$table"; fi
else
    mkdir -p "$dir/firmware/dmi/tables"
    [ -f "$dir/DMI" ] && cp "$dir/DMI" "$dir/firmware/dmi/tables/DMI"
    mount --bind "$dir/firmware" /sys/firmware
fi
if [ -d /sys/class/dmi/id ]; then
    mount --bind "$dir/id" /sys/class/dmi/id
else
    mkdir -p "$dir/class/dmi"
    cp -r "$dir/id" "$dir/class/dmi/id"
    mount --bind "$dir/class" /sys/class
fi
set +e
DISPLAY= WAYLAND_DISPLAY= timeout 20 "$bin" --root-collect </dev/null
SH

fail=0
collect() {
    out=$(unshare -m --propagation private bash "$tmp/inner.sh" "$tmp/$1" "$bin")
    status=$?
}
expect_status() {
    [ "$status" -eq "$2" ] || { echo "$1: exit status $status, expected $2"; fail=1; }
}
# The text is the same in every language: the voltage travels as millivolts.
expect_text() {
    [ "$out" = "$2" ] || { echo "$1: unexpected text:"; diff <(echo "$2") <(echo "$out"); fail=1; }
}

collect full
expect_status full 0
expect_text full "V 1
D product_serial|PS-123
D product_uuid|4C4C4544-0033
D board_serial|BS\\p45
D chassis_serial|CS-9
A 34359738368|2
M DIMM A|BANK\\p0|8589934592|DDR4|SODIMM|3200 MT/s|3200 MT/s|Hynix|HMA81GS6|S\\\\N||1|64 bit|64 bit|1200
M DIMM B|BANK 1|0|Unknown|Unknown||||||||64 bit|64 bit|0"

# A readable table without memory devices and no serial number: nothing
# protected was read, so the child fails (and its text would be refused).
collect end-only
expect_status end-only 1
expect_text end-only "V 1
D product_serial|
D product_uuid|U-1
D board_serial|
D chassis_serial|
A 0|"

collect no-table
expect_status no-table 0
expect_text no-table "V 1
E SMBIOS table not readable
D product_serial|
D product_uuid|
D board_serial|BS-7
D chassis_serial|
A 0|"

# The same protected data, but the text cannot be handed over: no success.
status=0
unshare -m --propagation private bash "$tmp/inner.sh" "$tmp/full" "$bin" >/dev/full
status=$?
expect_status "full, output lost" 1

[ $fail -eq 0 ] && echo "root-collect checks passed"
exit $fail
