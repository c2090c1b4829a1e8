# What differs between the 32-bit and the 64-bit build: names, addresses and versions, never an
# answer. x64 has one calling convention and decorates no name.

# Every machine pathlyn builds for, with its SDK tree's name, for the messages that name them.
set(PATHLYN_MACHINES "x86 (win32) and x64 (win64)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # The linkers' and the Visual Studio tools' name of the machine.
    set(PATHLYN_MACHINE x64)
    # The release archive's and the SDK tree's name.
    set(PATHLYN_PLATFORM win64)
    # The Wine prefixes its programs run in: win64 ones alone.
    set(PATHLYN_WINE_ARCH win64)
    # The first 64-bit Windows, XP x64 and Server 2003 SP1, is 5.2.
    set(PATHLYN_WINDOWS_VERSION 5.2)
    # Above 4 GiB, where 64-bit DLLs load by default, so that the image is relocated into high
    # addresses under ASLR and no 32-bit truncation of an address goes unnoticed.
    set(PATHLYN_IMAGE_BASE 0x180000000)
    # For the SDK's README: the word size, Visual Studio's name of the platform, the export
    # names' form and the DLL that MinGW's runtime needs without -static.
    set(PATHLYN_BITS 64)
    set(PATHLYN_VISUAL_STUDIO_PLATFORM x64)
    set(exportNameForm plain)
    set(PATHLYN_MINGW_RUNTIME libgcc_s_seh-1.dll)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(PATHLYN_MACHINE x86)
    set(PATHLYN_PLATFORM win32)
    # Either kind, as the run picks: a win64 prefix runs 32-bit programs under WoW64.
    set(PATHLYN_WINE_ARCH "")
    set(PATHLYN_WINDOWS_VERSION 5.1)
    set(PATHLYN_IMAGE_BASE 0x10000000)
    set(PATHLYN_BITS 32)
    set(PATHLYN_VISUAL_STUDIO_PLATFORM "Win32 (x86)")
    set(exportNameForm decorated)
    set(PATHLYN_MINGW_RUNTIME libgcc_s_dw2-1.dll)
else()
    message(FATAL_ERROR "pathlyn builds for ${PATHLYN_MACHINES} only")
endif()
string(REPLACE "." ";" PATHLYN_WINDOWS_VERSION_PARTS ${PATHLYN_WINDOWS_VERSION})
list(GET PATHLYN_WINDOWS_VERSION_PARTS 0 PATHLYN_WINDOWS_MAJOR)
list(GET PATHLYN_WINDOWS_VERSION_PARTS 1 PATHLYN_WINDOWS_MINOR)

# The symbol of a WINAPI function with `bytes` bytes of arguments, as the compilers name it:
# _name@bytes on x86, the plain name on x64.
function(pathlyn_winapi_symbol output name bytes)
    if(PATHLYN_MACHINE STREQUAL "x86")
        set(${output} _${name}@${bytes} PARENT_SCOPE)
    else()
        set(${output} ${name} PARENT_SCOPE)
    endif()
endfunction()
pathlyn_winapi_symbol(PATHLYN_DLL_ENTRY PathlynDllEntry 12)
# For the SDK's README: the form of the export names, with one of them as the compilers name it.
pathlyn_winapi_symbol(exampleExport PathIsUNCA 4)
set(PATHLYN_EXPORT_NAMES "${exportNameForm} names (${exampleExport})")
