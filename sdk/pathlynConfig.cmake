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
set(PATHLYN_PROBE "${_pathlyn_prefix}/bin/pathlyn-probe.exe")
unset(_pathlyn_prefix)

# pathlyn_check_imports(<target>): after each build of the target, the tree's probe reads its
# imports (pathlyn-probe --check) and fails the build where one of the five comes from the
# system library or another module rather than pathlyn, as a link with shlwapi before
# pathlyn::pathlyn gives. Cross-compiling, the probe runs through CMAKE_CROSSCOMPILING_EMULATOR
# (wine, say).
function(pathlyn_check_imports target)
    set(runner "")
    if(CMAKE_CROSSCOMPILING)
        if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
            message(FATAL_ERROR "pathlyn_check_imports(${target}) runs pathlyn-probe.exe, which "
                "needs CMAKE_CROSSCOMPILING_EMULATOR (wine, say) when cross-compiling")
        endif()
        set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${runner} "${PATHLYN_PROBE}" --check "$<TARGET_FILE:${target}>"
        COMMENT "pathlyn-probe --check $<TARGET_FILE_NAME:${target}>"
        VERBATIM)
endfunction()
