# The module's searches and fallbacks at both widths of word, for the native tests, fuzzers and
# benchmarks.
set(PATHLYN_WORD_SIZES 4 8)

# A static library `target` of the searches and fallbacks read as words of `bytes` bytes, whose
# table is kWord<bytes>Build (module_searches.h); it takes its flags, the code-page description
# and the platform from `core`. Each width names its fallbacks its own way, so the two link into
# one program.
function(pathlyn_word_build target bytes core)
    add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/tests/reference/module_searches.c
        ${PROJECT_SOURCE_DIR}/src/exports/fallbacks.c)
    set(names)
    foreach(function PathFindExtensionA PathFindFileNameA PathRemoveExtensionA PathStripToRootA)
        list(APPEND names Fallback${function}=Word${bytes}${function})
    endforeach()
    target_compile_definitions(${target} PRIVATE PATHLYN_WORD_BYTES=${bytes}
        PATHLYN_WORD_BUILD=kWord${bytes}Build ${names})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/tests/reference
        PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${PATHLYN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${core})
endfunction()

# One such library for each width, named `prefix`<bytes>`suffix`; their names in `output`.
function(pathlyn_word_builds output prefix suffix core)
    set(targets)
    foreach(bytes ${PATHLYN_WORD_SIZES})
        pathlyn_word_build(${prefix}${bytes}${suffix} ${bytes} ${core})
        list(APPEND targets ${prefix}${bytes}${suffix})
    endforeach()
    set(${output} ${targets} PARENT_SCOPE)
endfunction()
