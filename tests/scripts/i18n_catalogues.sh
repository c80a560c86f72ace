#!/usr/bin/env bash
# The catalogue checks of the table generator: the real catalogues pass, and
# each broken copy fails the generation with the fault named.
#   bash i18n_catalogues.sh <kestrova binary> <source dir>
set -u
src=${2:?source dir}
gen="$src/scripts/i18n_tables.py"
command -v python3 >/dev/null || exit 77
msgfmt=$(command -v msgfmt) || exit 77

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh copy of the real catalogues in $work/po.
fresh() { rm -rf "$work/po" "$work/out.h"; cp -r "$src/po" "$work/po"; }
generate() { python3 "$gen" --po-dir "$work/po" --output "$work/out.h" --msgfmt "$msgfmt" >"$work/log" 2>&1; }
add() { printf '\n%s\nmsgid "%s"\nmsgstr "%s"\n' "${4:-}" "$2" "$3" >>"$work/po/$1.po"; }
# Removes the entry of key $2 (its comments, msgid and msgstr lines) from $1.po.
drop() {
    python3 - "$work/po/$1.po" "$2" <<'EOF'
import re, sys
path, key = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
new = re.sub(r'(?:#[^\n]*\n)*msgid "%s"\nmsgstr "[^\n]*"\n' % re.escape(key), "", text)
assert new != text, key
open(path, "w", encoding="utf-8").write(new)
EOF
}
# Replaces the entry of key $2 in $1.po by text $3 (flags $4).
put() { drop "$1" "$2"; add "$@"; }
set_text() { sed -i "/^msgid \"$2\"\$/{n;s|^msgstr .*|msgstr \"$3\"|}" "$work/po/$1.po"; }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

fresh
if generate; then
    grep -q 'not translated yet' "$work/log" && fail "clean: a language still takes English texts"
    [ -s "$work/out.h" ] || fail "clean: no tables written"
else
    fail "clean catalogues rejected: $(cat "$work/log")"
fi

# name | the fault expected in the output | the damage done to a fresh copy
cases=(
    "unknown key|\"no.such.key\" is not a text key|add de no.such.key Irgendwas"
    "key twice|\"tree.usb\" is given twice|add de tree.usb USB"
    "text missing in a language|\"tree.usb\" has no text|drop de tree.usb"
    "English key missing|\"tree.usb\" has no English text|drop en tree.usb"
    "English text empty|\"report.title\" has no English text|set_text en report.title ''"
    "conversion kind|conversions ['s', 'd'] differ from the English ['d', 'd']|put de tools.n_processes '%s von %d Prozessen' '#, c-format'"
    "conversion order|conversions ['d', 's'] differ from the English ['s', 'd']|put de tools.confirm_kill 'PID %d (%s) beenden?' '#, c-format'"
    "conversion missing|conversions [] differ from the English ['d']|put de tree.cpu_n 'Prozessor' '#, c-format'"
    "numbered conversions|numbered argument|put de tools.n_processes '%2\$d von %1\$d Prozessen' '#, c-format'"
    "conversion where English has none|but the English text has none|put de tree.computer 'Rechner %d'"
    "c-format flag missing|\"summary.n_disks\" holds printf conversions: mark it|put de summary.n_disks '%d Laufwerke'"
    "lone percent sign|lone or unknown conversion|put de summary.n_disks '%d Laufwerke (100 %)' '#, c-format'"
    "two mnemonics|\"menu.file\": 2 mnemonic underscores instead of one|put de menu.file '_Da_tei'"
    "no mnemonic|\"menu.quit\": 0 mnemonic underscores instead of one|put de menu.quit 'Beenden'"
    "mnemonic at the end|stands before no letter|put de menu.view 'Ansicht_'"
    "group separator bytes|\"num.group\" must be exactly '\u202f' (U+202F), not ' '|set_text fr num.group ' '"
    "decimal separator missing|\"num.decimal\" must be given, as ','|drop de num.decimal"
    "catalogue of no language|no language of the language table has this code|cp \"\$work/po/pt.po\" \"\$work/po/pt_BR.po\""
    "broken quoting|unescaped quote inside a string|put de tree.os 'Betriebs\"system'"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name want damage <<<"$c"
    fresh
    eval "$damage"
    if generate; then
        fail "$name: accepted"
    else
        grep -qF -- "$want" "$work/log" || fail "$name: expected '$want' in: $(cat "$work/log")"
        [ ! -e "$work/out.h" ] || fail "$name: tables written although the check failed"
    fi
done

# The msgfmt pass sees the same pattern fault on its own.
fresh
put de tools.n_processes '%s von %d Prozessen' '#, c-format'
generate
grep -q 'msgfmt --check-format' "$work/log" || fail "msgfmt pass: no msgfmt finding in: $(cat "$work/log")"

[ "$failures" -eq 0 ] && echo "all catalogue checks behave"
exit $((failures > 0))
