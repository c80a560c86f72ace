#!/usr/bin/env bash
# No catalogue holds texts left in English, texts in the wrong script, or
# dialog words that disagree with GTK's own catalogue of the language.
set -u
src=${2:?source dir}
command -v python3 >/dev/null || exit 77
python3 "$src/scripts/i18n_leaks.py" "$src/po"
