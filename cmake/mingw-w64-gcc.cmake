# Cross build for Windows, for the processor of PATHLYN_TARGET_TRIPLE (set by the toolchain file
# that includes this one), with Debian's MinGW-w64 compilers. Windows programs that the
# tests run go through tools/wine-run, which gives each one a prepared Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${PATHLYN_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${PATHLYN_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PATHLYN_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PATHLYN_TARGET_TRIPLE}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-sysroot.cmake)
