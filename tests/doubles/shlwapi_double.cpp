// A stand-in for the system shell path library, built as a real DLL. It exports the five path
// functions under their plain names, less the one that PATHLYN_DOUBLE_LACKS names (1 to 5; 0
// lacks none), records the argument of every call, answers with values that no real
// implementation gives, and counts its attaches and detaches in the process's environment so
// that the counts survive its unloads.
#include <windows.h>

#include "shlwapi_double.h"

#include <cstdio>
#include <cstdlib>

#ifndef PATHLYN_DOUBLE_LACKS
#define PATHLYN_DOUBLE_LACKS 0
#endif

namespace {

DoubleState g_state;
char g_resultMarker[] = "double result";

void CountEvent(const char* variable) {
    char value[32] = "0";
    GetEnvironmentVariableA(variable, value, sizeof value);
    char next[32];
    std::snprintf(next, sizeof next, "%ld", std::strtol(value, nullptr, 10) + 1);
    SetEnvironmentVariableA(variable, next);
}

void Record(int function, const void* argument) {
    g_state.lastArgument = argument;
    ++g_state.calls[function];
}

}  // namespace

extern "C" {

__declspec(dllexport) DoubleState* WINAPI PathlynDoubleState() {
    g_state.resultMarker = g_resultMarker;
    return &g_state;
}

#if PATHLYN_DOUBLE_LACKS != 1
__declspec(dllexport) LPSTR WINAPI PathFindExtensionA(LPCSTR path) {
    Record(kDoubleFindExtension, path);
    return g_resultMarker;
}
#endif

#if PATHLYN_DOUBLE_LACKS != 2
__declspec(dllexport) LPSTR WINAPI PathFindFileNameA(LPCSTR path) {
    Record(kDoubleFindFileName, path);
    return g_resultMarker;
}
#endif

#if PATHLYN_DOUBLE_LACKS != 3
__declspec(dllexport) BOOL WINAPI PathIsUNCA(LPCSTR path) {
    Record(kDoubleIsUnc, path);
    return kDoubleBoolResult;
}
#endif

#if PATHLYN_DOUBLE_LACKS != 4
__declspec(dllexport) void WINAPI PathRemoveExtensionA(LPSTR path) {
    Record(kDoubleRemoveExtension, path);
}
#endif

#if PATHLYN_DOUBLE_LACKS != 5
__declspec(dllexport) BOOL WINAPI PathStripToRootA(LPSTR path) {
    Record(kDoubleStripToRoot, path);
    return kDoubleBoolResult;
}
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        CountEvent(kDoubleAttachesVariable);
    } else if (reason == DLL_PROCESS_DETACH) {
        CountEvent(kDoubleDetachesVariable);
    }
    return TRUE;
}
}
