#!/usr/bin/env bash
# The licences dialog's table must still be what the Debian copyright files
# of the components state (exit 77 where a copyright file is missing).
set -u
src_dir=${2:?usage: licenses_table.sh <kestrova binary> <source dir>}
exec python3 "$src_dir/scripts/licenses_table.py" --check
