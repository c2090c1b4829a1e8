// The five path functions, called through one table whatever module they come from; the module
// under test with the system library beside it; and where its exports send their calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"
#include "pathlyn.h"
#include "probe.h"

const char* const kPlainNames[kFunctionCount] = {"PathFindExtensionA", "PathFindFileNameA",
                                                 "PathIsUNCA", "PathRemoveExtensionA",
                                                 "PathStripToRootA"};
// The names this machine's module exports them under.
static const char* const kExportNames[kFunctionCount] = {
    PATHLYN_EXPORT_NAME(PathFindExtensionA), PATHLYN_EXPORT_NAME(PathFindFileNameA),
    PATHLYN_EXPORT_NAME(PathIsUNCA), PATHLYN_EXPORT_NAME(PathRemoveExtensionA),
    PATHLYN_EXPORT_NAME(PathStripToRootA)};

// What tells this probe's machine from the other's: the PE header's machine, and the start of an
// export, the load of its slot and its test, the slot's address a 32-bit field after the opcode.
#if defined(_WIN64)
enum { kBits = 64, kOtherBits = 32, kOtherMachine = IMAGE_FILE_MACHINE_I386 };
static const BYTE kSlotLoad[] = {0x48, 0x8B, 0x05};  // mov rax, [rip + slot]
static const BYTE kSlotTest[] = {0x48, 0x85, 0xC0};  // test rax, rax
#else
enum { kBits = 32, kOtherBits = 64, kOtherMachine = IMAGE_FILE_MACHINE_AMD64 };
static const BYTE kSlotLoad[] = {0xA1};        // mov eax, [slot]
static const BYTE kSlotTest[] = {0x85, 0xC0};  // test eax, eax
#endif

typedef LPSTR(WINAPI* PointerFunction)(LPCSTR);
typedef BOOL(WINAPI* TestFunction)(LPCSTR);
typedef void(WINAPI* CutFunction)(LPSTR);

static BOOL WINAPI ModelPathIsUNCA(LPCSTR path) {
    (void)path;
    return FALSE;
}

const AnyFunction kModel[kFunctionCount] = {
    (AnyFunction)FallbackPathFindExtensionA, (AnyFunction)FallbackPathFindFileNameA,
    (AnyFunction)ModelPathIsUNCA, (AnyFunction)FallbackPathRemoveExtensionA,
    (AnyFunction)FallbackPathStripToRootA};

Outcome CallPathFunction(AnyFunction function, int which, char* path) {
    Outcome outcome = {FALSE, 0};
    if (which == kFindExtension || which == kFindFileName) {
        const char* result = ((PointerFunction)function)(path);
        outcome.isNull = result == NULL;
        outcome.value = result == NULL ? 0 : (LONG_PTR)((ULONG_PTR)result - (ULONG_PTR)path);
    } else if (which == kRemoveExtension) {
        ((CutFunction)function)(path);
    } else {
        outcome.value = ((TestFunction)function)(path);  // PathStripToRootA has its form too
    }
    return outcome;
}

void TextOutcome(Text* text, int which, Outcome outcome) {
    const BOOL offset = which == kFindExtension || which == kFindFileName;
    TextFormat(text,
               which == kRemoveExtension      ? "returned"
               : outcome.isNull               ? "null"
               : offset && outcome.value >= 0 ? "+%" LONG_PTR_FORMAT
                                              : "%" LONG_PTR_FORMAT,
               outcome.value);
}

// The module file's headers, as this machine's image has them (PE32 or PE32+); false where the
// file has none to read, which the loader then says in its own words.
static BOOL ReadHeaders(const char* path, IMAGE_NT_HEADERS* headers) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    BYTE header[4096];
    DWORD read = 0;
    const BOOL wasRead =
        file != INVALID_HANDLE_VALUE && ReadFile(file, header, sizeof header, &read, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    // The DOS header's field only once its bytes were read.
    const LONG offset = wasRead && read >= sizeof(IMAGE_DOS_HEADER)
                            ? ((const IMAGE_DOS_HEADER*)header)->e_lfanew
                            : -1;
    if (offset < 0 || (DWORD)offset + sizeof(IMAGE_NT_HEADERS) > read) {
        return FALSE;
    }
    memcpy(headers, header + offset, sizeof *headers);
    return TRUE;
}

// A module of the other machine, which the loader would refuse only as "not a valid Windows
// module" (193).
static BOOL IsOtherMachine(const char* path) {
    IMAGE_NT_HEADERS headers;
    return ReadHeaders(path, &headers) && headers.Signature == IMAGE_NT_SIGNATURE &&
           headers.FileHeader.Machine == kOtherMachine;
}

