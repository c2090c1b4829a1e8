// In a child: the system library, loaded by its full path, and the module under test, loaded as
// the loader loads it or with its preferred base taken, so that it must be relocated.
#pragma once

#include <windows.h>

#include "path_functions.h"
#include "text.h"

typedef struct LoadedModule {
    HMODULE module;
    AnyFunction exports[kFunctionCount];
    AnyFunction system[kFunctionCount];  // null where the system library lacks one
    Text libraryPath;                    // raw bytes
    Text libraryState;                   // "loaded", or why not, as shown text
    BOOL relocated;
    ULONG_PTR preferredBase;  // the module file's, where it was read
} LoadedModule;

// Sends the record of the system library ("library\t<path in hex>\t<state>"), then loads the
// module, saying "attach" in the step block under `group` and `context`. False, with `error` in
// shown words, when it cannot be loaded or lacks an export.
BOOL LoadModuleUnderTest(const char* path, BOOL relocated, const char* group, const char* context,
                         LoadedModule* loaded, Text* error);
