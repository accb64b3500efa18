#!/usr/bin/env bash
# The program's icon is drawn once in resources/halvern.svg. The renders a build uses are kept
# beside it, so that a build needs no SVG renderer (a Qt kit on Windows has none):
#   resources/halvern-48.png, -128.png, -256.png   the window's icon and the Linux package's
#   resources/halvern.ico                          the Windows programs' icon (16 to 256 pixels)
# Usage: icons.sh check SOURCE_DIR    every kept render matches a fresh one of the SVG
#                                     (77: rsvg-convert is not installed)
#        icons.sh render SOURCE_DIR   renders them again after the SVG changed
set -euo pipefail
mode=${1:?check or render} src=${2:?source folder}
resources=$src/resources
png_sizes=(48 128 256)
ico_sizes=(16 24 32 48 64 256)
command -v rsvg-convert >/dev/null || { echo "SKIP: rsvg-convert is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert -w "$1" -h "$1" -o "$2" "$resources/halvern.svg"; }

# An ICO that holds each size as a PNG (read by Windows Vista and later): header, directory,
# then the images. Or, with "split", the PNGs of an ICO back into files.
ico_tool() {
    python3 - "$@" <<'PY'
import struct, sys
mode, ico, pngs = sys.argv[1], sys.argv[2], sys.argv[3:]
if mode == "join":
    images = [open(p, "rb").read() for p in pngs]
    sizes = [struct.unpack(">II", data[16:24]) for data in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for data, (w, h) in zip(images, sizes):
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    open(ico, "wb").write(out + b"".join(images))
else:
    data = open(ico, "rb").read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert reserved == 0 and kind == 1, "not an icon file"
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        assert image[:8] == b"\x89PNG\r\n\x1a\n", "an image of the icon is not a PNG"
        open(f"{pngs[0]}/{w or 256}.png", "wb").write(image)
PY
}

if [ "$mode" = render ]; then
    for size in "${png_sizes[@]}"; do render "$size" "$resources/halvern-$size.png"; done
    frames=()
    for size in "${ico_sizes[@]}"; do render "$size" "$work/$size.png"; frames+=("$work/$size.png"); done
    ico_tool join "$resources/halvern.ico" "${frames[@]}"
    echo "rendered: ${png_sizes[*]} pixels, and halvern.ico with ${ico_sizes[*]}"
    exit 0
fi
[ "$mode" = check ] || { echo "usage: icons.sh check|render SOURCE_DIR" >&2; exit 2; }

# The same render of another librsvg may differ in a few edge pixels: a byte-equal file is a
# match, otherwise ImageMagick counts the pixels that differ by more than a shade.
failed=0
same_picture() {
    cmp -s "$1" "$2" && return 0
    command -v compare >/dev/null || return 1
    local differ
    differ=$(compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1) || true
    [ "${differ%%.*}" -le $(( $3 * $3 / 100 )) ] 2>/dev/null # at most 1 % of the pixels
}
check_render() { # kept-file label size
    render "$3" "$work/fresh-$3.png"
    if same_picture "$1" "$work/fresh-$3.png" "$3"; then
        echo "PASS $2 matches the SVG"
    else
        echo "FAIL $2 differs from the SVG's render: run tests/build/icons.sh render ."
        failed=1
    fi
}
for size in "${png_sizes[@]}"; do
    check_render "$resources/halvern-$size.png" "halvern-$size.png" "$size"
done
mkdir "$work/ico"
ico_tool split "$resources/halvern.ico" "$work/ico"
for size in "${ico_sizes[@]}"; do
    if [ -f "$work/ico/$size.png" ]; then
        check_render "$work/ico/$size.png" "halvern.ico at $size pixels" "$size"
    else
        echo "FAIL halvern.ico has no $size-pixel image"
        failed=1
    fi
done
exit $failed
