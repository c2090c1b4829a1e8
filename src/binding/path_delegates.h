// The module's binding to the system shell path library.
#pragma once

#include <stddef.h>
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

// Each export reads the slot of its ordinal n at n pointers, by its offset alone (dispatch.S).
static_assert(offsetof(PathDelegates, pfnPathFindExtensionA) == sizeof(void*) * 1);
static_assert(offsetof(PathDelegates, pfnPathFindFileNameA) == sizeof(void*) * 2);
static_assert(offsetof(PathDelegates, pfnPathIsUNCA) == sizeof(void*) * 3);
static_assert(offsetof(PathDelegates, pfnPathRemoveExtensionA) == sizeof(void*) * 4);
static_assert(offsetof(PathDelegates, pfnPathStripToRootA) == sizeof(void*) * 5);

// Zero until the start-up constructs it, so a call that came earlier would take the fallback.
extern PathDelegates g_pathDelegates;
