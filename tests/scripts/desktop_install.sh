#!/usr/bin/env bash
# `cmake --install` of the build the program comes from puts the program, its
# two libraries, the desktop entry and the icon where a desktop finds them,
# and the installed program runs from there.
#   bash desktop_install.sh KESTROVA_BINARY SOURCE_DIR
set -u
build=$(dirname "$(readlink -f "$1")")
src=$2
[ -f "$build/cmake_install.cmake" ] || { echo "skipped: not a CMake build folder"; exit 77; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }

fail=0
for f in bin/kestrova lib/kestrova/libkestrova-core.so lib/kestrova/kestrova-gtk.so \
         share/applications/kestrova.desktop share/icons/hicolor/128x128/apps/kestrova.png; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
entry="$prefix/share/applications/kestrova.desktop"
if [ -f "$entry" ]; then
    for line in '[Desktop Entry]' 'Type=Application' 'Name=Kestrova' 'Exec=kestrova' 'Icon=kestrova' \
                'Terminal=false'; do
        grep -qxF -- "$line" "$entry" || { echo "desktop entry lacks: $line"; fail=1; }
    done
    grep -q '^Categories=.*System;' "$entry" || { echo "desktop entry has no System category"; fail=1; }
fi
cmp -s "$src/data/kestrova.png" "$prefix/share/icons/hicolor/128x128/apps/kestrova.png" ||
    { echo "installed icon differs from data/kestrova.png"; fail=1; }
# The installed program uses its own libraries, not the build tree's, and
# runs every console mode.
inst="$prefix/bin/kestrova"
ldd "$inst" | grep -q "$prefix/bin/../lib/kestrova/libkestrova-core.so" ||
    { echo "installed program does not find its core library"; ldd "$inst"; fail=1; }
run_env=(env -i PATH=/usr/bin:/bin HOME="$prefix" XDG_CONFIG_HOME="$prefix/.config" LANGUAGE=en LC_ALL=C.UTF-8)
out=$("${run_env[@]}" "$inst" --version 2>&1) && grep -q '^Kestrova ' <<<"$out" ||
    { echo "installed program failed: $out"; fail=1; }
"${run_env[@]}" "$inst" --report | head -n1 | grep -q '^Kestrova ' || { echo "installed --report failed"; fail=1; }
"${run_env[@]}" "$inst" --root-collect >/dev/null
[ $? -le 1 ] || { echo "installed --root-collect failed"; fail=1; }
# Window mode finds its toolkit module in ../lib/kestrova: without a display
# the toolkit is what fails, not the module lookup.
msg=$("${run_env[@]}" DISPLAY= "$inst" 2>&1 >/dev/null)
status=$?
[ $status -eq 1 ] && [ -n "$msg" ] || { echo "installed program without display: status $status, '$msg'"; fail=1; }
case "$msg" in *kestrova-gtk.so*) echo "installed program lacks its window: $msg"; fail=1 ;; esac
[ $fail -eq 0 ] && echo "install ok"
exit $fail
