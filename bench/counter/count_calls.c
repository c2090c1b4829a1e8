// Maps the real module as the system would, attaches it, and calls one of its exports a given
// number of times on one path, holding every answer to the reference build of the fallbacks.
// Run under callgrind, the module's own instructions of 1 and of 101 calls give one call's.
//
//   count-calls MODULE CODE-PAGE EXPORT CALLS PATH [OFFSET [relocate]]
//
// The path starts OFFSET bytes (0 to 15, by default 0) after a 16-byte boundary: a search that
// reads whole words costs more or less with where the path starts. With `relocate` the module's
// preferred base is taken first, so that it is mapped elsewhere and its relocations applied.
// Prints the answer of the calls; exits 0, 1 for a bad module, 2 for bad arguments, 3 for a
// wrong answer, 4 when the module's code faults.
#include <stdbool.h>
#include <stdint.h>

#include "exports/fallbacks.h"
#include "linux.h"
#include "multibyte/mb_code_page.h"
#include "pe_image.h"
#include "stand_ins.h"

#define STDCALL __attribute__((stdcall))

enum {
    kMaxModuleSize = 4U << 20,
    kMaxPath = 32768,
    kAlignment = 16,
    kGuard = 16,  // bytes around the path that no call may change
    kGuardByte = 0xA5,
};

typedef enum Answer { kPointer, kBool, kNone } Answer;

typedef BOOL STDCALL (*EntryPoint)(void* instance, uint32_t reason, void* reserved);
typedef uint32_t STDCALL (*PathFunction)(char* path);

// Each export, what it gives, and the reference build of its fallback.
typedef struct Export {
    const char* name;
    const char* decorated;
    Answer answer;
    uint32_t (*reference)(char* path);
} Export;

static uint32_t FindExtension(char* path) {
    return (uint32_t)FallbackPathFindExtensionA(path);
}
static uint32_t FindFileName(char* path) {
    return (uint32_t)FallbackPathFindFileNameA(path);
}
static uint32_t IsUnc(char* path) {
    (void)path;
    return FALSE;  // the module's answer when the system has no such function
}
static uint32_t RemoveExtension(char* path) {
    FallbackPathRemoveExtensionA(path);
    return 0;
}
static uint32_t StripToRoot(char* path) {
    return (uint32_t)FallbackPathStripToRootA(path);
}

static const Export kExports[] = {
    {"PathFindExtensionA", "_PathFindExtensionA@4", kPointer, FindExtension},
    {"PathFindFileNameA", "_PathFindFileNameA@4", kPointer, FindFileName},
    {"PathIsUNCA", "_PathIsUNCA@4", kBool, IsUnc},
    {"PathRemoveExtensionA", "_PathRemoveExtensionA@4", kNone, RemoveExtension},
    {"PathStripToRootA", "_PathStripToRootA@4", kBool, StripToRoot},
};

// One call's answer: what it returned, as an offset into the path for a pointer, and the path
// afterwards with the guard bytes around it.
typedef struct Result {
    char storage[kAlignment + kMaxPath + kGuard] __attribute__((aligned(kAlignment)));
    char* path;
    uint32_t value;
    bool isNull;
} Result;

static uint8_t g_module[kMaxModuleSize];
static Result g_expected;
static Result g_actual;

__attribute__((noreturn)) static void Fail(int status, const char* message, const char* detail) {
    WriteText(kStandardError, "count-calls: ");
    WriteText(kStandardError, message);
    if (detail != NULL) {
        WriteText(kStandardError, " ");
        WritePrintable(kStandardError, detail);
    }
    WriteText(kStandardError, "\n");
    LinuxExit(status);
}

static uint32_t ReadModule(const char* path) {
    const int file = LinuxOpenForReading(path);
    if (file < 0) {
        Fail(1, "cannot open", path);
    }
    uint32_t size = 0;
    for (;;) {
        if (size == kMaxModuleSize) {
            Fail(1, "the module is larger than 4 MiB:", path);
        }
        const int got = LinuxRead(file, g_module + size, kMaxModuleSize - size);
        if (got < 0) {
            Fail(1, "cannot read", path);
        }
        if (got == 0) {
            break;
        }
        size += (uint32_t)got;
    }
    LinuxClose(file);
    return size;
}

// The bytes of `storage` that a call on the path may read, and a guard after them.
static uint32_t UsedBytes(uint32_t offset, uint32_t length) {
    return offset + length + 1 + kGuard;
}

static void PreparePath(Result* result, const char* path, uint32_t length, uint32_t offset) {
    for (uint32_t index = 0; index < UsedBytes(offset, length); ++index) {
        result->storage[index] = (char)kGuardByte;
    }
    result->path = result->storage + offset;
    for (uint32_t index = 0; index <= length; ++index) {
        result->path[index] = path[index];
    }
}

static void Record(Result* result, Answer answer, uint32_t value) {
    result->isNull = answer == kPointer && value == 0;
    result->value = answer == kPointer && value != 0 ? value - (uint32_t)result->path : value;
    if (answer == kNone) {
        result->value = 0;
    }
}

