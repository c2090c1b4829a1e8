# The installed pathlyn SDK as the imported target pathlyn::pathlyn. A MinGW build links the
# GNU import library, a Visual Studio (or clang-cl) build links pathlyn.lib; both import the
# names that this tree's pathlyn.dll exports. Each tree is of one machine, and its version file
# (pathlynConfigVersion.cmake) lets only a consumer of that machine get here.
get_filename_component(_pathlyn_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET pathlyn::pathlyn)
    if(MSVC)
        set(_pathlyn_implib "${_pathlyn_prefix}/lib/pathlyn.lib")
    else()
        set(_pathlyn_implib "${_pathlyn_prefix}/lib/libpathlyn.dll.a")
    endif()
    add_library(pathlyn::pathlyn SHARED IMPORTED)
    set_target_properties(pathlyn::pathlyn PROPERTIES
        IMPORTED_LOCATION "${_pathlyn_prefix}/bin/pathlyn.dll"
        IMPORTED_IMPLIB "${_pathlyn_implib}"
        INTERFACE_INCLUDE_DIRECTORIES "${_pathlyn_prefix}/include")
    unset(_pathlyn_implib)
endif()

# The module, for a consumer that copies it beside its programs.
set(PATHLYN_DLL "${_pathlyn_prefix}/bin/pathlyn.dll")
unset(_pathlyn_prefix)
