# The first install rule on Windows (cmake --install, and so cpack): a prefix typed as a folder
# name ("--prefix halvern-folder") becomes that folder under the current one, where CMake puts
# the programs, for every rule after it. Qt's deployment and its qt.conf take absolute paths
# only. An absolute prefix stays as it is.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)
