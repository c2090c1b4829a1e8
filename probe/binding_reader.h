// Where each export of a loaded module sends a call now. Each export is expected to be the load
// of its slot, a test and an indirect jump (the module-file test pins that form); the slot is
// then read, and the address in it named by the module and function it lies in, or "fallback"
// for a null slot. An export of another form is judged by its answers instead, on a path where
// the system library's function and the fallback answer differently.
#pragma once

#include <windows.h>

#include <string>

#include "path_functions.h"

struct Binding {
    std::string where;       // "C:\...\shlwapi.dll!PathStripToRootA", "fallback", ...
    bool byAnswers = false;  // the export's code is of no known form; `where` is from answers
};

// The binding of `function` in `module`, whose exports are `exports`; `system` are the system
// library's functions (null where it lacks one).
Binding ReadBinding(HMODULE module, PathFunction function, const PathFunctions& exports,
                    const PathFunctions& system);

// What lies at `address`: "C:\...\x.dll!Name" for an export, "C:\...\x.dll+0x1234" for other
// code of a module, "0x12345678 (in no module)" otherwise.
std::string DescribeAddress(const void* address);

// The address that `function` has in `functions`, as the module's slot would hold it.
const void* AddressOf(const PathFunctions& functions, PathFunction function);
