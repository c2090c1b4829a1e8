# A Visual Studio-compatible toolchain from Debian's LLVM: clang-cl and lld-link, for building
# examples/msvc through the CMake package. There is no Windows SDK here, so the compiler check
# stops at an object file and check_sdk supplies the one system import library the example uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(CMAKE_C_COMPILER /usr/lib/llvm-14/bin/clang-cl)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER /usr/bin/lld-link)
set(CMAKE_AR /usr/lib/llvm-14/bin/llvm-lib)
set(CMAKE_RC_COMPILER /usr/lib/llvm-14/bin/llvm-rc)
set(CMAKE_MT /usr/lib/llvm-14/bin/llvm-mt)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
