// GetThreadId for the C++ runtime of the win32 thread model, which refers to it from GCC 13 on
// (to compare two threads' handles). Windows XP has no such function, and its loader refuses a
// program that imports one it lacks, so the runtime's import slot is this program's own: it
// calls the system's GetThreadId where there is one, and otherwise asks ntdll for the thread's
// basic information, which holds its identifier on every NT system.
#include <windows.h>

namespace {

struct ThreadBasicInformation {
    LONG exitStatus;
    PVOID tebBaseAddress;
    HANDLE processId;
    HANDLE threadId;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

template <typename Function>
Function LookUp(const char* library, const char* name) {
    using AnyFunction = void (*)();
    return reinterpret_cast<Function>(
        reinterpret_cast<AnyFunction>(GetProcAddress(GetModuleHandleA(library), name)));
}

DWORD WINAPI ThreadIdOf(HANDLE thread) {
    using SystemGetThreadId = DWORD(WINAPI*)(HANDLE);
    if (const auto system = LookUp<SystemGetThreadId>("kernel32.dll", "GetThreadId")) {
        return system(thread);
    }
    using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    const auto query = LookUp<QueryThread>("ntdll.dll", "NtQueryInformationThread");
    ThreadBasicInformation information{};
    constexpr int kThreadBasicInformation = 0;
    if (query == nullptr ||
        query(thread, kThreadBasicInformation, &information, sizeof information, nullptr) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(information.threadId));
}

}  // namespace

// The import slot the runtime calls through; defined here, the linker takes no import of it.
extern "C" DWORD(WINAPI* const pathlynGetThreadIdSlot)(HANDLE) asm("__imp__GetThreadId@4");
extern "C" DWORD(WINAPI* const pathlynGetThreadIdSlot)(HANDLE) = ThreadIdOf;
