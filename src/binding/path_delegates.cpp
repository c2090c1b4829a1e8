#include "binding/path_delegates.h"

PathDelegates g_pathDelegates;

namespace {

constexpr char kLibraryFileName[] = "shlwapi.dll";

// Writes "<system directory>\shlwapi.dll" into `path`. False when the system directory cannot
// be had or the whole path does not fit.
bool GetSystemLibraryPath(char (&path)[MAX_PATH]) {
    const UINT directoryLength = GetSystemDirectoryA(path, MAX_PATH);
    if (directoryLength == 0 || directoryLength >= MAX_PATH) {
        return false;
    }
    UINT length = directoryLength;
    if (path[length - 1] != '\\') {
        path[length++] = '\\';
    }
    if (length + sizeof kLibraryFileName > MAX_PATH) {
        return false;
    }
    for (const char character : kLibraryFileName) {
        path[length++] = character;
    }
    return true;
}

// GetProcAddress gives every function one type; the slot's own type is restored here, the one
// place that casts between function types, through the generic function type that the
// compilers accept as standing for any.
template <typename Function>
Function Lookup(HMODULE library, const char* name) {
    using AnyFunction = void (*)();
    return reinterpret_cast<Function>(reinterpret_cast<AnyFunction>(GetProcAddress(library, name)));
}

}  // namespace

PathDelegates::PathDelegates() {
    // The library is loaded from the system directory by its full path, never by its bare
    // name: a bare name would be searched for in the application's and the current directory
    // first, and a planted copy there would run inside every host process.
    char path[MAX_PATH];
    hLibrary = GetSystemLibraryPath(path) ? LoadLibraryA(path) : nullptr;
    // Without a library no look-up is made: GetProcAddress with a null handle would search the
    // host program, and bind the module to whatever it exports under those names.
    if (hLibrary == nullptr) {
        return;
    }
    pfnPathFindExtensionA = Lookup<decltype(pfnPathFindExtensionA)>(hLibrary, "PathFindExtensionA");
    pfnPathFindFileNameA = Lookup<decltype(pfnPathFindFileNameA)>(hLibrary, "PathFindFileNameA");
    pfnPathIsUNCA = Lookup<decltype(pfnPathIsUNCA)>(hLibrary, "PathIsUNCA");
    pfnPathRemoveExtensionA =
        Lookup<decltype(pfnPathRemoveExtensionA)>(hLibrary, "PathRemoveExtensionA");
    pfnPathStripToRootA = Lookup<decltype(pfnPathStripToRootA)>(hLibrary, "PathStripToRootA");
}

PathDelegates::~PathDelegates() {
    if (hLibrary != nullptr) {
        FreeLibrary(hLibrary);
    }
}
