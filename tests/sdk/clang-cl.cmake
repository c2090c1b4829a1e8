# A Visual Studio-compatible toolchain from Debian's LLVM: clang-cl and lld-link, for building
# examples/msvc through the CMake package. There is no Windows SDK here, so the compiler check
# stops at an object file and check_sdk supplies the one system import library the example uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/llvm-bin.cmake)
set(CMAKE_C_COMPILER ${PATHLYN_LLVM_BIN}/clang-cl)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER /usr/bin/lld-link)
set(CMAKE_AR ${PATHLYN_LLVM_BIN}/llvm-lib)
set(CMAKE_RC_COMPILER ${PATHLYN_LLVM_BIN}/llvm-rc)
set(CMAKE_MT ${PATHLYN_LLVM_BIN}/llvm-mt)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
