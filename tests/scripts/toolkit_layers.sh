#!/usr/bin/env bash
# The two layers as a user meets them: the console modes run without the
# toolkit (no GTK, GDK, Pango, cairo or X11 library is ever mapped), a report
# under a display still lists the monitors, and window mode without its
# module says so in one line. The installed layout: desktop_install.sh.
#   bash toolkit_layers.sh KESTROVA_BINARY SOURCE_DIR
set -u
bin=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
fail=0
run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LANGUAGE=en LC_ALL=C.UTF-8)

toolkit_libs() {  # the toolkit libraries a run of "$@" maps
    LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -oE 'lib(gtk|gdk|gdk_pixbuf|pango|pangocairo|cairo|X11)[-.0-9a-z_]*\.so' | sort -u
}

for mode in --root-collect --version --report --help; do
    libs=$(toolkit_libs "${run_env[@]}" "$bin" "$mode")
    if [ -n "$libs" ]; then
        echo "FAIL: $mode maps toolkit libraries: $libs"
        fail=1
    fi
done

# The privileged end of a process, the whole way to the signal.
sleep 600 &
target=$!
start=$(sed 's/.*) //' "/proc/$target/stat" | cut -d' ' -f20)
libs=$(toolkit_libs "${run_env[@]}" "$bin" --end-process "$target" "$start")
if [ -n "$libs" ]; then
    echo "FAIL: --end-process maps toolkit libraries: $libs"
    fail=1
fi
# It ends by the SIGTERM within a minute; else a SIGKILL ends it here, and
# its exit status tells which signal did (143 TERM, 137 KILL).
for _ in $(seq 600); do
    [ "$(sed 's/.*) //' "/proc/$target/stat" 2>/dev/null | cut -d' ' -f1)" = S ] || break
    sleep 0.1
done
kill -KILL "$target" 2>/dev/null
wait "$target" 2>/dev/null
status=$?
[ $status -eq 143 ] || { echo "FAIL: --end-process did not end its target (exit status $status)"; fail=1; }

# A headless report has an empty display session; under a display the
# module is loaded for it and the monitors are listed.
headless=$("${run_env[@]}" "$bin" --report)
grep -q '^    Monitor 1' <<<"$headless" && { echo "FAIL: a monitor in the headless report"; fail=1; }
if command -v xvfb-run >/dev/null; then
    shown=$(xvfb-run -a -s "-screen 0 1280x800x24" \
        sh -c 'exec "$@" DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" "$0" --report' "$bin" "${run_env[@]}")
    grep -q '^    Monitor 1' <<<"$shown" || { echo "FAIL: no monitor in the report under a display"; fail=1; }
    grep -q '^      Geometry  *1280 × 800' <<<"$shown" || { echo "FAIL: monitor geometry"; fail=1; }
fi

# Window mode with the module missing from its place: one clear line, exit 1.
mkdir -p "$work/lone"
cp "$bin" "$work/lone/kestrova"
err=$("${run_env[@]}" DISPLAY=:99 "$work/lone/kestrova" 2>&1 >/dev/null)
status=$?
if [ $status -ne 1 ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] || ! grep -q 'kestrova-gtk.so' <<<"$err"; then
    echo "FAIL: missing module: status $status, message: $err"
    fail=1
fi

[ $fail -eq 0 ] && echo "toolkit layers: all checks passed"
exit $fail