// Takes the address range that the module file asks to be loaded at, so that the loader must
// put it elsewhere; the base it asks for, or 0.
static ULONG_PTR ReservePreferredRange(const char* path) {
    IMAGE_NT_HEADERS headers;
    if (!ReadHeaders(path, &headers)) {
        return 0;
    }
    const IMAGE_OPTIONAL_HEADER* image = &headers.OptionalHeader;
    VirtualAlloc((LPVOID)(ULONG_PTR)image->ImageBase, image->SizeOfImage, MEM_RESERVE,
                 PAGE_NOACCESS);
    return (ULONG_PTR)image->ImageBase;
}

// "C:\...\x.dll!PathStripToRootA" for one of the five functions, "C:\...\x.dll+0x1234" for other
// code of a module, "fallback" for none, "0x12345678 (in no module)" otherwise.
static void TextWhere(Text* text, ULONG_PTR address) {
    MEMORY_BASIC_INFORMATION region;
    char path[MAX_PATH];
    if (address == 0 || VirtualQuery((LPCVOID)address, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || region.Type != MEM_IMAGE) {
        if (address == 0) {
            TextPut(text, "fallback");
        } else {
            TextAddress(text, address);
            TextPut(text, " (in no module)");
        }
        return;
    }
    const HMODULE module = (HMODULE)region.AllocationBase;
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
        TextAdd(text, path, length);
    } else {
        TextPut(text, "a module at ");
        TextAddress(text, (ULONG_PTR)module);
    }
    for (int which = 0; which < kFunctionCount; ++which) {
        if ((ULONG_PTR)GetProcAddress(module, kPlainNames[which]) == address) {
            TextFormat(text, "!%s", kPlainNames[which]);
            return;
        }
    }
    TextFormat(text, "+0x%lX", (unsigned long)(address - (ULONG_PTR)module));
}

// An export is expected to be the load of its slot, its test, `jz`, `jmp` to what was loaded
// (`jmp eax`, `jmp rax`), with the slot in the image: the module-file test pins that form.
ULONG_PTR* SlotOf(const LoadedModule* loaded, int which) {
    enum { kField = sizeof(LONG), kJump = sizeof kSlotLoad + kField + sizeof kSlotTest };
    enum { kLongest = kJump + 8 };  // up to the end of `jz rel32; jmp`
    const ULONG_PTR base = (ULONG_PTR)loaded->module;
    const SIZE_T size = loaded->imageSize;
    const ULONG_PTR code = (ULONG_PTR)loaded->exports[which];
    if (size < kLongest || code < base || code - base > size - kLongest) {
        return NULL;
    }
    const BYTE* bytes = (const BYTE*)code;
    const BYTE* jump = bytes + kJump;
    const BOOL shortJump = jump[0] == 0x74 && jump[2] == 0xFF && jump[3] == 0xE0;
    const BOOL nearJump = jump[0] == 0x0F && jump[1] == 0x84 && jump[6] == 0xFF && jump[7] == 0xE0;
    LONG field = 0;
    memcpy(&field, bytes + sizeof kSlotLoad, kField);
#if defined(_WIN64)
    const ULONG_PTR fieldBase = code + sizeof kSlotLoad + kField;  // from the end of the load
#else
    const ULONG_PTR fieldBase = 0;  // the slot's own address
#endif
    const ULONG_PTR slot = fieldBase + (ULONG_PTR)(LONG_PTR)field;
    return memcmp(bytes, kSlotLoad, sizeof kSlotLoad) == 0 &&
                   memcmp(bytes + sizeof kSlotLoad + kField, kSlotTest, sizeof kSlotTest) == 0 &&
                   (shortJump || nearJump) && slot >= base &&
                   slot - base <= size - sizeof(ULONG_PTR)
               ? (ULONG_PTR*)slot
               : NULL;
}

// The path each function answers differently with the system library and with the fallback:
// the system finds no extension in a directory's name, steps over a drive, knows UNC paths and
// keeps the root's backslash.
static const char* const kTellingPaths[kFunctionCount] = {
    "dir.d\\file", "C:file.txt", "\\\\srv\\share", "dir.d\\file", "C:\\dir\\file.txt"};

static BOOL AnswersAs(AnyFunction exported, AnyFunction other, int which) {
    char buffers[2][32];
    Outcome outcomes[2];
    for (int side = 0; side < 2 && other != NULL; ++side) {
        memset(buffers[side], 0, 32);
        strcpy(buffers[side], kTellingPaths[which]);
        outcomes[side] = CallPathFunction(side == 0 ? exported : other, which, buffers[side]);
    }
    return other != NULL && SameOutcome(outcomes[0], outcomes[1]) &&
           memcmp(buffers[0], buffers[1], 32) == 0;
}

