#!/usr/bin/env bash
# The real program under Xvfb, driven as a user drives it: DUMP, a file name typed into the
# save dialog, a whole mebibyte from the simulated box; then a second run cancelled with CANCEL.
# Usage: window.sh HALVERN HALVERN_BOX ARTIFACT_DIR
set -euo pipefail
halvern=$1 box=$2 artifacts=$3

for tool in xvfb-run xdotool xwininfo xprop import cmp; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${HALVERN_E2E_INNER:-}" ]; then
    export HALVERN_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$@"
fi

work=$(mktemp -d)
mkdir -p "$artifacts"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; import -window root "$artifacts/window-failure.png" 2>/dev/null || true; exit 1; }

# Until a command succeeds, at most $1 seconds.
wait_for() {
    local limit=$1; shift
    local until=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $until ] || return 1
        sleep 0.2
    done
}

# A mebibyte with a region of each kind, for the map strip: erased flash, zeros, text, random.
{
    head -c 262144 /dev/zero | tr '\0' '\377'
    head -c 131072 /dev/zero
    { yes "U-Boot 2010.06 (Jan 01 2012 - 12:00:00) Hit any key to stop autoboot:  0" || true; } |
        head -c 131072
    head -c 524288 /dev/urandom
} > "$work/memory.img"
"$box" --image "$work/memory.img" > "$work/box.out" &
pids+=($!)
wait_for 10 test -s "$work/box.out" || fail "halvern-box did not start"
export HALVERN_COM1=$(head -n 1 "$work/box.out")

title="Halvern 1.00 Build 7  (Alpha)"
(cd "$work" && exec "$halvern") &
halvern_pid=$!
pids+=($halvern_pid)
pattern='^Halvern .*\(Alpha\)$'
main_window() { xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 15 has_main_window || fail "the window did not appear"
window=$(main_window)
sleep 0.5

size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "336x140" ] || fail "client area is $size, not 336x140"
xprop -id "$window" WM_NAME | grep -qF "\"$title\"" || fail "title is $(xprop -id "$window" WM_NAME)"
# The class a task bar matches with the menu entry (StartupWMClass), and an icon of its own.
xprop -id "$window" WM_CLASS | grep -qF '"halvern", "Halvern"' ||
    fail "window class is $(xprop -id "$window" WM_CLASS)"
grep -qx 'StartupWMClass=Halvern' "$(dirname "$0")/../../resources/org.example.Halvern.desktop" ||
    fail "the desktop file names another window class"
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (128 x 128)' || fail "the window has no icon"
# Centred on the 1024x768 screen (no window manager here to place it).
read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
[ $((x + 168 - 512)) -ge -3 ] && [ $((x + 168 - 512)) -le 3 ] &&
    [ $((y + 70 - 384)) -ge -3 ] && [ $((y + 70 - 384)) -le 3 ] ||
    fail "the window is at $x,$y, not centred"
import -window "$window" "$artifacts/window-start.png"

# The save dialog has the caption as its title too: it is the other window with that name.
dialog_window() { xdotool search --onlyvisible --name "$pattern" 2>/dev/null | grep -vx "$window" | head -n 1; }
dialog_shown() { [ -n "$(dialog_window)" ]; }
dialog_gone() { [ -z "$(dialog_window)" ]; }
press_button() { # DUMP and CANCEL share one place at the bottom right
    xdotool mousemove --window "$window" 276 110 click 1
}
dump_into() {
    press_button
    wait_for 10 dialog_shown || fail "the save dialog did not appear"
    sleep 1 # let it settle: the window that first matched may have been a passing one
    local dialog
    dialog=$(dialog_window)
    [ -n "$dialog" ] || fail "the save dialog went away"
    xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    sleep 0.3
    # Typed as a user types: to the window that has the focus.
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    sleep 0.3
    xdotool key Return
    wait_for 10 dialog_gone || fail "the save dialog did not close"
}

# First run: the whole first mebibyte.
dump_into "$work/first.bin"
sleep 2
import -window "$window" "$artifacts/window-running.png"
complete() { [ "$(stat -c %s "$work/first.bin" 2>/dev/null || echo 0)" -eq 1048576 ]; }
wait_for 240 complete || fail "the dump did not finish"
sleep 1
import -window "$window" "$artifacts/window-finished.png"
cmp "$work/first.bin" "$work/memory.img" || fail "the dump differs from the box's memory"
[ -f "$work/Log.txt" ] && [ ! -s "$work/Log.txt" ] || fail "Log.txt is not beside the dump, empty"

# Second run, cancelled after a few seconds.
dump_into "$work/second.bin"
sleep 3
echo "cancelling at $(stat -c %s "$work/second.bin" 2>/dev/null || echo none) bytes"
import -window "$window" "$artifacts/window-before-cancel.png"
press_button
sleep 1.5
import -window "$window" "$artifacts/window-cancelled.png"
kept=$(stat -c %s "$work/second.bin")
[ "$kept" -gt 0 ] && [ "$kept" -lt 1048576 ] && [ $((kept % 512)) -eq 0 ] ||
    fail "the cancelled dump kept $kept bytes"
cmp -n "$kept" "$work/second.bin" "$work/memory.img" || fail "the cancelled dump's bytes are wrong"
sleep 1
[ "$(stat -c %s "$work/second.bin")" -eq "$kept" ] || fail "the dump went on after CANCEL"

# DUMP is there again: it opens the dialog once more.
press_button
wait_for 10 dialog_shown || fail "DUMP was not available after CANCEL"
xdotool key Escape
wait_for 10 dialog_gone || fail "the save dialog did not close"

# Third run, in a window of its own: the cable is pulled in the middle (the box hangs up and its
# device goes). The error box names the cause; the window keeps what was read.
kill "$halvern_pid"
wait "$halvern_pid" 2>/dev/null || true
wait_for 10 sh -c '! xdotool search --onlyvisible --name "$0" >/dev/null 2>&1' "$pattern" ||
    fail "the first window did not close"
"$box" --image "$work/memory.img" --hangup-after 300 > "$work/box2.out" &
pids+=($!)
wait_for 10 test -s "$work/box2.out" || fail "the second halvern-box did not start"
export HALVERN_COM1=$(head -n 1 "$work/box2.out")
(cd "$work" && exec "$halvern") &
pids+=($!)
wait_for 15 has_main_window || fail "the second window did not appear"
window=$(main_window)
sleep 0.5
dump_into "$work/third.bin"
error_box() { xdotool search --onlyvisible --name '^Halvern$' 2>/dev/null | head -n 1; }
has_error_box() { [ -n "$(error_box)" ]; }
wait_for 60 has_error_box || fail "no error box after the cable was pulled"
sleep 0.5
import -window root "$artifacts/window-cable-pulled-error-box.png"
xdotool key Return
wait_for 10 sh -c '[ -z "$(xdotool search --onlyvisible --name "^Halvern\$" 2>/dev/null)" ]' ||
    fail "the error box did not close"
sleep 0.5
import -window "$window" "$artifacts/window-cable-pulled.png"
pulled=$(stat -c %s "$work/third.bin")
[ "$pulled" -gt 0 ] && [ "$pulled" -lt 1048576 ] && [ $((pulled % 512)) -eq 0 ] ||
    fail "the run the cable was pulled from kept $pulled bytes"
cmp -n "$pulled" "$work/third.bin" "$work/memory.img" || fail "the kept bytes are wrong"
echo "window end to end: passed (first run 1048576 bytes, cancelled run kept $kept bytes," \
    "the run the cable was pulled from kept $pulled bytes)"
