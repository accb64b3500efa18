#!/usr/bin/env bash
# Configures and builds Halvern as a machine without rsvg-convert and gzip would (a Qt kit on
# Windows has neither): every target of the default build, tests left out. Only the Linux
# package (HALVERN_LINUX_PACKAGE) may need them.
# Usage: without-tools.sh SOURCE_DIR BUILD_DIR [JOBS]
set -euo pipefail
src=$1 build=$2 jobs=${3:-$(nproc)}
hidden=(rsvg-convert gzip)
system_bins=(/usr/local/bin /usr/bin /bin /usr/local/sbin /usr/sbin /sbin)
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# A folder of every program of the system's folders but those two, as the only PATH; CMake is
# told to ignore the system's folders, which it would search besides PATH.
for dir in "${system_bins[@]}"; do
    for tool in "$dir"/*; do
        name=${tool##*/}
        [[ " ${hidden[*]} " == *" $name "* ]] && continue
        [ -e "$bin/$name" ] || ln -s "$tool" "$bin/$name"
    done
done
for tool in "${hidden[@]}"; do
    if PATH=$bin command -v "$tool" >/dev/null; then
        echo "without-tools: $tool is still found; the check would prove nothing"
        exit 1
    fi
done
ignore=$(IFS=';'; echo "${system_bins[*]}")
rm -rf "$build"
PATH=$bin cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DHALVERN_WERROR=ON "-DCMAKE_IGNORE_PATH=$ignore" >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log"
    echo "without-tools: configure failed without ${hidden[*]}"
    exit 1
}
PATH=$bin cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 || {
    tail -n 30 "$build.build.log"
    echo "without-tools: the build failed without ${hidden[*]}"
    exit 1
}
rm -f "$build.configure.log" "$build.build.log"
for program in src/app/halvern src/cli/halvern-dump; do
    [ -x "$build/$program" ] || { echo "without-tools: $program was not built"; exit 1; }
done
echo "without-tools: configure and build pass with neither ${hidden[*]}"
