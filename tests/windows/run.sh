#!/usr/bin/env bash
# Builds the Qt-free Windows layers with MinGW-w64, with and without a version resource made
# with windres, and runs their checks under Wine. Skips (77) only where a tool is missing or
# Wine cannot start a program here.
# Usage: run.sh SOURCE_DIR WORK_DIR VERSION COPYRIGHT
set -euo pipefail
src=$1 work=$2 version=$3 copyright=$4
skip() { echo "SKIP: $*"; exit 77; }
for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres wine; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
mkdir -p "$work"
cxx=(x86_64-w64-mingw32-g++ -std=c++20 -O1 -Wall -Wextra -Werror -static -I"$src/src/platform")
platform=("$src"/src/platform/{NativeFile,StopSignals,Terminal,TimerResolution,VersionInfo,UserFolders,SerialDevice}_win.cpp
          "$src/src/platform/VersionInfo.cpp" "$src/src/platform/NativeFile.cpp")

sed -e "s/@HALVERN_RC_VERSION@/${version//./,}/g" -e "s/@PROJECT_VERSION@/$version/g" \
    -e "s/@HALVERN_RC_COMPANY@/Halvern team/" -e "s/@HALVERN_RC_DESCRIPTION@/Halvern/" \
    -e "s/@HALVERN_RC_COPYRIGHT@/${copyright//©/(c)}/" \
    "$src/resources/version.rc.in" > "$work/version.rc"
x86_64-w64-mingw32-windres "$work/version.rc" -O coff -o "$work/version.o"
"${cxx[@]}" -o "$work/with-version.exe" "$src/tests/windows/tst_platform_win.cpp" \
    "${platform[@]}" "$work/version.o" -lversion -lwinmm
"${cxx[@]}" -o "$work/without-version.exe" "$src/tests/windows/tst_platform_win.cpp" \
    "${platform[@]}" -lversion -lwinmm
echo 'int main() { return 42; }' > "$work/probe.cpp"
"${cxx[@]}" -o "$work/probe.exe" "$work/probe.cpp"

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
wine "$work/probe.exe" >/dev/null 2>&1 || status=$?
[ "$status" -eq 42 ] || skip "Wine cannot start a program here (exit $status)"
failed=0
wine "$work/with-version.exe" --with-version || failed=1
wine "$work/without-version.exe" || failed=1
exit $failed