void ReadBinding(const LoadedModule* loaded, int which, Binding* binding) {
    const AnyFunction exported = loaded->exports[which];
    const AnyFunction system = loaded->system[which];
    const ULONG_PTR* slot = SlotOf(loaded, which);
    binding->byAnswers = slot == NULL;
    TextWhere(&binding->expected, (ULONG_PTR)system);
    if (slot != NULL || AnswersAs(exported, kModel[which], which)) {
        TextWhere(&binding->where, slot != NULL ? *slot : 0);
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

// Sends the system library's record, then loads the module, saying "attach" in the block; false,
// with the record of why, when it cannot be loaded or lacks an export.
static BOOL Load(const char* path, BOOL relocated, const char* context, LoadedModule* loaded,
                 Text* records) {
    static const char kName[] = "\\shlwapi.dll";
    char library[MAX_PATH];
    const UINT length = GetSystemDirectoryA(library, MAX_PATH);
    HMODULE system = NULL;
    TextPut(records, "library\t");
    if (length != 0 && length + sizeof kName <= MAX_PATH) {
        memcpy(library + length, kName, sizeof kName);
        TextHex(records, library, strlen(library));
        system = LoadLibraryA(library);
    }
    TextPut(records, system != NULL ? "\tloaded\n" : "\tcannot be loaded: ");
    if (system == NULL) {
        TextErrorWords(records, GetLastError());
        TextPut(records, "\n");
    }
    Send(records);  // before the module loads: even one that never lets its child report has it
    for (int which = 0; which < kFunctionCount && system != NULL; ++which) {
        loaded->system[which] = (AnyFunction)GetProcAddress(system, kPlainNames[which]);
    }
    loaded->relocated = relocated;
    if (IsOtherMachine(path)) {
        TextPut(records, "unusable\tcannot load \"");
        TextShown(records, path, strlen(path));
        TextFormat(records,
                   "\": it is a %d-bit module, and this is the %d-bit probe: use the %d-bit one",
                   kOtherBits, kBits, kOtherBits);
        return FALSE;
    }
    loaded->preferredBase = relocated ? ReservePreferredRange(path) : 0;
    Trying(context, "attach", "-");
    loaded->module = LoadLibraryA(path);
    // The loader says only that it found no module where the file cannot be opened at all.
    const DWORD code = GetLastError();
    const DWORD attributes = loaded->module == NULL ? GetFileAttributesA(path) : 0;
    if (loaded->module == NULL) {
        TextPut(records, "unusable\tcannot load \"");
        TextShown(records, path, strlen(path));
        TextPut(records, relocated ? "\" away from its preferred base: " : "\": ");
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            TextPut(records, "it is a folder, not a module file");
        } else {
            TextErrorWords(records, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : code);
        }
        return FALSE;
    }
    loaded->imageSize = TryingModule(loaded->module);
    for (int which = 0; which < kFunctionCount; ++which) {
        loaded->exports[which] = (AnyFunction)GetProcAddress(loaded->module, kExportNames[which]);
        if (loaded->exports[which] == NULL) {
            TextPut(records, "unusable\t\"");
            TextShown(records, path, strlen(path));
            TextFormat(records, "\" does not export %s", kExportNames[which]);
            return FALSE;
        }
    }
    return TRUE;
}

// The part to start from; -1, which no part has, for other than a number. A long is an int's
// size on Windows, so the part numbers' range check alone rejects one out of range.
static int PartNumber(const char* given) {
    char* end = NULL;
    const long number = strtol(given, &end, 10);
    return end != given && *end == '\0' ? (int)number : -1;
}

int RunModuleChild(const char* run, const char* first, const char* module, char** given,
                   int count) {
    const BOOL relocated = strcmp(run, "relocated") == 0;
    const BOOL report = strcmp(run, "report") == 0;
    if (!relocated && !report && strcmp(run, "loaded") != 0) {
        return kBadUsage;
    }
    InitAnsiCodePage();
    char context[48] = "report";
    if (!report) {
        _snprintf(context, sizeof context - 1, "%scode page %u", relocated ? "relocated, " : "",
                  GetACP());
    }
    LoadedModule loaded = {0};
    Text records = {0};
    if (!Load(module, relocated, context, &loaded, &records)) {
        TextPut(&records, "\n");
        Send(&records);
        return kPassed;
    }
    return report ? SendReport(&loaded, given, count)
                  : RunParts(&loaded, context, PartNumber(first));
}
