#!/usr/bin/env bash
# The bash completion of halvern-map offers its options, addresses and file names.
set -u
source "$1"
fail() { echo "FAIL: $*"; exit 1; }
complete -p halvern-map | grep -q _halvern_map || fail "not registered"
ask() { COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=(); _halvern_map; echo "${COMPREPLY[*]}"; }
[ "$(ask halvern-map --j)" = "--json" ] || fail "--j gives '$(ask halvern-map --j)'"
[ "$(ask halvern-map --start 0x8)" = "0x80000000" ] || fail "--start 0x8 gives '$(ask halvern-map --start 0x8)'"
[ "$(ask halvern-map --merge 6)" = "64K" ] || fail "--merge 6 gives '$(ask halvern-map --merge 6)'"
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT; touch "$dir/box.bin" "$dir/map.png"
[ "$(ask halvern-map "$dir/bo")" = "$dir/box.bin" ] || fail "a dump's name is not completed"
[ "$(ask halvern-map --png "$dir/ma")" = "$dir/map.png" ] || fail "--png does not complete file names"
# Every option the program knows is offered.
for option in $("$2" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    ask halvern-map "$option" | grep -qw -- "$option" || fail "$option is not offered"
done
echo "completion: all cases pass"