static bool SameResult(const Result* left, const Result* right, uint32_t bytes) {
    if (left->isNull != right->isNull || left->value != right->value) {
        return false;
    }
    for (uint32_t index = 0; index < bytes; ++index) {
        if (left->storage[index] != right->storage[index]) {
            return false;
        }
    }
    return true;
}

static void WriteResult(int file, Answer answer, const Result* result, uint32_t length) {
    static const char kHex[] = "0123456789abcdef";
    if (answer == kPointer) {
        WriteText(file, "pointer ");
        if (result->isNull) {
            WriteText(file, "null");
        } else {
            WriteNumber(file, result->value);
        }
    } else if (answer == kBool) {
        WriteText(file, "bool ");
        WriteNumber(file, result->value);
    } else {
        WriteText(file, "none");
    }
    WriteText(file, " path ");
    for (uint32_t index = 0; index < length && result->path[index] != '\0'; ++index) {
        const unsigned char byte = (unsigned char)result->path[index];
        const char digits[2] = {kHex[byte >> 4], kHex[byte & 15]};
        LinuxWrite(file, digits, 2);
    }
    WriteText(file, "\n");
}

// Not inlined, so that the loop is the same whatever the count.
__attribute__((noinline)) static void CallExport(PathFunction function, const Export* export,
                                                 const char* path, uint32_t length,
                                                 uint32_t offset, uint32_t calls) {
    for (uint32_t call = 0; call < calls; ++call) {
        PreparePath(&g_actual, path, length, offset);
        Record(&g_actual, export->answer, function(g_actual.path));
        if (!SameResult(&g_actual, &g_expected, UsedBytes(offset, length))) {
            WriteText(kStandardError, "count-calls: the module gives   ");
            WriteResult(kStandardError, export->answer, &g_actual, length + 1);
            WriteText(kStandardError, "count-calls: the reference gives ");
            WriteResult(kStandardError, export->answer, &g_expected, length + 1);
            Fail(3, export->name, "does not give the reference's answer");
        }
    }
}

static void Run(int argumentCount, char** arguments) {
    if (argumentCount < 6 || argumentCount > 8 ||
        (argumentCount == 8 && !TextEquals(arguments[7], "relocate"))) {
        Fail(2, "usage: count-calls MODULE CODE-PAGE EXPORT CALLS PATH [OFFSET [relocate]]", NULL);
    }
    uint32_t codePage;
    uint32_t calls;
    uint32_t offset = 0;
    if (argumentCount >= 7 && (!ParseNumber(arguments[6], &offset) || offset >= kAlignment)) {
        Fail(2, "the offset must be 0 to 15, not", arguments[6]);
    }
    if (!ParseNumber(arguments[2], &codePage) || !SetStandInCodePage(codePage)) {
        Fail(2, "no stand-in describes the code page", arguments[2]);
    }
    if (!ParseNumber(arguments[4], &calls) || calls == 0) {
        Fail(2, "the number of calls must be a positive number, not", arguments[4]);
    }
    const Export* export = NULL;
    for (unsigned index = 0; index < sizeof kExports / sizeof kExports[0]; ++index) {
        if (TextEquals(kExports[index].name, arguments[3])) {
            export = &kExports[index];
        }
    }
    if (export == NULL) {
        Fail(2, "no such function:", arguments[3]);
    }
    const char* path = arguments[5];
    const uint32_t length = TextLength(path);
    if (length >= kMaxPath) {
        Fail(2, "the path is longer than 32767 bytes", NULL);
    }

    PeImage image;
    const uint32_t size = ReadModule(arguments[1]);
    const char* fault = MapPeImage(g_module, size, argumentCount == 8, &image);
    const char* detail = NULL;
    if (fault == NULL) {
        fault = BindPeImports(&image, FindStandIn, &detail);
    }
    void* address = NULL;
    if (fault == NULL && FindPeExport(&image, export->decorated, &address) != NULL) {
        fault = FindPeExport(&image, export->name, &address);
    }
    if (fault != NULL) {
        Fail(1, fault, detail);
    }
    WriteText(kStandardOutput, "base ");
    WriteNumber(kStandardOutput, (uint32_t)image.base);
    WriteText(kStandardOutput, " preferred ");
    WriteNumber(kStandardOutput, image.preferredBase);
    WriteText(kStandardOutput, "\n");

    LinuxExitOnFault();
    const EntryPoint entry = (EntryPoint)(void*)(image.base + image.entryPoint);
    if (entry(image.base, 1, NULL) == FALSE) {  // DLL_PROCESS_ATTACH
        Fail(1, "the module's attach failed", NULL);
    }

    InitAnsiCodePage();
    PreparePath(&g_expected, path, length, offset);
    Record(&g_expected, export->answer, export->reference(g_expected.path));
    CallExport((PathFunction)address, export, path, length, offset, calls);
    WriteResult(kStandardOutput, export->answer, &g_actual, length + 1);
}

// The kernel's start: the argument count, then the arguments, on the stack.
__attribute__((used, noreturn)) static void Start(uint32_t* stack) {
    Run((int)stack[0], (char**)(stack + 1));
    LinuxExit(0);
}

__asm__(".globl _start\n"
        "_start:\n\t"
        "mov %esp, %eax\n\t"
        "and $-16, %esp\n\t"
        "sub $12, %esp\n\t"
        "push %eax\n\t"
        "call Start\n");
