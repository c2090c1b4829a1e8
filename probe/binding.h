// Where each export of a loaded module sends a call now. An export is expected to be the load
// of its slot, a test and an indirect jump (the module-file test pins that form), its slot in
// the module's image; the address in the slot is named by the module and function it lies in,
// or "fallback" for a null slot. An export of another form is judged by its answer on a path
// where the system library's function and the fallback answer differently.
#pragma once

#include <windows.h>

#include "loaded_module.h"
#include "path_functions.h"
#include "text.h"

typedef struct Binding {
    Text where;      // raw bytes: "C:\...\shlwapi.dll!PathStripToRootA", "fallback", ...
    Text expected;   // where it should be: the system library's function, or "fallback"
    const char* to;  // "system", "fallback" or "other"
    BOOL byAnswers;  // `where` comes from its answers
} Binding;

void ReadBinding(const LoadedModule* loaded, PathFunction which, Binding* binding);

// The slot that the export's code loads, if the code is `mov eax, [slot]`, `test eax, eax`,
// `jz` (short or near) and `jmp eax`, and both lie in the image; null otherwise.
DWORD* SlotOf(HMODULE module, AnyFunction exported);
