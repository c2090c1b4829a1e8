// The child processes that every use of the module runs in: the probe's side and the child's.
#include <stdlib.h>
#include <string.h>

#include "probe.h"

// More than any report of the probe's own: a child that writes more is ended.
enum { kLongestOutput = 256 << 20 };

static StepBlock* g_step;
static HANDLE g_pipe;

// The child's handler of last resort: the exception goes into the block, and the process ends
// at once, before any debugger or dialog.
static LONG WINAPI RecordCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    g_step->exceptionCode = record->ExceptionCode != 0 ? record->ExceptionCode : 1;
    g_step->exceptionAddress = (ULONG_PTR)record->ExceptionAddress;
    TerminateProcess(GetCurrentProcess(), g_step->exceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Wine's loader catches an exception raised in the module's detach, and FreeLibrary returns
// TRUE: so every first-chance exception of the unload is taken as the detach's, and of the other
// steps those that lie in the module's image (the system library may raise and handle its own).
// The image is known only once its load returned, so the attach is left to the loader's verdict.
// An informational code (a debug string, a thread's name) is a message, not a fault.
static LONG WINAPI RecordFirstChance(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const ULONG_PTR address = (ULONG_PTR)record->ExceptionAddress;
    if ((record->ExceptionCode & 0x80000000U) != 0 &&
        (strcmp(g_step->function, "detach") == 0 ||
         address - g_step->moduleBase < g_step->moduleSize)) {
        RecordCrash(pointers);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

BOOL BecomeChild(const char* block, const char* pipe) {
    char* blockEnd = NULL;
    char* pipeEnd = NULL;
    HANDLE mapping = (HANDLE)(ULONG_PTR)strtoul(block, &blockEnd, 10);
    g_pipe = (HANDLE)(ULONG_PTR)strtoul(pipe, &pipeEnd, 10);
    g_step = mapping != NULL && g_pipe != NULL && *blockEnd == '\0' && *pipeEnd == '\0'
                 ? (StepBlock*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(StepBlock))
                 : NULL;
    if (g_step == NULL) {
        return FALSE;  // no child of ours: its handlers would have no block to write
    }
    SetUnhandledExceptionFilter(RecordCrash);
    AddVectoredExceptionHandler(1, RecordFirstChance);
    return TRUE;
}

void Trying(const char* context, const char* function, const char* input) {
    // The last byte of each, never written, stays the terminator of the zeroed block.
    strncpy(g_step->context, context, sizeof g_step->context - 1);
    strncpy(g_step->function, function, sizeof g_step->function - 1);
    strncpy(g_step->input, input, sizeof g_step->input - 1);
}

SIZE_T TryingModule(HMODULE module) {
    // The image's extent: the regions of its allocation.
    MEMORY_BASIC_INFORMATION region;
    SIZE_T size = 0;
    while (VirtualQuery((const char*)module + size, &region, sizeof region) == sizeof region &&
           region.AllocationBase == module && region.RegionSize != 0) {
        size += region.RegionSize;
    }
    g_step->moduleBase = (ULONG_PTR)module;
    g_step->moduleSize = size;
    return size;
}

void Send(Text* records) {
    DWORD written = 0;
    if (records->length != 0 &&
        !WriteFile(g_pipe, records->bytes, (DWORD)records->length, &written, NULL)) {
        ExitProcess(ERROR_BROKEN_PIPE);
    }
    records->length = 0;
}

// Takes what the pipe holds until the child ends, at most a mebibyte between two looks at the
// child and its time limit.
static void Wait(HANDLE process, HANDLE pipe, DWORD timeLimitMs, ChildRun* run) {
    const DWORD start = GetTickCount();
    char buffer[65536];
    for (BOOL ended = FALSE;;) {
        const size_t before = run->output.length;
        DWORD available = 0;
        DWORD read = 0;
        while (run->output.length - before < (1U << 20) && run->output.length < kLongestOutput &&
               PeekNamedPipe(pipe, NULL, 0, NULL, &available, NULL) && available > 0 &&
               ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &read,
                        NULL) &&
               read != 0) {
            TextAdd(&run->output, buffer, read);
        }
        const BOOL drained = run->output.length != before;
        if (ended && !drained) {
            GetExitCodeProcess(process, &run->status);
            run->end = run->status == 0 ? kChildReported : kChildCrashed;
            return;
        }
        ended = ended || WaitForSingleObject(process, drained ? 0 : 10) == WAIT_OBJECT_0;
        const BOOL flooded = run->output.length >= kLongestOutput;
        if (!ended && (flooded || GetTickCount() - start >= timeLimitMs)) {
            TerminateProcess(process, ERROR_TIMEOUT);
            WaitForSingleObject(process, INFINITE);
            run->end = flooded ? kChildCrashed : kChildHung;
            run->status = flooded ? ERROR_BUFFER_OVERFLOW : ERROR_TIMEOUT;
            return;
        }
    }
}

void RunModule(const char* run, int first, const char* module, const char* paths, DWORD timeLimitMs,
               ChildRun* child) {
    memset(child, 0, sizeof *child);
    child->end = kChildNotStarted;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    // The block, the NUL device, and the pipe's two ends, all but the probe's end inherited.
    HANDLE handles[4] = {
        CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0, sizeof(StepBlock),
                           NULL),
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, NULL),
        NULL, NULL};
    StepBlock* step = handles[0] == NULL ? NULL
                                         : (StepBlock*)MapViewOfFile(handles[0], FILE_MAP_WRITE, 0,
                                                                     0, sizeof(StepBlock));
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(NULL, program, MAX_PATH);
    Text command = {0};
    STARTUPINFOA startup = {.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES};
    startup.hStdInput = startup.hStdOutput = startup.hStdError = handles[1];
    PROCESS_INFORMATION process;
    if (step != NULL && handles[1] != INVALID_HANDLE_VALUE && length != 0 && length < MAX_PATH &&
        CreatePipe(&handles[2], &handles[3], &inherited, 1U << 20) &&
        SetHandleInformation(handles[2], HANDLE_FLAG_INHERIT, 0)) {
        TextFormat(&command, "\"%s\" --step %lu %lu %s %d \"%s\"%s", program,
                   (unsigned long)(ULONG_PTR)handles[0], (unsigned long)(ULONG_PTR)handles[3], run,
                   first, module, paths);
    }
    if (command.bytes != NULL &&
        CreateProcessA(NULL, command.bytes, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        CloseHandle(handles[3]);
        handles[3] = NULL;
        CloseHandle(process.hThread);
        Wait(process.hProcess, handles[2], timeLimitMs, child);
        CloseHandle(process.hProcess);
        child->step = *step;
        // Context, function and input, each cut at its end or its first byte of another kind.
        char* strings = (char*)&child->step;
        for (size_t index = 0; index < offsetof(StepBlock, exceptionCode); ++index) {
            if (strings[index] < 0x20 || strings[index] >= 0x7F) {
                strings[index] = '\0';
            }
        }
        child->step.context[sizeof child->step.context - 1] =
            child->step.function[sizeof child->step.function - 1] =
                child->step.input[sizeof child->step.input - 1] = '\0';
        if (child->step.exceptionCode == 0 && child->status >= 0xC0000000U) {
            child->step.exceptionCode = child->status;  // an end by an exception the handler missed
        }
    } else {
        child->status = GetLastError();
    }
    free(command.bytes);
    for (size_t index = 0; index < 4; ++index) {
        if (handles[index] != NULL && handles[index] != INVALID_HANDLE_VALUE) {
            CloseHandle(handles[index]);
        }
    }
    if (step != NULL) {
        UnmapViewOfFile(step);
    }
}

void TextChildEnd(Text* text, const ChildRun* run, DWORD timeLimitMs) {
    const StepBlock* step = &run->step;
    const ULONG_PTR offset = step->exceptionAddress - step->moduleBase;
    if (run->end == kChildHung) {
        TextFormat(text, "no answer within %lu s", (unsigned long)((timeLimitMs + 999) / 1000));
    } else if (step->exceptionCode != 0) {
        TextExceptionWords(text, step->exceptionCode);
        if (offset < step->moduleSize) {
            TextFormat(text, " at the module's +0x%lX", (unsigned long)offset);
        } else {
            TextPut(text, " at ");
            TextAddress(text, step->exceptionAddress);
        }
    } else if (run->status == ERROR_BUFFER_OVERFLOW) {
        TextPut(text, "more output than any report (the child was ended)");
    } else {
        TextFormat(text, "an exit of the child with status %lu, before its report",
                   (unsigned long)run->status);
    }
}

BOOL TextUnusable(Text* text, const ChildRun* run, DWORD timeLimitMs, BOOL inAttach) {
    const size_t before = text->length;
    if (run->end == kChildNotStarted) {
        TextPut(text, "cannot start a child process: ");
        TextErrorWords(text, run->status);
    } else if (inAttach && (run->end == kChildHung || run->step.exceptionCode != 0)) {
        TextPut(text, "the module cannot be attached: its load ended with ");
        TextChildEnd(text, run, timeLimitMs);
    }
    return text->length != before;
}

// True for a field of the form: 'h' hexadecimal bytes, 'n' a number (of a LONG_PTR's digits at
// most), 'o' a number or "null", 'w' a word of the binding, 'p' any.
static BOOL HasForm(const char* field, char form) {
    enum { kLongestNumber = sizeof(LONG_PTR) == 8 ? 20 : 11 };  // with its sign
    const size_t length = strlen(field);
    const size_t sign = field[0] == '-' || field[0] == '+' ? 1 : 0;
    size_t digits = sign;
    char bytes[kLongestField / 2];
    while (field[digits] >= '0' && field[digits] <= '9') {
        ++digits;
    }
    const BOOL number = digits == length && length > sign && length <= kLongestNumber;
    return form == 'h'   ? ParseHex(field, length, bytes)
           : form == 'n' ? number
           : form == 'o' ? strcmp(field, "null") == 0 || number
                         : form != 'w' || strcmp(field, "system") == 0 ||
                               strcmp(field, "fallback") == 0 || strcmp(field, "other") == 0;
}

int NextRecord(Text* output, size_t* offset, char** fields) {
    // Each kind's name and the forms of its fields, in the order of enum RecordKind.
    static const char* const kRecords[kBadRecord][2] = {
        {"library", "hp"},      {"binding", "whn"}, {"path", "hoonphnh"},
        {"mismatch", "pppppp"}, {"end", "pn"},      {"unusable", "p"}};
    char* line = output->bytes + *offset;
    char* end = *offset < output->length ? memchr(line, '\n', output->length - *offset) : NULL;
    if (end == NULL) {
        return kNoRecord;  // nothing, or a record cut off by the child's end
    }
    *end = '\0';
    *offset = (size_t)(end + 1 - output->bytes);
    size_t count = 1;
    fields[0] = line;
    for (char* byte = line; byte != end; ++byte) {
        const unsigned char value = (unsigned char)*byte;
        if (value == '\t' && count < kMostFields) {
            *byte = '\0';
            fields[count++] = byte + 1;
        } else if (value < 0x20 || value >= 0x7F || byte - fields[count - 1] >= kLongestField - 1) {
            return kBadRecord;
        }
    }
    int kind = 0;
    while (kind < kBadRecord && strcmp(fields[0], kRecords[kind][0]) != 0) {
        ++kind;
    }
    BOOL valid = kind < kBadRecord && count == strlen(kRecords[kind][1]) + 1;
    for (size_t field = 1; valid && field < count; ++field) {
        valid = HasForm(fields[field], kRecords[kind][1][field - 1]);
    }
    return valid ? kind : kBadRecord;
}
