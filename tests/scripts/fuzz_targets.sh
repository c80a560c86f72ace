#!/usr/bin/env bash
# Builds the fuzz targets (privileged record, exchange text, EDID) with clang in a temporary
# build folder and runs each one briefly. Skipped (77) without clang or
# libFuzzer.
set -u
src=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
seconds=${FUZZ_SECONDS:-15}

command -v clang >/dev/null && command -v clang++ >/dev/null || { echo "no clang"; exit 77; }
tmp=$(mktemp -d /tmp/kestrova-fuzz-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# libFuzzer's runtime comes with libclang-rt; without it nothing links.
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$tmp/probe.cpp"
clang++ -fsanitize=fuzzer "$tmp/probe.cpp" -o "$tmp/probe" >/dev/null 2>&1 || { echo "no libFuzzer"; exit 77; }

CC=clang CXX=clang++ cmake -S "$src" -B "$tmp/build" -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/build" --target fuzz_smbios fuzz_root_text fuzz_edid -j"$(nproc)" >"$tmp/build.log" 2>&1 \
    || { tail -50 "$tmp/build.log"; exit 1; }

# Seeds: a small table (a memory array, one memory device with two
# strings, the end of the table) and the real laptop table when present; a
# complete exchange text.
mkdir -p "$tmp/seed-smbios" "$tmp/seed-text" "$tmp/corpus-smbios" "$tmp/corpus-text"
printf '\x10\x17\x01\x00\x03\x03\x03\x00\x00\x00\x01\xfe\xff\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    >"$tmp/seed-smbios/small"
printf '\x11\x28\x02\x00\x01\x00\xfe\xff\x40\x00\x40\x00\x00\x20\x09\x00\x01\x02\x1a\x80\x00\x60\x09\x00\x00\x00\x00\x01' \
    >>"$tmp/seed-smbios/small"
printf '\x00\x00\x00\x00\x60\x09\xb0\x04\xb0\x04\xb0\x04DIMM 0\0BANK 0\0\0\x7f\x04\xff\xfe\0\0' >>"$tmp/seed-smbios/small"
real="$src/../shared/data/smbios/laptop-smbios-3.2.DMI"
[ -f "$real" ] && seeds_smbios=("$tmp/seed-smbios" "$(dirname "$real")") || seeds_smbios=("$tmp/seed-smbios")
printf 'V 1\nE SMBIOS table not readable\nD product_serial|A\\pB\\\\C\nD product_uuid|U\nD board_serial|\nD chassis_serial|\nA 68719476736|2\nM DIMM 0|BANK 0|8589934592|DDR4|SODIMM|2400 MT/s|2400 MT/s|Hynix|HM|00|\\n|1|64 bit|64 bit|1,20 V\n' \
    >"$tmp/seed-text/full"

fail=0
run() {
    local target=$1 corpus=$2
    shift 2
    echo "== $target (${seconds}s)"
    "$tmp/build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 "$corpus" "$@" >"$tmp/$target.log" 2>&1
    local rc=$?
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$tmp/$target.log" | tail -2
    if [ $rc -ne 0 ]; then
        echo "$target found a fault:"
        tail -60 "$tmp/$target.log"
        fail=1
    fi
}
run fuzz_smbios "$tmp/corpus-smbios" "${seeds_smbios[@]}"
run fuzz_root_text "$tmp/corpus-text" "$tmp/seed-text"
mkdir -p "$tmp/corpus-edid"
edids="$src/../shared/data/edid"
if [ -d "$edids" ]; then run fuzz_edid "$tmp/corpus-edid" "$edids"; else run fuzz_edid "$tmp/corpus-edid"; fi
[ $fail -eq 0 ] && echo "fuzz targets found nothing"
exit $fail
