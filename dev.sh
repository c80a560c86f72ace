#!/usr/bin/env bash
# Set-up, build, run and test in one place.
#   ./dev.sh run    install what is missing, build, start the program (the
#                   window under a display, else the report on standard output)
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh build  install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}

install_missing() {
    local want=() missing=() p
    while read -r p _; do
        [ -n "$p" ] && [ "${p#\#}" = "$p" ] && want+=("$p")
    done < packages.txt
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

case "${1:-run}" in
run)
    install_missing
    build
    shift || true
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        exec "$BUILD_DIR/kestrova" "$@"
    fi
    exec "$BUILD_DIR/kestrova" --report "$@"
    ;;
test)
    install_missing
    build
    # A virtual display for the tests that build real widgets.
    exec xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
    ;;
build)
    install_missing
    build
    ;;
*)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
