# What both MinGW-w64 toolchain files share: the triple's sysroot, searched for libraries,
# headers and packages alone, and tools/wine-run, which gives each Windows program the tests
# run a prepared Wine prefix.
set(CMAKE_FIND_ROOT_PATH /usr/${PATHLYN_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
