#!/usr/bin/env bash
# halvern without a display says so in one line naming halvern-dump and exits 1, where Qt
# would abort; with a platform that needs no display it starts as usual.
# Usage: no-display.sh HALVERN
set -u
halvern=$1
expected="halvern: no display to open a window on; halvern-dump dumps from a terminal"
failed=0
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
run() { # label, then the environment changes for env
    local label=$1 out status
    shift
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD" "$@" \
        HALVERN_COM1=/nonexistent timeout 10 "$halvern" 2>&1)
    status=$?
    if [ "$status" -eq 1 ] && [ "$out" = "$expected" ]; then
        echo "PASS $label"
    else
        echo "FAIL $label: exit $status, said: $out"
        failed=1
    fi
}
run "no platform named"
run "QT_QPA_PLATFORM=xcb" QT_QPA_PLATFORM=xcb
run "QT_QPA_PLATFORM=wayland;xcb" "QT_QPA_PLATFORM=wayland;xcb"
run "empty DISPLAY and WAYLAND_DISPLAY" DISPLAY= WAYLAND_DISPLAY=
# A platform that needs no display is Qt's to start: the window runs until it is stopped.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HALVERN_COM1=/nonexistent \
    timeout 3 "$halvern" >/dev/null 2>&1
status=$?
if [ "$status" -eq 124 ]; then
    echo "PASS QT_QPA_PLATFORM=offscreen starts the window"
else
    echo "FAIL QT_QPA_PLATFORM=offscreen: exit $status before it was stopped"
    failed=1
fi
exit $failed
