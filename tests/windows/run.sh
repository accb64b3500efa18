#!/usr/bin/env bash
# Runs the Windows install's own steps with a stand-in windeployqt (deploy.sh), then builds
# the Qt-free Windows layers with MinGW-w64, with and without the programs' resources
# (version, icon, manifest) made with windres from resources/halvern.rc.in as the build makes
# them, and runs their checks under Wine. Skips (77) only where a tool is missing or Wine cannot
# start a program here.
# Usage: run.sh SOURCE_DIR WORK_DIR VERSION COPYRIGHT
set -euo pipefail
src=$1 work=$2 version=$3 copyright=$4
skip() { echo "SKIP: $*"; exit 77; }
# The install's own steps need only CMake: they run first, wherever Wine is missing.
bash "$src/tests/windows/deploy.sh" "$src" "$work/deploy" || exit 1
for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres wine; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
mkdir -p "$work"
cxx=(x86_64-w64-mingw32-g++ -std=c++20 -O1 -Wall -Wextra -Werror -static -I"$src/src/platform")
platform=("$src"/src/platform/*_win.cpp "$src/src/platform/VersionInfo.cpp" "$src/src/platform/NativeFile.cpp")
libs=(-lversion -lwinmm -lshell32)

# The same substitutions as the top-level CMakeLists.txt makes.
sed -e "s/@HALVERN_RC_VERSION@/${version//./,}/g" -e "s/@PROJECT_VERSION@/$version/g" \
    -e "s/@HALVERN_RC_COMPANY@/Halvern team/" -e "s/@HALVERN_RC_DESCRIPTION@/Halvern/" \
    -e "s/@HALVERN_RC_COPYRIGHT@/${copyright//©/(c)}/" -e "s|@HALVERN_RESOURCES@|$src/resources|g" \
    "$src/resources/halvern.rc.in" > "$work/halvern.rc"
if grep -n '@[A-Z_]*@' "$work/halvern.rc"; then
    echo "FAIL: run.sh leaves a placeholder of halvern.rc.in unset"
    exit 1
fi
x86_64-w64-mingw32-windres "$work/halvern.rc" -O coff -o "$work/resources.o"
for test in tst_platform_win tst_program_win; do
    "${cxx[@]}" -o "$work/$test-with-resources.exe" "$src/tests/windows/$test.cpp" \
        "${platform[@]}" "$work/resources.o" "${libs[@]}"
    "${cxx[@]}" -o "$work/$test.exe" "$src/tests/windows/$test.cpp" "${platform[@]}" "${libs[@]}"
done
# The programs' console text, as they write it, to a console, a file, a pipe and NUL.
"${cxx[@]}" -o "$work/tst_console_win.exe" "$src/tests/windows/tst_console_win.cpp" \
    "${platform[@]}" "${libs[@]}"
# The file layer under a dump's access pattern: the same source runs natively under CTest.
"${cxx[@]}" -o "$work/tst_filepattern.exe" "$src/tests/platform/tst_filepattern.cpp" \
    "${platform[@]}" "${libs[@]}"
echo 'int main() { return 42; }' > "$work/probe.cpp"
"${cxx[@]}" -o "$work/probe.exe" "$work/probe.cpp"

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
wine "$work/probe.exe" >/dev/null 2>&1 || status=$?
[ "$status" -eq 42 ] || skip "Wine cannot start a program here (exit $status)"
# Wine gives a program a console only on a terminal: the checks that need one (the code page,
# Ctrl-C) run on a pseudo-terminal of script(1), their report in a file.
on_terminal() {
    command -v script >/dev/null || { "$@"; return; }
    local report=$work/report.txt status=0
    script -qec "$(printf '%q ' "$@") >$(printf '%q' "$report") 2>&1" /dev/null >/dev/null || status=$?
    cat "$report"
    return $status
}
failed=0
for test in tst_platform_win tst_program_win; do
    on_terminal wine "$work/$test-with-resources.exe" --with-resources || failed=1
    wine "$work/$test.exe" || failed=1
done
on_terminal wine "$work/tst_console_win.exe" || failed=1
wine "$work/tst_filepattern.exe" || failed=1
exit $failed
