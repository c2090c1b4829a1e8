/*
 * Runs this same program again as a child process and reports whether it answered, crashed or
 * hung. RunChild shares a memory block and a pipe with the child, then polls output, exit and
 * elapsed time in turn. In the child, BecomeChild has to come first: it maps the block into
 * `g_step`, which Trying, TryingInstance and RecordCrash write to. Because the parent holds its
 * own view, the last step noted outlives the child, and ChildEndText can put the end into words.
 */
#include "child_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text_format.h"

namespace {

// Null unless BecomeChild has mapped the block, which makes Trying and TryingInstance do nothing
// in a process that is not a child.
ChildStep* g_step = nullptr;

// More than any report of the probe's own can be (every check of the self-test failing, with
// --all): a child that writes more is ended.
constexpr size_t kLongestOutput = 128U << 20U;

// Cuts text that does not fit and always writes the terminator. `size` must be at least 1, or
// `size - 1` wraps.
void CopyText(char* target, size_t size, const std::string& text) {
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// The child's handler of last resort: the exception goes into the block, and the process ends
// at once with the exception's code as its status, before any debugger or dialog.
LONG WINAPI RecordCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    // Zero in the block means that no exception happened, so an exception whose own code is 0 is
    // stored as 1.
    g_step->exceptionCode = record->ExceptionCode != 0 ? record->ExceptionCode : 1;
    g_step->exceptionAddress =
        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->ExceptionAddress));
    TerminateProcess(GetCurrentProcess(), g_step->exceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Reads what the pipe holds now, without blocking, and at most a mebibyte, so that a child that
// writes without end still leaves its time limit to be checked. False when it held nothing.
bool Drain(HANDLE pipe, std::string& output) {
    const size_t before = output.size();
    DWORD available = 0;
    // ReadFile would wait on an empty pipe, so it is called only when the peek reports bytes, and
    // for no more than that number.
    for (size_t taken = 0; taken < (1U << 20U) &&
                           PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) &&
                           available > 0;) {
        char buffer[65536];
        DWORD read = 0;
        const DWORD wanted = available < sizeof buffer ? available : sizeof buffer;
        if (!ReadFile(pipe, buffer, wanted, &read, nullptr) || read == 0) {
            break;
        }
        output.append(buffer, read);
        taken += read;
    }
    return output.size() != before;
}

}  // namespace

ChildResult RunChild(const std::string& arguments, DWORD timeLimitMs) {
    ChildResult result;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                      sizeof(ChildStep), nullptr);
    auto* step = block != nullptr ? static_cast<ChildStep*>(
                                        MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, sizeof(ChildStep)))
                                  : nullptr;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // All three handles are created inheritable; the read end is then taken out, as only the
    // parent uses it.
    if (step == nullptr || !CreatePipe(&readEnd, &writeEnd, &inherited, 0) ||
        !SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        // Read before the cleanup, whose calls could replace the error code.
        result.error = GetLastError();
        if (readEnd != nullptr) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
        }
        if (step != nullptr) {
            UnmapViewOfFile(step);
        }
        if (block != nullptr) {
            CloseHandle(block);
        }
        return result;
    }
    std::memset(step, 0, sizeof *step);
    // Stays -1 if the child ends before its first call of Trying.
    step->group = -1;

    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // An inherited handle has the same value in the child, so its number in decimal is enough for
    // BecomeChild to open the block.
    std::string command = "\"" + std::string(program, length < MAX_PATH ? length : 0) +
                          "\" --step " +
                          std::to_string(static_cast<unsigned long>(
                              reinterpret_cast<ULONG_PTR>(block))) +
                          " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // The error mode passes to the child: no dialog for a crash or for a missing file.
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    result.error = started ? 0 : GetLastError();
    CloseHandle(writeEnd);
    if (started) {
        CloseHandle(process.hThread);
        const DWORD start = GetTickCount();
        // The time limit's exit below leaves this value in place; the other two exits replace it.
        result.end = ChildEnd::kHung;
        for (;;) {
            // Emptied in every round, because a child blocked on a full pipe could not finish and
            // would be taken for hung.
            Drain(readEnd, result.output);
            if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
                // What the child wrote before it ended, up to the limit.
                while (result.output.size() <= kLongestOutput && Drain(readEnd, result.output)) {
                }
                GetExitCodeProcess(process.hProcess, &result.exitCode);
                // A nonzero status counts as a crash even when no exception was recorded.
                result.end = result.exitCode == 0 && step->exceptionCode == 0
                                 ? ChildEnd::kAnswered
                                 : ChildEnd::kCrashed;
                break;
            }
            if (result.output.size() > kLongestOutput) {
                TerminateProcess(process.hProcess, ERROR_BUFFER_OVERFLOW);
                WaitForSingleObject(process.hProcess, INFINITE);
                result.end = ChildEnd::kCrashed;
                result.exitCode = ERROR_BUFFER_OVERFLOW;
                break;
            }
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // is 32 ms.
            if (GetTickCount() - start >= timeLimitMs) {
                TerminateProcess(process.hProcess, ERROR_TIMEOUT);
                WaitForSingleObject(process.hProcess, INFINITE);
                break;
            }
        }
        CloseHandle(process.hProcess);
        // Copied after the child has ended, so it no longer changes, and before the view is
        // unmapped.
        result.step = *step;
    }
    CloseHandle(readEnd);
    UnmapViewOfFile(step);
    CloseHandle(block);
    return result;
}

