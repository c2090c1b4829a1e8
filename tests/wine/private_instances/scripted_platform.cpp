/*
 * Stands in for seven KERNEL32 functions in a module whose imports are filled through Resolve.
 * Each substitute takes its behaviour from the active platform's script, and most also note the
 * call in its record. ScriptedLoadLibraryA picks the library and fills g_real;
 * ScriptedGetProcAddress can then hand out spies, which note a call and pass it on to g_real.
 * Activate must run before any substitute or spy is called, since they use g_active without a
 * check. That state is shared by the whole process and has no lock, so one platform is active at a
 * time.
 */
#include "scripted_platform.h"

#include <cstring>

// Not const, because the spies return it as an LPSTR when the real library lacks the function.
char kSpyResult[] = "spy result";

namespace {

// Not owned: the platform must outlive every call that the module makes through the substitutes.
ScriptedPlatform* g_active;
// Stands for the system library when the script fakes it: a handle that is no module.
char g_fakeLibrary;
// The real library's functions, which the spies call; null where it lacks one.
PathFunctions g_real;

// The count is kept per function, but the argument is one pointer for all of them, so it shows the
// latest call only.
void Spy(PathFunction function, const void* argument) {
    ++g_active->record.spyCalls[function];
    g_active->record.spyArgument = argument;
}

LPSTR WINAPI SpyFindExtension(LPCSTR path) {
    Spy(kFindExtension, path);
    return g_real.pfnPathFindExtensionA ? g_real.pfnPathFindExtensionA(path) : kSpyResult;
}

LPSTR WINAPI SpyFindFileName(LPCSTR path) {
    Spy(kFindFileName, path);
    return g_real.pfnPathFindFileNameA ? g_real.pfnPathFindFileNameA(path) : kSpyResult;
}

BOOL WINAPI SpyIsUnc(LPCSTR path) {
    Spy(kIsUnc, path);
    return g_real.pfnPathIsUNCA ? g_real.pfnPathIsUNCA(path) : kSpyBool;
}

void WINAPI SpyRemoveExtension(LPSTR path) {
    Spy(kRemoveExtension, path);
    // Without a real function the path is left as it was.
    if (g_real.pfnPathRemoveExtensionA) {
        g_real.pfnPathRemoveExtensionA(path);
    }
}

BOOL WINAPI SpyStripToRoot(LPSTR path) {
    Spy(kStripToRoot, path);
    return g_real.pfnPathStripToRootA ? g_real.pfnPathStripToRootA(path) : kSpyBool;
}

// The order must follow PathFunction, because an index found in kPathFunctionNames picks the spy
// here.
const FARPROC kSpies[kPathFunctionCount] = {
    reinterpret_cast<FARPROC>(reinterpret_cast<void*>(SpyFindExtension)),
    reinterpret_cast<FARPROC>(reinterpret_cast<void*>(SpyFindFileName)),
    reinterpret_cast<FARPROC>(reinterpret_cast<void*>(SpyIsUnc)),
    reinterpret_cast<FARPROC>(reinterpret_cast<void*>(SpyRemoveExtension)),
    reinterpret_cast<FARPROC>(reinterpret_cast<void*>(SpyStripToRoot)),
};

// Only the script's own ANSI code page is faked; questions about others go to the system.
bool IsScriptedCodePage(UINT codePage) {
    const PlatformScript& script = g_active->script;
    return script.scriptedCodePageInfo && codePage == script.ansiCodePage;
}

UINT WINAPI ScriptedGetACP() {
    // An `ansiCodePage` of 0 in the script means the system's own code page.
    const UINT codePage = g_active->script.ansiCodePage;
    return codePage != 0 ? codePage : GetACP();
}

BOOL WINAPI ScriptedIsValidCodePage(UINT codePage) {
    // Shares one counter with ScriptedGetCPInfo, and counts questions passed on to the system too.
    ++g_active->record.codePageQueries;
    return IsScriptedCodePage(codePage) ? g_active->script.codePageIsValid
                                        : IsValidCodePage(codePage);
}

BOOL WINAPI ScriptedGetCPInfo(UINT codePage, LPCPINFO info) {
    ++g_active->record.codePageQueries;
    if (!IsScriptedCodePage(codePage)) {
        return GetCPInfo(codePage, info);
    }
    *info = g_active->script.codePageInfo;
    // The structure has been filled by now even if the scripted result is FALSE.
    return g_active->script.codePageInfoResult;
}

// Fills the caller's buffer after the directory's NUL with bytes that are no NUL, so a path
// the caller builds there and leaves unterminated runs on into them, whatever its stack held.
UINT FilledAfterTheDirectory(LPSTR buffer, UINT size, UINT length) {
    // A length below `size` means that the directory was written. With size 260 and length 19, the
    // NUL is at offset 19 and the 240 bytes from offset 20 are filled.
    if (buffer != nullptr && length < size) {
        std::memset(buffer + length + 1, '#', size - length - 1);
    }
    return length;
}

UINT WINAPI ScriptedGetSystemDirectoryA(LPSTR buffer, UINT size) {
    ++g_active->record.systemDirectoryCalls;
    const PlatformScript& script = g_active->script;
    if (script.systemDirectoryFails) {
        return 0;
    }
    if (script.systemDirectory == nullptr) {
        return FilledAfterTheDirectory(buffer, size, GetSystemDirectoryA(buffer, size));
    }
    // As the system does: the length without the NUL when it fits, else the size it needs.
    const auto length = static_cast<UINT>(std::strlen(script.systemDirectory));
    // Equality is too small as well, because the NUL needs a place: length 19 with size 19 returns
    // 20 and leaves the buffer alone.
    if (length >= size) {
        return length + 1;
    }
    std::memcpy(buffer, script.systemDirectory, length + 1);
    return FilledAfterTheDirectory(buffer, size, length);
}

HMODULE WINAPI ScriptedLoadLibraryA(LPCSTR name) {
    PlatformRecord& record = g_active->record;
    ++record.loads;
    record.loadedPath = name != nullptr ? name : "";
    switch (g_active->script.library) {
    case ScriptedLibrary::kReal:
        record.library = LoadLibraryA(name);
        break;
    case ScriptedLibrary::kMissing:
        record.library = nullptr;
        break;
    case ScriptedLibrary::kFake:
        record.library = reinterpret_cast<HMODULE>(&g_fakeLibrary);
        break;
    }
    // Stays null for a missing or fake library and after a failed load. g_real is then emptied, so
    // the spies cannot call into a library from an earlier load.
    HMODULE real = g_active->script.library == ScriptedLibrary::kReal ? record.library : nullptr;
    g_real =
        real != nullptr
            ? FindPathFunctions(
                  [real](const char* function) { return GetProcAddress(real, function); }, true)
            : PathFunctions{};
    return record.library;
}

FARPROC WINAPI ScriptedGetProcAddress(HMODULE library, LPCSTR name) {
    PlatformRecord& record = g_active->record;
    const PlatformScript& script = g_active->script;
    ++record.lookups;
    // The null test matters before any load and after a failed one: record.library is null then,
    // and a null handle would otherwise match it.
    if (library == nullptr || library != record.library) {
        ++record.lookupsElsewhere;
        return nullptr;
    }
    // Names only: an ordinal's high word is zero.
    if ((reinterpret_cast<ULONG_PTR>(name) >> 16U) == 0) {
        return nullptr;
    }
    // Tested before the spies, so a function the script calls missing is missing even when they
    // are on.
    if (script.missingFunction != nullptr && std::strcmp(name, script.missingFunction) == 0) {
        return nullptr;
    }
    if (script.spies) {
        // A spy is given even if the real library lacks the function; it then answers with its
        // fixed result. Names outside the five go on to the lookup below.
        for (size_t index = 0; index < kPathFunctionCount; ++index) {
            if (std::strcmp(name, kPathFunctionNames[index].plain) == 0) {
                return kSpies[index];
            }
        }
    }
    // The fake handle is no module, so it must not reach the system's GetProcAddress.
    return script.library == ScriptedLibrary::kReal ? GetProcAddress(library, name) : nullptr;
}

BOOL WINAPI ScriptedFreeLibrary(HMODULE library) {
    PlatformRecord& record = g_active->record;
    // record.library is not cleared by a release, so freeing the same handle twice counts as two
    // releases.
    if (library == nullptr || library != record.library) {
        ++record.otherFrees;
        return FALSE;
    }
    ++record.releases;
    return g_active->script.library == ScriptedLibrary::kReal ? FreeLibrary(library) : TRUE;
}

struct Substitute {
    const char* name;
    FARPROC address;
};

const Substitute kSubstitutes[] = {
    {"GetACP", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedGetACP))},
    {"IsValidCodePage",
     reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedIsValidCodePage))},
    {"GetCPInfo", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedGetCPInfo))},
    {"GetSystemDirectoryA",
     reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedGetSystemDirectoryA))},
    {"LoadLibraryA", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedLoadLibraryA))},
    {"GetProcAddress", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedGetProcAddress))},
    {"FreeLibrary", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(ScriptedFreeLibrary))},
};

}  // namespace

