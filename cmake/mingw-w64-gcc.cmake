# Cross build for Windows, for the processor of PATHLYN_TARGET_TRIPLE (set by the toolchain file
# that includes this one), with Debian's MinGW-w64 compilers. Windows programs that the
# tests run go through tools/wine-run, which gives each one a prepared Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${PATHLYN_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${PATHLYN_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PATHLYN_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PATHLYN_TARGET_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PATHLYN_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
