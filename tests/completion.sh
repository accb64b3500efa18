#!/usr/bin/env bash
# The bash completion of halvern-dump offers its options and the values they take.
set -u
source "$1"
fail() { echo "FAIL: $*"; exit 1; }
complete -p halvern-dump | grep -q _halvern_dump || fail "not registered"
ask() { COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=(); _halvern_dump; echo "${COMPREPLY[*]}"; }
[ "$(ask halvern-dump --pr)" = "--probe" ] || fail "--pr gives '$(ask halvern-dump --pr)'"
[ "$(ask halvern-dump --port COM1)" = "COM1 COM10" ] || fail "--port COM1 gives '$(ask halvern-dump --port COM1)'"
[ "$(ask halvern-dump --ver)" = "--verify --version" ] || fail "--ver gives '$(ask halvern-dump --ver)'"
# The consoles and layouts the program takes, and nothing for a template of the user's own.
[ "$(ask halvern-dump --console md)" = "md.b md.l" ] || fail "--console md gives '$(ask halvern-dump --console md)'"
[ "$(ask halvern-dump --console "")" = "400 md.b md.l dm dump hexdump auto" ] ||
    fail "--console offers '$(ask halvern-dump --console "")'"
[ "$(ask halvern-dump --layout x)" = "xxd" ] || fail "--layout x gives '$(ask halvern-dump --layout x)'"
[ "$(ask halvern-dump --byte-order "")" = "big little" ] || fail "--byte-order offers '$(ask halvern-dump --byte-order "")'"
[ "$(ask halvern-dump --read-size 1)" = "1024" ] || fail "--read-size 1 gives '$(ask halvern-dump --read-size 1)'"
[ -z "$(ask halvern-dump --read-command "")" ] || fail "--read-command offers '$(ask halvern-dump --read-command "")'"
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT; touch "$dir/box.bin"
[ "$(ask halvern-dump -o "$dir/bo")" = "$dir/box.bin" ] || fail "-o does not complete file names"
# --device offers the serial devices that exist, and nothing else of the device folder.
mkdir "$dir/dev"; touch "$dir/dev/"{ttyUSB0,ttyUSB1,ttyACM0,ttyS0,ttyS1,tty,tty0,ttyprintk,console,pts}
_halvern_dump_dev=$dir/dev
devices="$dir/dev/ttyUSB0 $dir/dev/ttyUSB1 $dir/dev/ttyACM0 $dir/dev/ttyS0 $dir/dev/ttyS1"
[ "$(ask halvern-dump --device "")" = "$devices" ] || fail "--device offers '$(ask halvern-dump --device "")'"
[ "$(ask halvern-dump --device "$dir/dev/ttyU")" = "$dir/dev/ttyUSB0 $dir/dev/ttyUSB1" ] ||
    fail "--device $dir/dev/ttyU offers '$(ask halvern-dump --device "$dir/dev/ttyU")'"
rm "$dir/dev/"tty[UA]*
[ "$(ask halvern-dump --device "$dir/dev/tty")" = "$dir/dev/ttyS0 $dir/dev/ttyS1" ] ||
    fail "--device after the adapters are gone offers '$(ask halvern-dump --device "$dir/dev/tty")'"
rm "$dir/dev/"ttyS*
[ -z "$(ask halvern-dump --device "")" ] || fail "--device without serial devices offers '$(ask halvern-dump --device "")'"
_halvern_dump_dev=/dev
# Every option the program knows is offered.
for option in $("$2" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    ask halvern-dump "$option" | grep -qw -- "$option" || fail "$option is not offered"
done
echo "completion: all cases pass"
