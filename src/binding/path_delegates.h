// The module's binding to the system shell path library.
#pragma once

#include <windows.h>

// The system library's handle and its five path functions, bound once when the module is
// attached and released when it is detached. A null slot means the function was not found, and
// the module's own fallback answers for it.
class PathDelegates {
public:
    PathDelegates();
    ~PathDelegates();
    PathDelegates(const PathDelegates&) = delete;
    PathDelegates& operator=(const PathDelegates&) = delete;

    // null: the system library could not be loaded, and every slot is null too.
    HMODULE hLibrary;
    LPSTR(WINAPI* pfnPathFindExtensionA)(LPCSTR);
    LPSTR(WINAPI* pfnPathFindFileNameA)(LPCSTR);
    BOOL(WINAPI* pfnPathIsUNCA)(LPCSTR);
    void(WINAPI* pfnPathRemoveExtensionA)(LPSTR);
    BOOL(WINAPI* pfnPathStripToRootA)(LPSTR);
};

// For MinGW, clang reaches a global of another file through a pointer of its own, in case the
// global lives in another module, unless the declaration says it is the module's own. GCC
// knows that of every global already, and takes no visibility for PE.
#if defined(__clang__)
#define PATHLYN_MODULE_LOCAL __attribute__((visibility("hidden")))
#else
#define PATHLYN_MODULE_LOCAL
#endif

// Zero until the start-up constructs it, so a call that came earlier would take the fallback.
// Each export reads its slot with one load.
extern PathDelegates g_pathDelegates PATHLYN_MODULE_LOCAL;
