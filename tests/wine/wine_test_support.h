// What the Windows test programs share: the case tables, how the process's code page reads, and
// the module's exports bound at run time.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_cases.h"
#include "path_functions.h"
#include "stack_checked.h"
#include "test_program.h"

namespace pathlyn_cases {

inline void PrintTo(const PointerCase& row, std::ostream* out) {
    *out << row.name << " " << Printable(row.path);
}

inline void PrintTo(const EditCase& row, std::ostream* out) {
    *out << row.name << " " << Printable(row.path);
}

}  // namespace pathlyn_cases

using pathlyn_cases::TablePaths;

// True when the process's ANSI code page is one of the double-byte code pages.
inline bool AnsiCodePageIsDoubleByte() {
    switch (GetACP()) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
        return true;
    default:
        return false;
    }
}

inline int OffsetOf(const char* result, const char* path) {
    return result == nullptr ? pathlyn_cases::kNull : static_cast<int>(result - path);
}

// The five exports of a module loaded with LoadLibrary.
struct BoundModule {
    HMODULE handle = nullptr;
    LPSTR(WINAPI* findExtension)(LPCSTR) = nullptr;
    LPSTR(WINAPI* findFileName)(LPCSTR) = nullptr;
    BOOL(WINAPI* isUnc)(LPCSTR) = nullptr;
    void(WINAPI* removeExtension)(LPSTR) = nullptr;
    BOOL(WINAPI* stripToRoot)(LPSTR) = nullptr;

    bool Complete() const {
        return findExtension && findFileName && isUnc && removeExtension && stripToRoot;
    }
};

template <typename Function>
Function LookUp(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Binds the module at `handle` by the names a client of pathlyn uses, or those of the system
// library when `plainNames` is set.
inline BoundModule Bind(HMODULE handle, bool plainNames = false) {
    BoundModule bound;
    bound.handle = handle;
    if (handle == nullptr) {
        return bound;
    }
    const PathFunctions functions = FindPathFunctions(
        [handle](const char* name) { return GetProcAddress(handle, name); }, plainNames);
    bound.findExtension = functions.pfnPathFindExtensionA;
    bound.findFileName = functions.pfnPathFindFileNameA;
    bound.isUnc = functions.pfnPathIsUNCA;
    bound.removeExtension = functions.pfnPathRemoveExtensionA;
    bound.stripToRoot = functions.pfnPathStripToRootA;
    return bound;
}

// The full path of a module loaded in this process, or "" when it is not loaded.
inline std::string LoadedModulePath(const char* name) {
    HMODULE module = GetModuleHandleA(name);
    if (module == nullptr) {
        return "";
    }
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

// The system directory's shlwapi.dll, as the module binds it.
inline std::string SystemLibraryPath() {
    char directory[MAX_PATH] = "";
    GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory) + "\\shlwapi.dll";
}

// A counter that the system-library double keeps in the process's environment.
inline long EnvironmentCount(const char* variable) {
    char value[32] = "";
    if (GetEnvironmentVariableA(variable, value, sizeof value) == 0) {
        return 0;
    }
    return std::strtol(value, nullptr, 10);
}

// Everything the five functions give for one path, as offsets and bytes, so that two runs can
// be compared.
struct PathAnswers {
    int extension = 0;
    int fileName = 0;
    BOOL unc = FALSE;
    std::string afterRemove;
    BOOL stripped = FALSE;
    std::string afterStrip;

    bool operator==(const PathAnswers& other) const {
        return extension == other.extension && fileName == other.fileName && unc == other.unc &&
               afterRemove == other.afterRemove && stripped == other.stripped &&
               afterStrip == other.afterStrip;
    }
};
