# Run by `cmake --install` (and so by cpack) on Windows, after the programs are in bin/: puts the
# Qt they need into the folder, so that it runs on a Windows without Qt. The install rules set
#   HALVERN_DEPLOY_TOOL       windeployqt (or a wrapper of it, WINDEPLOYQT_EXECUTABLE)
#   HALVERN_DEPLOY_PROGRAMS   the file names of the programs in bin/
# before they include this file. The layout is the one Qt's own deployment makes: the libraries
# and the compiler's runtime in bin/, the plugins in plugins/, and bin/qt.conf pointing there.

if(NOT HALVERN_DEPLOY_TOOL)
    message(FATAL_ERROR "No windeployqt to put Qt beside the programs: configure again with "
                        "-DWINDEPLOYQT_EXECUTABLE=<the kit's bin>/windeployqt.exe")
endif()
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
    message(FATAL_ERROR "The install prefix '${prefix}' is not absolute: the folder's first "
                        "install rule makes it so, and it did not run")
endif()

# Only what the programs use: no translations (the programs speak English only and Qt's own
# dialogs' texts are not shipped), no software OpenGL and no Direct3D shader compiler (the
# window draws with the raster engine; neither is ever loaded). windeployqt would otherwise
# take the system's D3Dcompiler_47.dll and make an empty translations folder.
set(options --dir bin --libdir bin --plugindir plugins --force
    --no-translations --no-opengl-sw --no-system-d3d-compiler)
set(programs)
foreach(program IN LISTS HALVERN_DEPLOY_PROGRAMS)
    list(APPEND programs "bin/${program}")
endforeach()
string(JOIN " " shown ${options} ${programs})
message(STATUS "Deploying Qt: windeployqt ${shown}")
# Paths relative to the folder: the tool may be a Windows program run under an emulator, which
# reads a relative path as it is given.
execute_process(COMMAND "${HALVERN_DEPLOY_TOOL}" ${options} ${programs}
    WORKING_DIRECTORY "${prefix}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "windeployqt failed (${result}): the folder ${prefix} has no Qt yet")
endif()

# The one platform plugin is windows: it needs no display, so halvern-map draws its picture with
# it too. Qt's offscreen platform is left out on purpose: on Windows it finds no fonts (it reads
# only Qt's own fonts folder, which a kit does not have) and draws every letter as a box.

# Qt finds its plugins through this file, from wherever the folder was unpacked.
message(STATUS "Writing ${prefix}/bin/qt.conf")
file(WRITE "${prefix}/bin/qt.conf" "[Paths]\nPrefix = ..\n")
