# Finds the bin folder of the installed LLVM: the one the plain `clang` command belongs to, of
# whatever version the release installs (/usr/lib/llvm-<version>/bin on Debian), so that clang,
# lld and the LLVM tools all come from one version.
find_program(PATHLYN_CLANG_COMMAND clang REQUIRED)
file(REAL_PATH ${PATHLYN_CLANG_COMMAND} PATHLYN_CLANG_REAL)
get_filename_component(PATHLYN_LLVM_BIN ${PATHLYN_CLANG_REAL} DIRECTORY)
