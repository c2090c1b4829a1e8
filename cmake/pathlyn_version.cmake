# The version has one home, the public header, where a program can test it at build time. The
# project, the version resources, the CMake package and the archive's name take it from there:
# PATHLYN_VERSION ("1.2.0"). The resources' company and copyright come from the licence.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/pathlyn.h versionLines
    REGEX "^#define PATHLYN_VERSION(_MAJOR|_MINOR|_PATCH)? ")
foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define PATHLYN_VERSION_${part} ([0-9]+)" found "${versionLines}")
    if(NOT found)
        message(FATAL_ERROR "include/pathlyn.h defines no PATHLYN_VERSION_${part}")
    endif()
    set(versionPart_${part} ${CMAKE_MATCH_1})
endforeach()
set(PATHLYN_VERSION ${versionPart_MAJOR}.${versionPart_MINOR}.${versionPart_PATCH})
if(NOT versionLines MATCHES "#define PATHLYN_VERSION \"${PATHLYN_VERSION}\"")
    message(FATAL_ERROR "PATHLYN_VERSION in include/pathlyn.h is not \"${PATHLYN_VERSION}\"")
endif()

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE copyrightLine REGEX "^Copyright ")
if(NOT copyrightLine MATCHES "^Copyright \\(c\\) [0-9]+ (.+)$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holder>\"")
endif()
set(PATHLYN_COMPANY "${CMAKE_MATCH_1}")
set(PATHLYN_COPYRIGHT "${copyrightLine}")
