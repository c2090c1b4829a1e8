# Writes SHA256SUMS at the top of the installed tree: the SHA-256 of every other file in it, in
# the form that `sha256sum -c SHA256SUMS` checks, by path relative to the tree.
# A relative prefix is taken from the folder that `cmake --install` runs in, which an install
# script has as its current source folder.
get_filename_component(tree "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
    file(SHA256 "${tree}/${file}" hash)
    string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${tree}/SHA256SUMS" "${sums}")
message(STATUS "Checksums: ${tree}/SHA256SUMS")
