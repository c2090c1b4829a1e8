# Cross build for 32-bit Windows with clang and lld.
set(PATHLYN_TARGET_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-clang.cmake)
