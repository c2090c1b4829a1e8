# Cross build for Windows, for the processor of PATHLYN_TARGET_TRIPLE (set by the toolchain file
# that includes this one), with clang and lld against Debian's MinGW-w64 headers and
# libraries: the second compiler that builds the same module and runs the same tests.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${PATHLYN_TARGET_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/llvm-bin.cmake)
set(CMAKE_C_COMPILER ${PATHLYN_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${PATHLYN_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${PATHLYN_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${PATHLYN_TARGET_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${PATHLYN_TARGET_TRIPLE})
set(CMAKE_RC_COMPILER ${PATHLYN_LLVM_BIN}/llvm-windres)
set(resourceTarget pe-i386)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(resourceTarget pe-x86-64)
endif()
set(CMAKE_RC_FLAGS_INIT
    "--target=${resourceTarget} -I/usr/${PATHLYN_TARGET_TRIPLE}/include")
set(CMAKE_AR ${PATHLYN_LLVM_BIN}/llvm-ar)
set(CMAKE_RANLIB ${PATHLYN_LLVM_BIN}/llvm-ranlib)
set(CMAKE_OBJCOPY ${PATHLYN_LLVM_BIN}/llvm-objcopy)

# The C++ library and the compiler support library come from the MinGW-w64 GCC installation,
# whose posix flavour builds them on winpthreads (lld finds archive members in any order).
file(GLOB PATHLYN_GCC_DIR LIST_DIRECTORIES true /usr/lib/gcc/${PATHLYN_TARGET_TRIPLE}/*-posix)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${PATHLYN_GCC_DIR}/include/c++ -isystem ${PATHLYN_GCC_DIR}/include/c++/${PATHLYN_TARGET_TRIPLE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${PATHLYN_GCC_DIR} -lpthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -L${PATHLYN_GCC_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-sysroot.cmake)
