#!/usr/bin/env bash
# The processor block of the real program's report against lscpu on this
# machine: model in the title line, logical processors, online list,
# sockets, physical cores and BogoMIPS.
#   bash cpu_report.sh KESTROVA_BINARY SOURCE_DIR
# Exit 77 (skipped) without lscpu, or while report mode is absent.
set -u
bin=$1

command -v lscpu >/dev/null || { echo "needs lscpu"; exit 77; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" LANGUAGE=en LC_ALL=C.UTF-8 \
    "$bin" --report 2>/dev/null)
case "$out" in
"Kestrova — "*) ;;
*) echo "report mode not available"; exit 77 ;;
esac

# The processor block: from its title line to the next top-level title.
block=$(awk '/^=== (Processor|tree\.cpu)  \[/ { on = 1; print; next } on && /^=== / { exit } on' <<<"$out")
if [ -z "$block" ]; then
    echo "no processor block in the report"
    exit 1
fi

lscpu_field() { LC_ALL=C lscpu | sed -n "s/^$1:[[:space:]]*//p" | head -n1; }

# The value of a top-level row of the block (English label or its key),
# without its note.
row() {
    awk -v a="$1" -v b="$2" '
        /^  === / { exit }
        substr($0, 1, 4) == "    " && substr($0, 5, 1) != " " {
            name = substr($0, 5, 30); sub(/ +$/, "", name)
            if (name == a || name == b) { v = substr($0, 37); sub(/   \([^)]*\)$/, "", v); print v; exit }
        }' <<<"$block"
}

fail=0
same() {  # what, ours, lscpu's
    if [ "$2" != "$3" ]; then
        echo "$1: report '$2', lscpu '$3'"
        fail=1
    fi
}

model=$(lscpu_field "Model name")
if grep -q '^model name' /proc/cpuinfo; then
    title=$(head -n1 <<<"$block")
    case "$title" in
    "=== Processor  [$model] ===" | "=== tree.cpu  [$model] ===") ;;
    *) echo "title line '$title', lscpu model '$model'"; fail=1 ;;
    esac
fi
same "logical processors" "$(row "Logical processors" f.threads_logical)" "$(lscpu_field 'CPU(s)')"
same "online list" "$(row "Online CPU list" f.cpu_list_online)" "$(lscpu_field 'On-line CPU(s) list')"
same "sockets" "$(row Sockets f.sockets)" "$(lscpu_field 'Socket(s)')"
same "physical cores" "$(row "Physical cores" f.cores_physical)" "$(LC_ALL=C lscpu -p=CORE | grep -v '^#' | sort -u | wc -l)"
same "BogoMIPS" "$(row BogoMIPS f.bogomips)" "$(lscpu_field BogoMIPS)"

[ $fail -eq 0 ] && echo "processor report matches lscpu"
exit $fail
