# Cross build for 64-bit Windows with clang and lld.
set(PATHLYN_TARGET_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-clang.cmake)
