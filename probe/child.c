// The child processes that every use of the module runs in: the probe's side and the child's.
#include <stdlib.h>
#include <string.h>

#include "probe.h"

// More than any report of the probe's own: a child that writes more is ended.
#define LONGEST_OUTPUT (256U << 20)

static StepBlock* g_step;
static HANDLE g_pipe;

// The child's handler of last resort: the exception goes into the block, and the process ends
// at once, before any debugger or dialog.
static LONG WINAPI RecordCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    g_step->exceptionCode = record->ExceptionCode != 0 ? record->ExceptionCode : 1;
    g_step->exceptionAddress = (DWORD)(ULONG_PTR)record->ExceptionAddress;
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
    const DWORD address = (DWORD)(ULONG_PTR)record->ExceptionAddress;
    if ((record->ExceptionCode & 0x80000000U) != 0 &&
        (strcmp(g_step->function, "detach") == 0 ||
         address - g_step->moduleBase < g_step->moduleSize)) {
        RecordCrash(pointers);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

static HANDLE HandleFrom(const char* text) {
    char* end = NULL;
    const unsigned long value = strtoul(text, &end, 10);
    return end == text || *end != '\0' ? NULL : (HANDLE)(ULONG_PTR)value;
}

BOOL BecomeChild(const char* block, const char* pipe) {
    g_pipe = HandleFrom(pipe);
    HANDLE mapping = HandleFrom(block);
    g_step = mapping == NULL
                 ? NULL
                 : (StepBlock*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(StepBlock));
    if (g_step == NULL || g_pipe == NULL) {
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

DWORD TryingModule(HMODULE module) {
    // The image's extent: the regions of its allocation.
    MEMORY_BASIC_INFORMATION region;
    DWORD size = 0;
    while (VirtualQuery((const char*)module + size, &region, sizeof region) == sizeof region &&
           region.AllocationBase == module && region.RegionSize != 0) {
        size += (DWORD)region.RegionSize;
    }
    g_step->moduleBase = (DWORD)(ULONG_PTR)module;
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
        while (run->output.length - before < (1U << 20) && run->output.length < LONGEST_OUTPUT &&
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
        const BOOL flooded = run->output.length >= LONGEST_OUTPUT;
        if (!ended && (flooded || GetTickCount() - start >= timeLimitMs)) {
            TerminateProcess(process, ERROR_TIMEOUT);
            WaitForSingleObject(process, INFINITE);
            run->end = flooded ? kChildCrashed : kChildHung;
            run->status = flooded ? ERROR_BUFFER_OVERFLOW : ERROR_TIMEOUT;
            return;
        }
    }
}

void RunChild(const char* arguments, DWORD timeLimitMs, ChildRun* run) {
    memset(run, 0, sizeof *run);
    run->end = kChildNotStarted;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                      sizeof(StepBlock), NULL);
    StepBlock* step =
        block == NULL ? NULL
                      : (StepBlock*)MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, sizeof(StepBlock));
    HANDLE handles[4] = {block, NULL, NULL, NULL};  // and the NUL device and the pipe's two ends
    handles[1] =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, NULL);
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(NULL, program, MAX_PATH);
    Text command = {0};
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = handles[1];
    if (step != NULL && handles[1] != INVALID_HANDLE_VALUE && length != 0 && length < MAX_PATH &&
        CreatePipe(&handles[2], &handles[3], &inherited, 1U << 20) &&
        SetHandleInformation(handles[2], HANDLE_FLAG_INHERIT, 0)) {
        TextFormat(&command, "\"%s\" --step %lu %lu %s", program, (unsigned long)(ULONG_PTR)block,
                   (unsigned long)(ULONG_PTR)handles[3], arguments);
    }
    if (command.bytes != NULL &&
        CreateProcessA(NULL, command.bytes, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        CloseHandle(handles[3]);
        handles[3] = NULL;
        CloseHandle(process.hThread);
        Wait(process.hProcess, handles[2], timeLimitMs, run);
        CloseHandle(process.hProcess);
        run->step = *step;
        run->step.context[sizeof run->step.context - 1] =
            run->step.function[sizeof run->step.function - 1] =
                run->step.input[sizeof run->step.input - 1] = '\0';
        if (run->step.exceptionCode == 0 && run->status >= 0xC0000000U) {
            run->step.exceptionCode = run->status;  // an end by an exception the handler missed
        }
    } else {
        run->status = GetLastError();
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
    const DWORD offset = step->exceptionAddress - step->moduleBase;
    if (run->end == kChildHung) {
        TextFormat(text, "no answer within %lu s", (unsigned long)((timeLimitMs + 999) / 1000));
    } else if (step->exceptionCode != 0) {
        TextExceptionWords(text, step->exceptionCode);
        TextFormat(text, offset < step->moduleSize ? " at the module's +0x%lX" : " at 0x%08lX",
                   (unsigned long)(offset < step->moduleSize ? offset : step->exceptionAddress));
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

size_t NextRecord(Text* output, size_t* at, char** fields, size_t most) {
    char* line = output->bytes + *at;
    char* end = *at < output->length ? memchr(line, '\n', output->length - *at) : NULL;
    if (end == NULL) {
        return 0;  // nothing, or a record cut off by the child's end
    }
    *end = '\0';
    *at = (size_t)(end + 1 - output->bytes);
    size_t count = 1;
    fields[0] = line;
    for (char* byte = line; byte != end; ++byte) {
        const unsigned char value = (unsigned char)*byte;
        if (value == '\t' && count < most) {
            *byte = '\0';
            fields[count++] = byte + 1;
        } else if (value < 0x20 || value >= 0x7F || byte - fields[count - 1] >= kLongestField) {
            return most + 1;
        }
    }
    return count;
}
