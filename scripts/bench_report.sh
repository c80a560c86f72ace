#!/usr/bin/env bash
# Times the whole report (kestrova --report > /dev/null: the median of several
# runs, and the peak memory from /usr/bin/time -v) beside the command-line
# tools users run for the same overview, where they are installed, and prints
# the ratios. Installs nothing; a tool that is missing is skipped.
#   scripts/bench_report.sh [path/to/kestrova] [runs]
set -u
cd "$(dirname "$0")/.."
bin=${1:-build/kestrova}
runs=${2:-15}
[ -x "$bin" ] || { echo "no program at $bin (build it first: ./dev.sh build)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)"; exit 1; }

# Median wall time in milliseconds of "$@" over $runs runs, output discarded.
median_ms() {
    local i s e times=()
    for ((i = 0; i < runs; i++)); do
        s=$(date +%s%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s%N)
        times+=("$(( (e - s) / 1000 ))")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f\n", m / 1000 }'
}

peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

echo "machine: $(nproc) processors, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
"$bin" --report >/dev/null 2>&1 || { echo "kestrova --report failed"; exit 1; }
ours=$(median_ms "$bin" --report)
ours_mem=$(peak_kib "$bin" --report)
printf '%-22s %10s ms  %8s KiB\n' "kestrova --report" "$ours" "$ours_mem"

compare() {
    local name=$1
    shift
    if ! command -v "$1" >/dev/null; then
        printf '%-22s not installed, skipped\n' "$name"
        return
    fi
    local t m
    t=$(median_ms "$@")
    m=$(peak_kib "$@")
    printf '%-22s %10s ms  %8s KiB   %s times the time of kestrova\n' "$name" "$t" "$m" \
        "$(awk -v a="$t" -v b="$ours" 'BEGIN { printf "%.1f", (b > 0) ? a / b : 0 }')"
}
compare "lshw" lshw
compare "inxi -Fxxxz" inxi -Fxxxz
compare "hwinfo" hwinfo
