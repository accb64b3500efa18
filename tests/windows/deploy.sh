#!/usr/bin/env bash
# The Windows install's own steps, without a Windows Qt: cmake/AbsoluteInstallPrefix.cmake and
# cmake/DeployWindows.cmake run as `cmake --install build --prefix halvern-folder` runs them
# (from the folder the user is in, the programs already in bin/), with a stand-in windeployqt
# that notes where it ran and what it was given. A relative prefix must end up where CMake puts
# the programs, windeployqt must get the options that keep the D3D compiler, software OpenGL
# and translations out, and qt.conf must point at the plugins.
# Usage: deploy.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work/user-folder"
work=$(cd "$work" && pwd)
failed=0
check() { # WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then echo "PASS $what"; else echo "FAIL $what"; failed=1; fi
}

cat >"$work/windeployqt" <<'TOOL'
#!/usr/bin/env bash
{ pwd; printf '%s\n' "$@"; } >"$(dirname "$0")/windeployqt.args"
mkdir -p plugins/platforms && : >plugins/platforms/qwindows.dll
TOOL
chmod +x "$work/windeployqt"
# The install rules in the order the build writes them: the prefix first, the programs, Qt.
cat >"$work/install.cmake" <<EOF
include("$src/cmake/AbsoluteInstallPrefix.cmake")
foreach(program halvern.exe halvern-dump.exe halvern-map.exe)
    file(WRITE "\${CMAKE_INSTALL_PREFIX}/bin/\${program}" "")
endforeach()
set(HALVERN_DEPLOY_TOOL "$work/windeployqt")
set(HALVERN_DEPLOY_PROGRAMS "halvern.exe;halvern-dump.exe;halvern-map.exe")
include("$src/cmake/DeployWindows.cmake")
EOF

status=0
(cd "$work/user-folder" && cmake -DCMAKE_INSTALL_PREFIX=halvern-folder -P "$work/install.cmake") \
    >"$work/install.log" 2>&1 || status=$?
folder=$work/user-folder/halvern-folder
check "a relative prefix installs without an error" test "$status" -eq 0
[ "$status" -eq 0 ] || cat "$work/install.log"
args=$(cat "$work/windeployqt.args" 2>/dev/null || true)
check "windeployqt runs in the folder under the current one" \
    test "$(head -n 1 <<<"$args")" = "$folder"
for option in --no-translations --no-opengl-sw --no-system-d3d-compiler; do
    check "windeployqt is given $option" grep -qx -- "$option" <<<"$args"
done
for program in halvern.exe halvern-dump.exe halvern-map.exe; do
    check "windeployqt is given bin/$program" grep -qx "bin/$program" <<<"$args"
done
check "the plugins are where qt.conf points" test -f "$folder/plugins/platforms/qwindows.dll"
check "qt.conf in bin/ points one folder up" \
    test "$(cat "$folder/bin/qt.conf" 2>/dev/null)" = "$(printf '[Paths]\nPrefix = ..')"

# Without the first rule a relative prefix is refused with a message, before windeployqt runs.
sed -i '/AbsoluteInstallPrefix/d' "$work/install.cmake"
rm -f "$work/windeployqt.args"
status=0
(cd "$work/user-folder" && cmake -DCMAKE_INSTALL_PREFIX=other-folder -P "$work/install.cmake") \
    >"$work/refused.log" 2>&1 || status=$?
check "without it, a relative prefix is refused with the reason" \
    grep -q "is not absolute" "$work/refused.log"
check "and windeployqt is not run" test ! -e "$work/windeployqt.args"
exit $failed
