#include "loaded_module.h"

#include <string.h>

#include "child.h"

static void LoadSystemLibrary(LoadedModule* loaded) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    static const char kName[] = "\\shlwapi.dll";
    if (length == 0 || length + sizeof kName > MAX_PATH) {
        TextPut(&loaded->libraryState, "cannot be loaded: no system directory");
        return;
    }
    memcpy(path + length, kName, sizeof kName);
    TextPut(&loaded->libraryPath, path);
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) {
        TextPut(&loaded->libraryState, "cannot be loaded: ");
        TextErrorWords(&loaded->libraryState, GetLastError());
        return;
    }
    TextPut(&loaded->libraryState, "loaded");
    for (int which = 0; which < kFunctionCount; ++which) {
        loaded->system[which] = (AnyFunction)GetProcAddress(library, kPlainNames[which]);
    }
}

// Takes the address range the module file asks to be loaded at, so that the loader must put
// it elsewhere.
static ULONG_PTR ReservePreferredRange(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    BYTE header[4096];
    DWORD read = 0;
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const BOOL ok = ReadFile(file, header, sizeof header, &read, NULL);
    CloseHandle(file);
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)header;
    if (!ok || read < sizeof *dos || dos->e_lfanew < 0 ||
        (DWORD)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > read) {
        return 0;
    }
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(header + dos->e_lfanew);
    const ULONG_PTR base = nt->OptionalHeader.ImageBase;
    VirtualAlloc((LPVOID)base, nt->OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
    return base;
}

BOOL LoadModuleUnderTest(const char* path, BOOL relocated, const char* group, const char* context,
                LoadedModule* loaded, Text* error) {
    memset(loaded, 0, sizeof *loaded);
    LoadSystemLibrary(loaded);
    if (relocated) {
        loaded->preferredBase = ReservePreferredRange(path);
    }
    Trying(group, context, "attach", "-");
    loaded->module = LoadLibraryA(path);
    if (loaded->module == NULL) {
        DWORD code = GetLastError();
        // The loader says only that it found no module where the file cannot be opened at all.
        if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
            code = GetLastError();
        }
        TextPut(error, "cannot load ");
        TextShown(error, path, strlen(path));
        TextPut(error, relocated ? " away from its preferred base: " : ": ");
        TextErrorWords(error, code);
        return FALSE;
    }
    TryingModule(loaded->module);
    for (int which = 0; which < kFunctionCount; ++which) {
        loaded->exports[which] = (AnyFunction)GetProcAddress(loaded->module, kDecoratedNames[which]);
        if (loaded->exports[which] == NULL) {
            TextShown(error, path, strlen(path));
            TextPut(error, " does not export ");
            TextPut(error, kDecoratedNames[which]);
            return FALSE;
        }
    }
    return TRUE;
}

void TextLibraryRecord(Text* records, const LoadedModule* loaded) {
    TextPut(records, "library\t");
    TextHex(records, loaded->libraryPath.bytes, loaded->libraryPath.length);
    TextPut(records, "\t");
    TextAdd(records, loaded->libraryState.bytes, loaded->libraryState.length);
    TextPut(records, "\n");
}
