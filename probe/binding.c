#include "binding.h"

#include <string.h>

DWORD ImageSize(HMODULE module) {
    const BYTE* base = (const BYTE*)module;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 || dos->e_lfanew > 0x1000) {
        return 0;
    }
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt->OptionalHeader.SizeOfImage : 0;
}

// The name under which `module` exports the code at `rva`, bounded to `size` bytes, or false.
static BOOL ExportNameAt(HMODULE module, DWORD rva, char* name, size_t size) {
    const BYTE* base = (const BYTE*)module;
    const DWORD imageSize = ImageSize(module);
    if (imageSize == 0) {
        return FALSE;
    }
    const IMAGE_NT_HEADERS32* nt =
        (const IMAGE_NT_HEADERS32*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY* entry = &nt->OptionalHeader.DataDirectory[0];
    if (nt->OptionalHeader.NumberOfRvaAndSizes == 0 || entry->VirtualAddress == 0 ||
        entry->VirtualAddress >= imageSize ||
        imageSize - entry->VirtualAddress < sizeof(IMAGE_EXPORT_DIRECTORY)) {
        return FALSE;
    }
    const IMAGE_EXPORT_DIRECTORY* table =
        (const IMAGE_EXPORT_DIRECTORY*)(base + entry->VirtualAddress);
    const DWORD functions = table->AddressOfFunctions;
    const DWORD names = table->AddressOfNames;
    const DWORD ordinals = table->AddressOfNameOrdinals;
    if (table->NumberOfFunctions > 0x10000 || table->NumberOfNames > 0x10000 ||
        functions > imageSize || (imageSize - functions) / 4 < table->NumberOfFunctions ||
        names > imageSize || (imageSize - names) / 4 < table->NumberOfNames ||
        ordinals > imageSize || (imageSize - ordinals) / 2 < table->NumberOfNames) {
        return FALSE;
    }
    for (DWORD index = 0; index < table->NumberOfNames; ++index) {
        const WORD ordinal = ((const WORD*)(base + ordinals))[index];
        const DWORD nameRva = ((const DWORD*)(base + names))[index];
        if (ordinal >= table->NumberOfFunctions ||
            ((const DWORD*)(base + functions))[ordinal] != rva || nameRva >= imageSize) {
            continue;
        }
        size_t length = 0;
        while (length + 1 < size && nameRva + length < imageSize &&
               base[nameRva + length] != '\0') {
            name[length] = (char)base[nameRva + length];
            ++length;
        }
        name[length] = '\0';
        return TRUE;
    }
    return FALSE;
}

void TextWhere(Text* text, ULONG_PTR address) {
    MEMORY_BASIC_INFORMATION region;
    if (address == 0 || VirtualQuery((LPCVOID)address, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || region.Type != MEM_IMAGE) {
        TextFormat(text, "0x%08lX (in no module)", (unsigned long)address);
        return;
    }
    HMODULE module = (HMODULE)region.AllocationBase;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
        TextAdd(text, path, length);
    } else {
        TextFormat(text, "a module at 0x%08lX", (unsigned long)(ULONG_PTR)module);
    }
    const DWORD rva = (DWORD)(address - (ULONG_PTR)module);
    char name[128];
    if (ExportNameAt(module, rva, name, sizeof name)) {
        TextPut(text, "!");
        TextPut(text, name);
    } else {
        TextFormat(text, "+0x%lX", (unsigned long)rva);
    }
}

DWORD* SlotOf(HMODULE module, AnyFunction exported) {
    const ULONG_PTR base = (ULONG_PTR)module;
    const DWORD size = ImageSize(module);
    const ULONG_PTR code = (ULONG_PTR)exported;
    if (size < 15 || code < base || code - base > size - 15) {
        return NULL;
    }
    const BYTE* bytes = (const BYTE*)code;
    const BOOL shortJump = bytes[7] == 0x74 && bytes[9] == 0xFF && bytes[10] == 0xE0;
    const BOOL nearJump = bytes[7] == 0x0F && bytes[8] == 0x84 && bytes[13] == 0xFF &&
                          bytes[14] == 0xE0;
    if (bytes[0] != 0xA1 || bytes[5] != 0x85 || bytes[6] != 0xC0 || (!shortJump && !nearJump)) {
        return NULL;
    }
    DWORD slot = 0;
    memcpy(&slot, bytes + 1, sizeof slot);
    return slot >= base && slot - base <= size - sizeof(DWORD) ? (DWORD*)(ULONG_PTR)slot : NULL;
}

// The path each function answers differently with the system library and with the fallback.
static const char* const kTellingPaths[kFunctionCount] = {
    "dir.d\\file",       // the system finds no extension in a directory's name
    "C:file.txt",        // the system steps over a drive
    "\\\\srv\\share",    // the system knows UNC paths
    "dir.d\\file",       // as for the extension
    "C:\\dir\\file.txt"  // the system keeps the root's backslash
};

typedef struct Answer {
    Outcome outcome;
    char buffer[32];
} Answer;

static Answer AnswerOf(AnyFunction function, PathFunction which) {
    Answer answer;
    memset(answer.buffer, 0, sizeof answer.buffer);
    strcpy(answer.buffer, kTellingPaths[which]);
    answer.outcome = CallPathFunction(function, which, answer.buffer);
    return answer;
}

static BOOL SameAnswer(const Answer* left, const Answer* right) {
    return SameOutcome(left->outcome, right->outcome) &&
           memcmp(left->buffer, right->buffer, sizeof left->buffer) == 0;
}

void ReadBinding(HMODULE module, PathFunction which, AnyFunction exported, AnyFunction system,
                 Binding* binding) {
    binding->slot = SlotOf(module, exported);
    binding->byAnswers = binding->slot == NULL;
    binding->where.length = 0;
    if (binding->slot != NULL) {
        if (*binding->slot == 0) {
            TextPut(&binding->where, "fallback");
        } else {
            TextWhere(&binding->where, *binding->slot);
        }
        return;
    }
    const Answer answer = AnswerOf(exported, which);
    const Answer model = AnswerOf(kModel[which], which);
    if (system != NULL) {
        const Answer systems = AnswerOf(system, which);
        if (SameAnswer(&answer, &systems)) {
            TextWhere(&binding->where, (ULONG_PTR)system);
            return;
        }
    }
    TextPut(&binding->where, SameAnswer(&answer, &model)
                                 ? "fallback"
                                 : "neither the system library nor the fallback");
}
