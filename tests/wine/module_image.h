// Reading and instrumenting a loaded module through its PE headers: its entry point, and the
// import slots through which it calls the platform. The module is of this program's machine, so
// its headers and its import slots are of this machine's width (PE32+ and 64-bit slots on x64).
#pragma once

#include <windows.h>

#include <cstring>

using DllEntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

inline const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// The entry point the loader calls with the attach and detach notifications.
inline DllEntryPoint EntryPointOf(HMODULE module) {
    const DWORD rva = NtHeaders(module)->OptionalHeader.AddressOfEntryPoint;
    return reinterpret_cast<DllEntryPoint>(
        reinterpret_cast<void*>(reinterpret_cast<BYTE*>(module) + rva));
}

// The import slot through which `module` calls `function` of `library`, or null. The names are
// read from the import lookup table, so this also works on a module whose imports were never
// resolved.
inline ULONG_PTR* ImportSlot(HMODULE module, const char* library, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& directory =
        NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto* descriptor =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name), library) != 0) {
            continue;
        }
        auto* names = reinterpret_cast<ULONG_PTR*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<ULONG_PTR*>(base + descriptor->FirstThunk);
        for (int index = 0; names[index] != 0; ++index) {
            if (IMAGE_SNAP_BY_ORDINAL(names[index])) {
                continue;
            }
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[index]);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return &slots[index];
            }
        }
    }
    return nullptr;
}

// Points the import slot at `replacement` and gives back what it held. False when there is no
// such slot.
inline bool ReplaceImport(HMODULE module, const char* library, const char* function,
                          void* replacement, ULONG_PTR* original = nullptr) {
    ULONG_PTR* slot = ImportSlot(module, library, function);
    if (slot == nullptr) {
        return false;
    }
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
        return false;
    }
    if (original != nullptr) {
        *original = *slot;
    }
    *slot = reinterpret_cast<ULONG_PTR>(replacement);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}
