// Platform answers for a private instance of pathlyn.dll: the functions its attach and detach
// call can be given scripted answers and are recorded; every other import is the real one.
#pragma once

#include <windows.h>

#include <string>

#include "path_functions.h"

// What the system library looks like to the instance.
enum class ScriptedLibrary {
    kReal,     // LoadLibraryA loads it for real
    kMissing,  // LoadLibraryA fails
    kFake,     // LoadLibraryA gives a handle of no real module; only spies can be looked up
};

struct PlatformScript {
    // GetACP's answer; 0: the process's own.
    UINT ansiCodePage = 0;
    // For a code page only the script knows: IsValidCodePage's and GetCPInfo's answers. Other
    // code pages get the real answers.
    bool scriptedCodePageInfo = false;
    BOOL codePageIsValid = TRUE;
    BOOL codePageInfoResult = TRUE;
    CPINFO codePageInfo{};
    // GetSystemDirectoryA: the real one unless a directory is given; with `failing`, it fails.
    // Where it gives a directory, the rest of the caller's buffer is filled with '#'.
    bool systemDirectoryFails = false;
    const char* systemDirectory = nullptr;
    ScriptedLibrary library = ScriptedLibrary::kReal;
    // GetProcAddress finds nothing under this name (null: it finds every name).
    const char* missingFunction = nullptr;
    // GetProcAddress gives recording spies of the five functions; a spy calls the real function
    // where the real library has one, and otherwise answers kSpyResult or kSpyBool.
    bool spies = false;
};

extern char kSpyResult[];
constexpr BOOL kSpyBool = 0x2A;

// What the instance asked of the platform.
struct PlatformRecord {
    int codePageQueries = 0;  // IsValidCodePage and GetCPInfo calls
    int systemDirectoryCalls = 0;
    int loads = 0;
    std::string loadedPath;
    HMODULE library = nullptr;  // what LoadLibraryA gave last
    int lookups = 0;
    int lookupsElsewhere = 0;  // look-ups with a handle other than `library`, null included
    int releases = 0;          // FreeLibrary of `library`
    int otherFrees = 0;        // FreeLibrary of anything else, null included
    int spyCalls[kPathFunctionCount] = {};
    const void* spyArgument = nullptr;
};

// The script and record that the substitutes use: one instance is attached or detached at a
// time, and only then are they called.
class ScriptedPlatform {
public:
    PlatformScript script;
    PlatformRecord record;

    // Makes this the platform the substitutes use, with a fresh record.
    void Activate();

    // The resolver for MappedModule::Map: the substitutes for the functions above, the real
    // function for every other import. The substitutes read the active platform, not the context.
    static FARPROC Resolve(void* context, const char* library, const char* function);
};

// "<system directory>\shlwapi.dll", as the module should build it, or "" if there is none.
std::string SystemDirectoryLibraryPath();
