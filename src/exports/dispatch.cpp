// The five exports: the system library's function where it was found, the fallback otherwise.
#define PATHLYN_BUILDING
#include "pathlyn.h"

#include "binding/path_delegates.h"
#include "exports/fallbacks.h"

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
    if (auto* system = g_pathDelegates.pfnPathStripToRootA) {
        return system(pszPath);
    }
    return FallbackPathStripToRootA(pszPath);
}
