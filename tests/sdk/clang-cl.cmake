# A Visual Studio-compatible toolchain from Debian's LLVM: clang-cl and lld-link, for building
# examples/msvc through the CMake package. There is no Windows SDK here, so the compiler check
# stops at an object file and check_sdk supplies the one system import library the example uses.
# PATHLYN_MSVC_TARGET picks the machine: i686-pc-windows-msvc (the default), x86_64-... or
# aarch64-..., as a consumer of each would be.
set(PATHLYN_MSVC_TARGET i686-pc-windows-msvc CACHE STRING "clang-cl's target")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATHLYN_MSVC_TARGET)
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${PATHLYN_MSVC_TARGET})
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/llvm-bin.cmake)
set(CMAKE_C_COMPILER ${PATHLYN_LLVM_BIN}/clang-cl)
set(CMAKE_C_COMPILER_TARGET ${PATHLYN_MSVC_TARGET})
set(CMAKE_LINKER /usr/bin/lld-link)
set(CMAKE_AR ${PATHLYN_LLVM_BIN}/llvm-lib)
set(CMAKE_RC_COMPILER ${PATHLYN_LLVM_BIN}/llvm-rc)
set(CMAKE_MT ${PATHLYN_LLVM_BIN}/llvm-mt)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
