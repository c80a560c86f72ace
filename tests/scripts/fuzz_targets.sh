#!/usr/bin/env bash
# Builds the fuzz targets (privileged record, exchange text, EDID, settings
# file, the live views' sampling) with clang in a temporary build folder and
# runs each one briefly. Skipped (77) without clang or libFuzzer.
set -u
src=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
seconds=${FUZZ_SECONDS:-15}
# The settings and sampling targets read and write files at every run; a
# shorter turn keeps the script's time modest.
short=${FUZZ_SECONDS_SHORT:-8}

command -v clang >/dev/null && command -v clang++ >/dev/null || { echo "no clang"; exit 77; }
tmp=$(mktemp -d /tmp/kestrova-fuzz-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# libFuzzer's runtime comes with libclang-rt; without it nothing links.
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$tmp/probe.cpp"
clang++ -fsanitize=fuzzer "$tmp/probe.cpp" -o "$tmp/probe" >/dev/null 2>&1 || { echo "no libFuzzer"; exit 77; }

CC=clang CXX=clang++ cmake -S "$src" -B "$tmp/build" -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/build" --target fuzz_smbios fuzz_root_text fuzz_edid fuzz_settings fuzz_samplers -j"$(nproc)" >"$tmp/build.log" 2>&1 \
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

# A settings file with every entry, numbers among them that are none
# ("nan", "inf"); the sampled files of one machine, cut at 0x1E in the order
# of FILES in fuzz/fuzz_samplers.cpp, with readings that are no numbers and
# direction overrides in the texts.
mkdir -p "$tmp/seed-settings" "$tmp/seed-samplers" "$tmp/corpus-settings" "$tmp/corpus-samplers"
printf '{\n  "language": "de",\n  "theme": "dark",\n  "window_x": nan,\n  "window_y": inf,\n  "window_width": 1200,\n  "window_height": -5,\n  "window_maximized": true,\n  "paned_position": 300,\n  "show_sources": false,\n  "show_loop_devices": 1,\n  "start_view": "sensors",\n  "accent_dark": "#F5C211",\n  "load_low": "ff8800"\n}\n' \
    >"$tmp/seed-settings/full"
stat1='cpu  100 0 50 800 10 0 5 0 0 0\ncpu0 100 0 50 800 10 0 5 0 0 0\n'
stat2='cpu  200 0 60 900 10 0 5 0 0 0\ncpu0 200 0 60 900 nan 0 5 0 0 0\n'
meminfo='MemTotal: 16000000 kB\nMemFree: 8000000 kB\nMemAvailable: 9000000 kB\n'
cpuinfo='processor\t: 0\nmodel name\t: Example \xe2\x80\xaeCPU\n'
hwmon='coretemp\x1e45000\x1enan\x1einf\x1ePackage id 0\x1e1200'
net='1000\x1e3000\x1e500\x1e1000'
disk='   1 2 100 4 5 6 200 8 9 10 11\x1e   1 2 300 4 5 6 inf 8 9 10 11'
pstat='1 (sh) S 0 1 1 0 -1 4194560 0 0 0 0 10 5 0 0 20 0 1 0 100 1000 200 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0 0 0 0 0 0 0 0'
pstat2='1 (s\xe2\x81\xa6h) S 0 1 1 0 -1 4194560 0 0 0 0 20 9 0 0 20 0 1 0 100 1000 200 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0 0 0 0 0 0 0 0'
printf "$stat1\x1e$stat2\x1e$meminfo\x1e$cpuinfo\x1e$hwmon\x1e$net\x1e$disk\x1e$pstat\x1e$pstat2\x1eName:\tsh\nUid:\t1000\t1000\t1000\t1000\n\x1e1000 200 100 1 0 50 0\n\x1esh\0-c\0echo \xe2\x80\xae hi\n" \
    >"$tmp/seed-samplers/full"

fail=0
run() {
    local target=$1 corpus=$2
    shift 2
    local time=$seconds
    case $target in fuzz_settings | fuzz_samplers) time=$short ;; esac
    echo "== $target (${time}s)"
    "$tmp/build/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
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
run fuzz_settings "$tmp/corpus-settings" "$tmp/seed-settings"
run fuzz_samplers "$tmp/corpus-samplers" "$tmp/seed-samplers"
[ $fail -eq 0 ] && echo "fuzz targets found nothing"
exit $fail
