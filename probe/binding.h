// Where each export of a loaded module sends a call now. An export is expected to be the load
// of its slot, a test and an indirect jump (the module-file test pins that form); the slot must
// lie in the module's image, and the address in it is named by the module and function it lies
// in, or "fallback" for a null slot. An export of another form is judged by its answer on a path
// where the system library's function and the fallback answer differently.
#pragma once

#include <windows.h>

#include "path_functions.h"
#include "text.h"

typedef struct Binding {
    DWORD* slot;     // null for an export of no known form
    BOOL byAnswers;  // `where` comes from its answers
    Text where;      // raw bytes: "C:\...\shlwapi.dll!PathStripToRootA", "fallback", ...
} Binding;

// `system` is the system library's function, or null where it lacks one.
void ReadBinding(HMODULE module, PathFunction which, AnyFunction exported, AnyFunction system,
                 Binding* binding);

// What lies at `address`: "C:\...\x.dll!Name" for an export, "C:\...\x.dll+0x1234" for other
// code of a module, "0x12345678 (in no module)" otherwise; raw bytes.
void TextWhere(Text* text, ULONG_PTR address);

// The slot that the export's code loads, if the code is `mov eax, [slot]`, `test eax, eax`,
// `jz` (short or near) and `jmp eax`, and both lie in the image; null otherwise.
DWORD* SlotOf(HMODULE module, AnyFunction exported);

// The image's size from its headers in memory, or 0 if they are not a module's.
DWORD ImageSize(HMODULE module);
