// Calls of the exports that check what the calling convention promises the caller: the stack
// pointer where it was (on x86 the stdcall callee pops its argument), the callee-saved registers
// as they were, and the caller's stack above the callee's own part of it unwritten. A callee that
// returns with a plain `ret` on x86, pops too much, or loses a register fails the test that made
// the call, where a compiler's own call would restore the stack pointer from the frame and hide
// it. The calls go through CallMeasuringStack (stack_checked.S).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(_WIN64)
// rbx, rsi, rdi, r12-r15 and xmm6-xmm15; rbp holds the record.
constexpr size_t kSavedGeneralRegisters = 7;
constexpr size_t kSavedVectorRegisters = 10;
constexpr const char* kSavedRegisterNames[] = {"rbx",   "rsi",   "rdi",  "r12",  "r13",  "r14",
                                               "r15",   "xmm6",  "xmm7", "xmm8", "xmm9", "xmm10",
                                               "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
// Two words of the caller's just above the 32 bytes of home for the argument registers; the
// stack pointer after the call lies below both.
constexpr size_t kCanaryWords = 2;
constexpr ptrdiff_t kCalleeStackBytes = 32 + 2 * 8;
#else
// ebx, esi and edi; ebp holds the record.
constexpr size_t kSavedGeneralRegisters = 3;
constexpr size_t kSavedVectorRegisters = 0;
constexpr const char* kSavedRegisterNames[] = {"ebx", "esi", "edi"};
// One word of the caller's just above the argument, which the callee pops: the stack pointer
// after the call lies below that word alone.
constexpr size_t kCanaryWords = 1;
constexpr ptrdiff_t kCalleeStackBytes = 4;
#endif

// What CallMeasuringStack reads and writes; its offsets are fixed in stack_checked.S.
struct StackCallRecord {
    ULONG_PTR before[kSavedGeneralRegisters];
    ULONG_PTR after[kSavedGeneralRegisters];
    ULONG_PTR canary;
    ULONG_PTR canaryAfter[kCanaryWords];
    // The stack pointer before the call's own words were pushed, and right after the call.
    ULONG_PTR stackBefore;
    ULONG_PTR stackAfter;
    // The frame register after the call: the record's address, when the callee kept it.
    ULONG_PTR frame;
    ULONG_PTR result;
    // x64's xmm6-xmm15; x86 keeps none, and has one unused row.
    BYTE vectorBefore[kSavedVectorRegisters + (kSavedVectorRegisters == 0)][16];
    BYTE vectorAfter[kSavedVectorRegisters + (kSavedVectorRegisters == 0)][16];
};
#if defined(_WIN64)
static_assert(offsetof(StackCallRecord, canary) == 112 &&
                  offsetof(StackCallRecord, stackBefore) == 136 &&
                  offsetof(StackCallRecord, result) == 160 &&
                  offsetof(StackCallRecord, vectorAfter) == 328,
              "stack_checked.S reads the record at these offsets");
#else
static_assert(offsetof(StackCallRecord, after) == 12 && offsetof(StackCallRecord, canary) == 24 &&
                  offsetof(StackCallRecord, stackBefore) == 32 &&
                  offsetof(StackCallRecord, result) == 44,
              "stack_checked.S reads the record at these offsets");
#endif

extern "C" ULONG_PTR __cdecl CallMeasuringStack(const void* function, const void* argument,
                                                StackCallRecord* record);
// The return address of CallMeasuringStack's call of the function.
extern "C" const char CallMeasuringStackReturn[];

// A record whose registers and canary hold values that no callee has reason to produce.
inline StackCallRecord PreparedStackCall() {
    StackCallRecord record{};
    for (size_t index = 0; index < kSavedGeneralRegisters; ++index) {
        record.before[index] =
            static_cast<ULONG_PTR>(0x5EC0DE00U + index) * static_cast<ULONG_PTR>(0x10001U);
    }
    for (size_t index = 0; index < kSavedVectorRegisters; ++index) {
        for (size_t byte = 0; byte < 16; ++byte) {
            record.vectorBefore[index][byte] = static_cast<BYTE>(0x40U + index * 16U + byte);
        }
    }
    record.canary = static_cast<ULONG_PTR>(0xCA4A12D5U) * static_cast<ULONG_PTR>(0x10001U);
    return record;
}

// What a call left otherwise than its convention promises, one finding a line; "" when nothing.
inline std::string StackCallFindings(const StackCallRecord& record) {
    if (record.frame != reinterpret_cast<ULONG_PTR>(&record)) {
        return "the call lost the frame register (the record is unwritten)\n";
    }
    std::string findings;
    const auto moved = static_cast<LONG_PTR>(record.stackAfter - record.stackBefore) +
                       kCalleeStackBytes;
    if (moved != 0) {
        findings += "the call left the stack pointer moved by " + std::to_string(moved) +
                    " bytes\n";
    }
    for (size_t index = 0; index < kSavedGeneralRegisters; ++index) {
        if (record.after[index] != record.before[index]) {
            findings += std::string("the call changed ") + kSavedRegisterNames[index] + "\n";
        }
    }
    for (size_t index = 0; index < kSavedVectorRegisters; ++index) {
        if (std::memcmp(record.vectorAfter[index], record.vectorBefore[index], 16) != 0) {
            findings += std::string("the call changed ") +
                        kSavedRegisterNames[kSavedGeneralRegisters + index] + "\n";
        }
    }
    for (const ULONG_PTR word : record.canaryAfter) {
        if (word != record.canary) {
            findings += "the call wrote the caller's stack above its own part\n";
            break;
        }
    }
    return findings;
}

template <typename Type>
struct AsGiven {
    using type = Type;
};

// `function(argument)` through the check; what the call broke is a failure of the running test.
// The argument converts to the parameter's type, as in a direct call.
template <typename Result, typename Parameter>
Result StackChecked(Result(WINAPI* function)(Parameter), typename AsGiven<Parameter>::type argument) {
    StackCallRecord record = PreparedStackCall();
    CallMeasuringStack(reinterpret_cast<const void*>(function), static_cast<const void*>(argument),
                       &record);
    const std::string findings = StackCallFindings(record);
    if (!findings.empty()) {
        ADD_FAILURE() << findings;
    }
    if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<Result>(record.result);
    } else if constexpr (!std::is_void_v<Result>) {
        return static_cast<Result>(record.result);
    }
}
