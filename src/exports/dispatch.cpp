// The five exports: the system library's function where it was found, the fallback otherwise.
//
// Each one reads its slot once and jumps to the system function or to the fallback, which has
// the same signature and calling convention, so a forwarded call costs one load and one
// indirect jump, with no frame, no branch and no copy of the argument (the module-file test
// reads this back from the machine code).
#define PATHLYN_BUILDING
#include "binding/path_delegates.h"
#include "exports/fallbacks.h"
#include "pathlyn.h"

LPSTR WINAPI PathFindExtensionA(LPCSTR pszPath) {
    auto* target = g_pathDelegates.pfnPathFindExtensionA;
    if (target == nullptr) {
        target = &FallbackPathFindExtensionA;
    }
    return target(pszPath);
}

LPSTR WINAPI PathFindFileNameA(LPCSTR pszPath) {
    auto* target = g_pathDelegates.pfnPathFindFileNameA;
    if (target == nullptr) {
        target = &FallbackPathFindFileNameA;
    }
    return target(pszPath);
}

BOOL WINAPI PathIsUNCA(LPCSTR pszPath) {
    if (auto* system = g_pathDelegates.pfnPathIsUNCA) {
        return system(pszPath);
    }
    return FALSE;
}

void WINAPI PathRemoveExtensionA(LPSTR pszPath) {
    auto* target = g_pathDelegates.pfnPathRemoveExtensionA;
    if (target == nullptr) {
        target = &FallbackPathRemoveExtensionA;
    }
    target(pszPath);
}

BOOL WINAPI PathStripToRootA(LPSTR pszPath) {
    auto* target = g_pathDelegates.pfnPathStripToRootA;
    if (target == nullptr) {
        target = &FallbackPathStripToRootA;
    }
    return target(pszPath);
}
