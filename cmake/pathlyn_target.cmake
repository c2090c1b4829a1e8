# What differs between the 32-bit and the 64-bit build: names, addresses and versions, never an
# answer. x64 has one calling convention and decorates no name.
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
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(PATHLYN_MACHINE x86)
    set(PATHLYN_PLATFORM win32)
    # Either kind, as the run picks: a win64 prefix runs 32-bit programs under WoW64.
    set(PATHLYN_WINE_ARCH "")
    set(PATHLYN_WINDOWS_VERSION 5.1)
    set(PATHLYN_IMAGE_BASE 0x10000000)
else()
    message(FATAL_ERROR "pathlyn builds for 32-bit and 64-bit x86 Windows only")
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
