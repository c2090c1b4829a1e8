#include "binding.h"

#include <string.h>

// The image's size from its headers in memory, or 0 if they are not a module's.
static DWORD ImageSize(const BYTE* base, const IMAGE_NT_HEADERS32** headers) {
    const LONG at = ((const IMAGE_DOS_HEADER*)base)->e_lfanew;
    *headers = (const IMAGE_NT_HEADERS32*)(base + at);
    return ((const IMAGE_DOS_HEADER*)base)->e_magic == IMAGE_DOS_SIGNATURE && at > 0 &&
                   at < 0x1000 && (*headers)->Signature == IMAGE_NT_SIGNATURE
               ? (*headers)->OptionalHeader.SizeOfImage
               : 0;
}

// The name under which the module at `base` exports the code at `rva`, bounded, or false.
static BOOL ExportNameAt(const BYTE* base, DWORD rva, char* name, size_t size) {
    const IMAGE_NT_HEADERS32* headers = NULL;
    const DWORD imageSize = ImageSize(base, &headers);
    const DWORD directory = imageSize == 0 || headers->OptionalHeader.NumberOfRvaAndSizes == 0
                                ? 0
                                : headers->OptionalHeader.DataDirectory[0].VirtualAddress;
    if (directory == 0 || directory >= imageSize ||
        imageSize - directory < sizeof(IMAGE_EXPORT_DIRECTORY)) {
        return FALSE;
    }
    const IMAGE_EXPORT_DIRECTORY* table = (const IMAGE_EXPORT_DIRECTORY*)(base + directory);
    const DWORD functions = table->AddressOfFunctions;
    const DWORD names = table->AddressOfNames;
    const DWORD ordinals = table->AddressOfNameOrdinals;
    if (functions > imageSize || (imageSize - functions) / 4 < table->NumberOfFunctions ||
        names > imageSize || (imageSize - names) / 4 < table->NumberOfNames ||
        ordinals > imageSize || (imageSize - ordinals) / 2 < table->NumberOfNames) {
        return FALSE;
    }
    for (DWORD index = 0; index < table->NumberOfNames; ++index) {
        const WORD ordinal = ((const WORD*)(base + ordinals))[index];
        const DWORD at = ((const DWORD*)(base + names))[index];
        if (ordinal < table->NumberOfFunctions && at < imageSize &&
            ((const DWORD*)(base + functions))[ordinal] == rva) {
            size_t length = 0;
            for (; length + 1 < size && at + length < imageSize && base[at + length] != 0;
                 ++length) {
                name[length] = (char)base[at + length];
            }
            name[length] = '\0';
            return TRUE;
        }
    }
    return FALSE;
}

// "C:\...\x.dll!Name" for an export, "C:\...\x.dll+0x1234" for other code of a module,
// "0x12345678 (in no module)" otherwise.
static void TextWhere(Text* text, ULONG_PTR address) {
    MEMORY_BASIC_INFORMATION region;
    if (address == 0 || VirtualQuery((LPCVOID)address, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || region.Type != MEM_IMAGE) {
        TextFormat(text, "0x%08lX (in no module)", (unsigned long)address);
        return;
    }
    const BYTE* base = (const BYTE*)region.AllocationBase;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA((HMODULE)region.AllocationBase, path, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
        TextAdd(text, path, length);
    } else {
        TextFormat(text, "a module at 0x%08lX", (unsigned long)(ULONG_PTR)base);
    }
    char name[128];
    const DWORD rva = (DWORD)(address - (ULONG_PTR)base);
    if (ExportNameAt(base, rva, name, sizeof name)) {
        TextFormat(text, "!%s", name);
    } else {
        TextFormat(text, "+0x%lX", (unsigned long)rva);
    }
}

DWORD* SlotOf(HMODULE module, AnyFunction exported) {
    const IMAGE_NT_HEADERS32* headers = NULL;
    const ULONG_PTR base = (ULONG_PTR)module;
    const DWORD size = ImageSize((const BYTE*)module, &headers);
    const ULONG_PTR code = (ULONG_PTR)exported;
    if (size < 15 || code < base || code - base > size - 15) {
        return NULL;
    }
    const BYTE* bytes = (const BYTE*)code;
    const BOOL shortJump = bytes[7] == 0x74 && bytes[9] == 0xFF && bytes[10] == 0xE0;
    const BOOL nearJump =
        bytes[7] == 0x0F && bytes[8] == 0x84 && bytes[13] == 0xFF && bytes[14] == 0xE0;
    DWORD slot = 0;
    memcpy(&slot, bytes + 1, sizeof slot);
    return bytes[0] == 0xA1 && bytes[5] == 0x85 && bytes[6] == 0xC0 && (shortJump || nearJump) &&
                   slot >= base && slot - base <= size - sizeof(DWORD)
               ? (DWORD*)(ULONG_PTR)slot
               : NULL;
}

// The path each function answers differently with the system library and with the fallback.
static const char* const kTellingPaths[kFunctionCount] = {
    "dir.d\\file",       // the system finds no extension in a directory's name
    "C:file.txt",        // the system steps over a drive
    "\\\\srv\\share",    // the system knows UNC paths
    "dir.d\\file",       // as for the extension
    "C:\\dir\\file.txt"  // the system keeps the root's backslash
};

// The function's answer on its telling path, with the buffer after it.
static Outcome TellingAnswer(AnyFunction function, PathFunction which, char* buffer) {
    memset(buffer, 0, 32);
    strcpy(buffer, kTellingPaths[which]);
    return CallPathFunction(function, which, buffer);
}

static BOOL AnswersAs(AnyFunction exported, AnyFunction other, PathFunction which) {
    char left[32];
    char right[32];
    return other != NULL &&
           SameOutcome(TellingAnswer(exported, which, left), TellingAnswer(other, which, right)) &&
           memcmp(left, right, sizeof left) == 0;
}

void ReadBinding(const LoadedModule* loaded, PathFunction which, Binding* binding) {
    const AnyFunction exported = loaded->exports[which];
    const AnyFunction system = loaded->system[which];
    const DWORD* slot = SlotOf(loaded->module, exported);
    binding->byAnswers = slot == NULL;
    if (system != NULL) {
        TextWhere(&binding->expected, (ULONG_PTR)system);
    } else {
        TextPut(&binding->expected, "fallback");
    }
    if (slot != NULL && *slot != 0) {
        TextWhere(&binding->where, *slot);
    } else if (slot != NULL || AnswersAs(exported, kModel[which], which)) {
        TextPut(&binding->where, "fallback");
    } else if (AnswersAs(exported, system, which)) {
        TextWhere(&binding->where, (ULONG_PTR)system);
    } else {
        TextPut(&binding->where, "neither the system library nor the fallback");
    }
    binding->to = strcmp(binding->where.bytes, "fallback") == 0 ? "fallback"
                  : system != NULL && strcmp(binding->where.bytes, binding->expected.bytes) == 0
                      ? "system"
                      : "other";
}