void ScriptedPlatform::Activate() {
    // Each activation starts with an empty record, while the script is kept.
    record = PlatformRecord{};
    g_active = this;
}

FARPROC ScriptedPlatform::Resolve(void* /*context*/, const char* library, const char* function) {
    // Library names in import tables vary in case, so case is ignored here; function names must
    // match exactly. KERNEL32 functions without a substitute fall through to the real ones.
    if (lstrcmpiA(library, "KERNEL32.dll") == 0) {
        for (const Substitute& substitute : kSubstitutes) {
            if (std::strcmp(function, substitute.name) == 0) {
                return substitute.address;
            }
        }
    }
    // A module that is already loaded is used without taking a new reference; one loaded below is
    // not released here. A null result makes the load that asked for the import fail.
    HMODULE module = GetModuleHandleA(library);
    if (module == nullptr) {
        module = LoadLibraryA(library);
    }
    return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

std::string SystemDirectoryLibraryPath() {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    // On success the length excludes the NUL and is below MAX_PATH; a larger value is the size
    // needed, with no path in the buffer.
    if (length == 0 || length >= MAX_PATH) {
        return "";
    }
    std::string path(directory, length);
    // A root directory already ends in a backslash. back() is valid because length 0 has returned
    // above.
    if (path.back() != '\\') {
        path += '\\';
    }
    return path + "shlwapi.dll";
}
