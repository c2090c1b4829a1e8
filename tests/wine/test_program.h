// How every Windows test program starts and ends. A fault that nothing handles is named, with the
// test that was running, and ends the program at once with the fault's code. The last line a
// program writes, PATHLYN_END_OF_RUN (set by the build), comes only after every test has run;
// run_to_the_end passes a run only with that line and exit code 0, so a program that faults
// after gtest has printed its passes, or as it exits, fails.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>

// `value` in hexadecimal with every digit of an address of this machine, into `text`.
inline void FormatAddress(ULONG_PTR value, char (&text)[2 * sizeof(ULONG_PTR) + 1]) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t digit = 2 * sizeof value; digit-- > 0; value >>= 4) {
        text[digit] = kDigits[value & 15];
    }
    text[2 * sizeof value] = '\0';
}

// Written with the system's own calls: the fault may have come inside the C runtime, with its
// locks held.
inline LONG WINAPI ReportUnhandledFault(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    char module[MAX_PATH] = "?";
    HMODULE faulting = nullptr;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(record.ExceptionAddress), &faulting)) {
        GetModuleFileNameA(faulting, module, MAX_PATH);
    }
    char offset[2 * sizeof(ULONG_PTR) + 1];
    FormatAddress(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress) -
                      reinterpret_cast<ULONG_PTR>(faulting),
                  offset);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    char access[64] = "";
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        char address[2 * sizeof(ULONG_PTR) + 1];
        FormatAddress(record.ExceptionInformation[1], address);
        wsprintfA(access, " (%s of address %s)",
                  record.ExceptionInformation[0] == 1 ? "write" : "read", address);
    }
    char where[512] = "outside the tests";
    if (test != nullptr) {
        wsprintfA(where, "in %.200s.%.200s", test->test_suite_name(), test->name());
    }
    char line[1025];  // wsprintfA writes at most 1024 characters
    const int length = wsprintfA(line, "test program: exception %08lX%s at %s+%s %s\n",
                                 static_cast<unsigned long>(record.ExceptionCode), access, module,
                                 offset, where);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    return EXCEPTION_EXECUTE_HANDLER;
}

inline void InitTestProgram(int* argc, char** argv) {
    SetUnhandledExceptionFilter(ReportUnhandledFault);
    testing::InitGoogleTest(argc, argv);
}

inline DWORD WINAPI RunAllTestsOnThisThread(LPVOID result) {
    *static_cast<int*>(result) = RUN_ALL_TESTS();
    return 0;
}

// True once every thread of the process but the calling one has ended, false if one still runs
// after `milliseconds`.
inline bool OtherThreadsEnd(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD other = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            THREADENTRY32 entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Thread32First(snapshot, &entry); more && other == 0;
                 more = Thread32Next(snapshot, &entry)) {
                if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
                    entry.th32ThreadID != GetCurrentThreadId()) {
                    other = entry.th32ThreadID;
                }
            }
            CloseHandle(snapshot);
        }
        if (other == 0) {
            return true;
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= milliseconds) {
            return false;
        }
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, other);
        if (thread != nullptr) {
            WaitForSingleObject(thread, milliseconds - waited);
            CloseHandle(thread);
        } else {
            Sleep(1);
        }
    }
}

// The tests run on a thread of their own, and the program ends only once every other thread has
// ended. Thread-safe gtest starts, with the first test, a thread that waits for the testing thread
// to end; were that the main thread, the waiting thread would still run as the process exits, and
// Wine, killing it then, now and then faults itself and ends the process with SIGSEGV after every
// test has passed.
inline int RunTestProgram() {
    int result = 1;
    HANDLE tests = CreateThread(nullptr, 0, RunAllTestsOnThisThread, &result, 0, nullptr);
    if (tests == nullptr) {
        std::fprintf(stderr, "test program: no thread for the tests (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    WaitForSingleObject(tests, INFINITE);
    CloseHandle(tests);
    if (!OtherThreadsEnd(10000)) {
        std::fprintf(stderr, "test program: a thread still runs 10 s after the last test\n");
        result = 1;
    }
    std::printf("%s\n", PATHLYN_END_OF_RUN);
    std::fflush(stdout);
    return result;
}
