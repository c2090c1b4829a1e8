#include "loaded_module.h"

#include <string.h>

#include "child.h"

static void LoadSystemLibrary(LoadedModule* loaded) {
    static const char kName[] = "\\shlwapi.dll";
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    HMODULE library = NULL;
    if (length != 0 && length + sizeof kName <= MAX_PATH) {
        memcpy(path + length, kName, sizeof kName);
        TextPut(&loaded->libraryPath, path);
        library = LoadLibraryA(path);
    }
    TextPut(&loaded->libraryState, library != NULL ? "loaded" : "cannot be loaded: ");
    if (library == NULL) {
        TextErrorWords(&loaded->libraryState, GetLastError());
    }
    for (int which = 0; which < kFunctionCount && library != NULL; ++which) {
        loaded->system[which] = (AnyFunction)GetProcAddress(library, kPlainNames[which]);
    }
}

// Takes the address range that the module file asks to be loaded at, so that the loader must
// put it elsewhere; the base it asks for, or 0.
static ULONG_PTR ReservePreferredRange(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    BYTE header[4096];
    DWORD read = 0;
    const BOOL ok =
        file != INVALID_HANDLE_VALUE && ReadFile(file, header, sizeof header, &read, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    const LONG at = ((const IMAGE_DOS_HEADER*)header)->e_lfanew;
    if (!ok || read < sizeof(IMAGE_DOS_HEADER) || at < 0 ||
        (DWORD)at + sizeof(IMAGE_NT_HEADERS32) > read) {
        return 0;
    }
    const IMAGE_OPTIONAL_HEADER32* image =
        &((const IMAGE_NT_HEADERS32*)(header + at))->OptionalHeader;
    VirtualAlloc((LPVOID)(ULONG_PTR)image->ImageBase, image->SizeOfImage, MEM_RESERVE,
                 PAGE_NOACCESS);
    return image->ImageBase;
}

// The record of the system library: "library\t<path in hex>\t<state>\n".
static void TextLibraryRecord(Text* records, const LoadedModule* loaded) {
    TextPut(records, "library\t");
    TextHex(records, loaded->libraryPath.bytes, loaded->libraryPath.length);
    TextFormat(records, "\t%s\n", loaded->libraryState.bytes);
}

BOOL LoadModuleUnderTest(const char* path, BOOL relocated, const char* group, const char* context,
                         LoadedModule* loaded, Text* error) {
    memset(loaded, 0, sizeof *loaded);
    LoadSystemLibrary(loaded);
    // Sent before the module loads, so that even a module that never lets its child report is
    // reported with the library beside it.
    Text record = {0};
    TextLibraryRecord(&record, loaded);
    Send(&record);
    loaded->relocated = relocated;
    loaded->preferredBase = relocated ? ReservePreferredRange(path) : 0;
    Trying(group, context, "attach", "-");
    loaded->module = LoadLibraryA(path);
    if (loaded->module == NULL) {
        DWORD code = GetLastError();
        // The loader says only that it found no module where the file cannot be opened at all.
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            code = GetLastError();
        }
        TextPut(error, "cannot load ");
        TextShown(error, path, strlen(path));
        TextPut(error, relocated ? " away from its preferred base: " : ": ");
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            TextPut(error, "it is a folder");
        } else {
            TextErrorWords(error, code);
        }
        return FALSE;
    }
    TryingModule(loaded->module);
    for (int which = 0; which < kFunctionCount; ++which) {
        loaded->exports[which] =
            (AnyFunction)GetProcAddress(loaded->module, kDecoratedNames[which]);
        if (loaded->exports[which] == NULL) {
            TextShown(error, path, strlen(path));
            TextFormat(error, " does not export %s", kDecoratedNames[which]);
            return FALSE;
        }
    }
    return TRUE;
}
