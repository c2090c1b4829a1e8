// The five exports: the system library's function where it was found, the fallback otherwise.
//
// Each one reads its slot once; a forwarded call then costs that load, a test that falls
// through and one indirect jump into the system function, with no frame and no copy of the
// path (the module-file test reads this back from the machine code). The fallbacks share the
// exports' calling convention, so the compiler can hand a call on to one with a jump too.
#define PATHLYN_BUILDING
#include "binding/path_delegates.h"
#include "exports/fallbacks.h"
#include "pathlyn.h"

LPSTR WINAPI PathFindExtensionA(LPCSTR pszPath) {
    if (auto* system = g_pathDelegates.pfnPathFindExtensionA) {
        return system(pszPath);
    }
    return FallbackPathFindExtensionA(pszPath);
}

LPSTR WINAPI PathFindFileNameA(LPCSTR pszPath) {
    if (auto* system = g_pathDelegates.pfnPathFindFileNameA) {
        return system(pszPath);
    }
    return FallbackPathFindFileNameA(pszPath);
}

BOOL WINAPI PathIsUNCA(LPCSTR pszPath) {
    if (auto* system = g_pathDelegates.pfnPathIsUNCA) {
        return system(pszPath);
    }
    return FALSE;
}

void WINAPI PathRemoveExtensionA(LPSTR pszPath) {
    if (auto* system = g_pathDelegates.pfnPathRemoveExtensionA) {
        system(pszPath);
        return;
    }
    FallbackPathRemoveExtensionA(pszPath);
}

BOOL WINAPI PathStripToRootA(LPSTR pszPath) {
#if defined(PATHLYN_PLANTED_FAULT_ALWAYS_FALLBACK)
    return FallbackPathStripToRootA(pszPath);  // a fault that only a test variant plants
#endif
    if (auto* system = g_pathDelegates.pfnPathStripToRootA) {
        return system(pszPath);
    }
    return FallbackPathStripToRootA(pszPath);
}
