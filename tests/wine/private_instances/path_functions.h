// The five path functions of one module, whichever way they were found.
#pragma once

#include <windows.h>

#include <type_traits>

#include "pathlyn.h"

struct PathFunctions {
    LPSTR(WINAPI* pfnPathFindExtensionA)(LPCSTR) = nullptr;
    LPSTR(WINAPI* pfnPathFindFileNameA)(LPCSTR) = nullptr;
    BOOL(WINAPI* pfnPathIsUNCA)(LPCSTR) = nullptr;
    void(WINAPI* pfnPathRemoveExtensionA)(LPSTR) = nullptr;
    BOOL(WINAPI* pfnPathStripToRootA)(LPSTR) = nullptr;

    bool Complete() const {
        return pfnPathFindExtensionA && pfnPathFindFileNameA && pfnPathIsUNCA &&
               pfnPathRemoveExtensionA && pfnPathStripToRootA;
    }
};

enum PathFunction {
    kFindExtension,
    kFindFileName,
    kIsUnc,
    kRemoveExtension,
    kStripToRoot,
    kPathFunctionCount
};

// A function's name in the system library, and the one pathlyn.dll exports it under on this
// machine.
struct PathFunctionName {
    const char* plain;
    const char* exported;
};

#define PATHLYN_FUNCTION_NAMES(function) {#function, PATHLYN_EXPORT_NAME(function)}
constexpr PathFunctionName kPathFunctionNames[kPathFunctionCount] = {
    PATHLYN_FUNCTION_NAMES(PathFindExtensionA),
    PATHLYN_FUNCTION_NAMES(PathFindFileNameA),
    PATHLYN_FUNCTION_NAMES(PathIsUNCA),
    PATHLYN_FUNCTION_NAMES(PathRemoveExtensionA),
    PATHLYN_FUNCTION_NAMES(PathStripToRootA),
};
#undef PATHLYN_FUNCTION_NAMES

// The five functions as `lookUp(name)` finds them, by pathlyn's export names or, with
// `plainNames`, by the system library's names. Incomplete where one is missing.
template <typename LookUp>
PathFunctions FindPathFunctions(LookUp lookUp, bool plainNames = false) {
    const auto name = [plainNames](PathFunction function) {
        return plainNames ? kPathFunctionNames[function].plain
                          : kPathFunctionNames[function].exported;
    };
    const auto as = [](FARPROC address, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void*>(address));
    };
    PathFunctions functions;
    as(lookUp(name(kFindExtension)), functions.pfnPathFindExtensionA);
    as(lookUp(name(kFindFileName)), functions.pfnPathFindFileNameA);
    as(lookUp(name(kIsUnc)), functions.pfnPathIsUNCA);
    as(lookUp(name(kRemoveExtension)), functions.pfnPathRemoveExtensionA);
    as(lookUp(name(kStripToRoot)), functions.pfnPathStripToRootA);
    return functions;
}