std::string ChildEndText(const ChildResult& result, DWORD timeLimitMs) {
    char text[160];
    if (result.end == ChildEnd::kHung) {
        // Rounds up to whole seconds: 1500 ms gives 2.
        std::snprintf(text, sizeof text, "no answer within %lu s",
                      static_cast<unsigned long>((timeLimitMs + 999) / 1000));
        return text;
    }
    const ChildStep& step = result.step;
    if (step.exceptionCode == 0 && result.exitCode == ERROR_BUFFER_OVERFLOW) {
        return "more output than any report (the child was ended)";
    }
    if (step.exceptionCode == 0) {
        std::snprintf(text, sizeof text, "an end with status 0x%08lX",
                      static_cast<unsigned long>(result.exitCode));
        return text;
    }
    std::string words = ExceptionText(step.exceptionCode) + " at ";
    const DWORD address = step.exceptionAddress;
    // One unsigned comparison tests both bounds. With base 0x10000000 and size 0x5000, address
    // 0x10001234 gives +0x1234, while an address below the base wraps to a huge value and fails.
    if (step.instanceSize != 0 && address - step.instanceBase < step.instanceSize) {
        std::snprintf(text, sizeof text, "the module's +0x%lX",
                      static_cast<unsigned long>(address - step.instanceBase));
    } else {
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(address));
    }
    return words + text;
}

bool BecomeChild(const char* blockHandle) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(blockHandle, &end, 10);
    // Refuses an empty argument and one with anything after the digits, such as `12x`.
    if (end == blockHandle || *end != '\0') {
        return false;
    }
    const auto block = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
    g_step = static_cast<ChildStep*>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, sizeof(ChildStep)));
    if (g_step == nullptr) {
        return false;
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Installed only after the mapping succeeded, since RecordCrash writes through `g_step`
    // without testing it.
    SetUnhandledExceptionFilter(RecordCrash);
    return true;
}

// Call this before the step it describes: each call overwrites the last, so after a crash the
// block names the step that was under way.
void Trying(int group, const std::string& context, const char* function, const std::string& input) {
    if (g_step == nullptr) {
        return;
    }
    g_step->group = group;
    CopyText(g_step->context, sizeof g_step->context, context);
    CopyText(g_step->function, sizeof g_step->function, function);
    CopyText(g_step->input, sizeof g_step->input, input);
}

void TryingInstance(HMODULE module) {
    if (g_step == nullptr || module == nullptr) {
        return;
    }
    MEMORY_BASIC_INFORMATION region{};
    const auto* base = reinterpret_cast<const BYTE*>(module);
    g_step->instanceBase = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(base));
    // The image's extent: the regions that share its allocation.
    DWORD size = 0;
    // Regions differ in protection but share the module's allocation base, so the walk adds them
    // up until another allocation begins: 0x1000, 0x3000 and 0x1000 bytes give 0x5000.
    while (VirtualQuery(base + size, &region, sizeof region) == sizeof region &&
           region.AllocationBase == module && region.RegionSize != 0) {
        size += static_cast<DWORD>(region.RegionSize);
    }
    g_step->instanceSize = size;
}
