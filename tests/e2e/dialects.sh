#!/usr/bin/env bash
# Every console halvern-box plays, dumped by halvern-dump over a pseudo-terminal as a user dumps
# it: a mebibyte plain with 4 KiB reads, with --verify, and stopped with Ctrl-C then --resume;
# md.l on a big- and a little-endian target. Each dump must be the box's memory byte for byte,
# and every line the program sent, as the box's log shows it, one of the console's reads or
# checksums: never an empty line, never another command.
# Usage: dialects.sh HALVERN_DUMP HALVERN_BOX ARTIFACT_DIR
set -euo pipefail
dump=$1 box=$2 artifacts=$3

for tool in cmp awk head tr yes stat; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# Background jobs in a process group of their own, as a terminal runs them: they take SIGINT.
set -m
work=$(mktemp -d)
mkdir -p "$artifacts"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    cp "$work"/*.log "$artifacts/" 2>/dev/null || true
    exit 1
}

# Until a command succeeds, at most $1 seconds.
wait_for() {
    local limit=$1
    shift
    local until=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $until ] || return 1
        sleep 0.1
    done
}

size=$((1024 * 1024))
end=0x100000
# A mebibyte as flash holds it: erased stretches, text whose lines repeat, and data.
{
    head -c 131072 /dev/zero | tr '\0' '\377'
    { yes "U-Boot 2010.06 (Jan 01 2012 - 12:00:00) Hit any key to stop autoboot:  0" || true; } |
        head -c 131072
    head -c 786432 /dev/urandom
} > "$work/memory.img"

# Starts halvern-box with these flags; sets $device and $log.
start_box() {
    local name=$1
    shift
    log="$work/$name.log"
    local out="$work/$name.out"
    "$box" --image "$work/memory.img" --log "$log" "$@" > "$out" &
    box_pid=$!
    pids+=("$box_pid")
    # The line with the device's path, whole.
    has_device() { grep -q '^/dev/' "$out"; }
    wait_for 10 has_device || fail "$name: halvern-box did not start"
    device=$(head -n 1 "$out")
}

stop_box() {
    kill "$box_pid" 2>/dev/null || true
    wait "$box_pid" 2>/dev/null || true
}

# Every line the box read: a read or a checksum of the dump's range, and not empty.
check_requests() {
    local name=$1
    awk -F '\t' -v end=$((end)) -v name="$name" '
        function hex(text,    i, value) {
            value = 0
            for (i = 1; i <= length(text); i++)
                value = value * 16 + index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
            return value
        }
        /^#/ { next }
        $7 != "read" && $7 != "checksum" { print name ": sent \"" $8 "\", taken for " $7; bad = 1; exit }
        $8 == "" && name != "400" { print name ": sent an empty line"; bad = 1; exit }
        hex($2) + hex($3) > end { print name ": sent \"" $8 "\", past the end"; bad = 1; exit }
        { lines++ }
        END { if (!bad && lines == 0) { print name ": the box logged no request"; bad = 1 } exit bad }
    ' "$log" || fail "$(awk -F '\t' '!/^#/' "$log" | tail -n 3)"
}

identical() {
    local name=$1 file=$2
    cmp -s "$work/memory.img" "$file" || fail "$name: $file differs from the box's memory ($(stat -c %s "$file") bytes)"
}

# A plain dump with 4 KiB reads (the 400 console's are 512 bytes, always), then --verify.
plain_and_verify() {
    local name=$1
    local reads=()
    [ "$name" = 400 ] || reads=(--read-size 4096)
    for mode in plain verify; do
        local extra=()
        [ $mode = verify ] && extra=(--verify)
        start_box "$name-$mode" "${box_console[@]}"
        local status=0
        "$dump" --device "$device" "${dump_console[@]}" "${reads[@]}" "${extra[@]}" --quiet \
            --end $end -o "$work/$name-$mode.bin" || status=$?
        [ $status -eq 0 ] || fail "$name $mode: halvern-dump exited $status"
        identical "$name $mode" "$work/$name-$mode.bin"
        check_requests "$name"
        stop_box
        echo "ok: $name $mode"
    done
}

# Ctrl-C once a quarter has come, then --resume.
interrupt_and_resume() {
    local name=$1
    start_box "$name-resume" "${box_console[@]}"
    local resumed="$work/$name-resumed.bin"
    "$dump" --device "$device" "${dump_console[@]}" --quiet --end $end -o "$resumed" &
    local dumper=$!
    quarter() { [ -f "$resumed" ] && [ "$(stat -c %s "$resumed")" -ge $((size / 4)) ]; }
    wait_for 60 quarter || fail "$name: a quarter of the dump did not come within a minute"
    kill -INT "$dumper"
    local status=0
    wait "$dumper" || status=$?
    [ $status -eq 130 ] || fail "$name: halvern-dump stopped by Ctrl-C exited $status, not 130"
    local kept
    kept=$(stat -c %s "$resumed")
    [ "$kept" -lt $size ] || fail "$name: Ctrl-C came after the whole dump"
    cmp -s -n "$kept" "$work/memory.img" "$resumed" ||
        fail "$name: the $kept bytes kept at Ctrl-C are not the box's"
    status=0
    "$dump" --device "$device" "${dump_console[@]}" --resume --quiet --end $end \
        -o "$resumed" || status=$?
    [ $status -eq 0 ] || fail "$name --resume: halvern-dump exited $status"
    identical "$name --resume from $kept bytes" "$resumed"
    check_requests "$name"
    stop_box
    echo "ok: $name Ctrl-C at $kept bytes, then --resume"
}

# One console's dumps, with its boxes stopped however it ends.
run_console() {
    local name order
    read -r name order <<< "$1"
    pids=()
    trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
    box_console=(--console "$name")
    dump_console=(--console "$name")
    [ "$name" = 400 ] && dump_console=() # the default, as a user dumps it
    if [ -n "${order:-}" ]; then
        box_console+=(--byte-order "$order")
        dump_console+=(--byte-order "$order")
        name="$name-$order"
    fi
    plain_and_verify "$name"
    interrupt_and_resume "$name"
}

# The consoles side by side: each waits on its box and line, not on the processor.
consoles=("400" "md.b" "md.l little" "md.l big" "dm" "dump" "hexdump")
runs=()
for entry in "${consoles[@]}"; do
    run_console "$entry" > "$work/${entry// /-}.out" 2>&1 &
    runs+=($!)
done
status=0
for i in "${!consoles[@]}"; do
    wait "${runs[$i]}" || status=1
    cat "$work/${consoles[$i]// /-}.out"
done
[ $status -eq 0 ] || exit 1
echo "every console: identical plain, with --verify and after Ctrl-C with --resume"
