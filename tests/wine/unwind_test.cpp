// x64: a fault inside a fallback, under a handler of its caller's, as a structured handler
// meets it. From the faulting context the handler walks the stack frame by frame through the
// function table, as the system's dispatch does, and must reach the caller with the registers
// the caller keeps as the caller had them; the caller then goes on as after a return. Code
// without a table entry is taken for a leaf whose return address is on top of the stack, so a
// fallback with a frame and no entry sends the walk astray.
//
//   unwind_test [MODULE]   the module to load, pathlyn.dll beside the program by default
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wine_test_support.h"

namespace {

// What the caller's call gives when the walk brought it back: no path function answers so.
constexpr ULONG_PTR kUnwound = 0xD0E5BAC4;
constexpr int kMostFrames = 16;

std::string g_modulePath = "pathlyn.dll";
HMODULE g_module;

struct Walk {
    bool armed = false;
    // The fault came from the module's code, or from a platform function that it called
    // (PathStripToRootA's fallback measures the path with lstrlenA).
    bool throughModule = false;
};
Walk g_walk;

// `address` as module+offset, or as a bare address outside every module.
void AppendPlace(std::string& trail, DWORD64 address) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(address), &module)) {
        GetModuleFileNameA(module, name, MAX_PATH);
        const char* base = std::strrchr(name, '\\');
        char offset[2 * sizeof(ULONG_PTR) + 1];
        FormatAddress(address - reinterpret_cast<DWORD64>(module), offset);
        trail += std::string(base != nullptr ? base + 1 : name) + "+" + offset + " ";
        return;
    }
    char text[2 * sizeof(ULONG_PTR) + 1];
    FormatAddress(address, text);
    trail += std::string(text) + " ";
}

LONG CALLBACK UnwindToTheCaller(EXCEPTION_POINTERS* exception) {
    if (!g_walk.armed || exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_walk.armed = false;
    const auto* thread = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    const auto stackLow = reinterpret_cast<DWORD64>(thread->StackLimit);
    const auto stackHigh = reinterpret_cast<DWORD64>(thread->StackBase);
    CONTEXT context = *exception->ContextRecord;
    std::string trail;
    for (int frame = 0; frame < kMostFrames; ++frame) {
        if (context.Rip == reinterpret_cast<DWORD64>(CallMeasuringStackReturn)) {
            context.Rax = kUnwound;
            *exception->ContextRecord = context;
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        AppendPlace(trail, context.Rip);
        // A return address lies in a module's code; anything else ends the walk, as it would
        // end the system's.
        HMODULE module = nullptr;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(context.Rip), &module)) {
            break;
        }
        g_walk.throughModule = g_walk.throughModule || module == g_module;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function != nullptr) {
            PVOID handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                             &handlerData, &establisher, nullptr);
        } else {
            if (context.Rsp < stackLow || context.Rsp + sizeof(DWORD64) > stackHigh) {
                break;
            }
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += sizeof(DWORD64);
        }
    }
    // Nothing to go on with: the fault stays unhandled, and the program ends on it.
    const std::string line =
        "unwind: the walk from the fault did not reach the caller; it went " + trail + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(Unwind, AFaultInAFallbackUnwindsToItsCallerWithTheRegistersItKeeps) {
    ASSERT_EQ(LoadedModulePath("shlwapi.dll"), "") << "the fallbacks must answer";
    g_module = LoadLibraryA(g_modulePath.c_str());
    ASSERT_NE(g_module, nullptr) << g_modulePath;
    const PathFunctions functions = FindPathFunctions(
        [](const char* name) { return GetProcAddress(g_module, name); });
    ASSERT_TRUE(functions.Complete());
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    void* noAccess = VirtualAlloc(nullptr, system.dwPageSize, MEM_RESERVE | MEM_COMMIT,
                                  PAGE_NOACCESS);
    ASSERT_NE(noAccess, nullptr);
    PVOID handler = AddVectoredExceptionHandler(1, UnwindToTheCaller);
    ASSERT_NE(handler, nullptr);
    // PathIsUNCA's fallback never reads the path.
    const struct {
        const char* name;
        const void* function;
    } calls[] = {
        {"PathFindExtensionA", reinterpret_cast<const void*>(functions.pfnPathFindExtensionA)},
        {"PathFindFileNameA", reinterpret_cast<const void*>(functions.pfnPathFindFileNameA)},
        {"PathRemoveExtensionA", reinterpret_cast<const void*>(functions.pfnPathRemoveExtensionA)},
        {"PathStripToRootA", reinterpret_cast<const void*>(functions.pfnPathStripToRootA)},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        StackCallRecord record = PreparedStackCall();
        g_walk = Walk{};
        g_walk.armed = true;
        CallMeasuringStack(call.function, noAccess, &record);
        EXPECT_EQ(record.result, kUnwound) << "no fault came back through the walk";
        EXPECT_TRUE(g_walk.throughModule) << "the walk met no frame of the module";
        EXPECT_EQ(StackCallFindings(record), "");
    }
    g_walk.armed = false;
    RemoveVectoredExceptionHandler(handler);
    VirtualFree(noAccess, 0, MEM_RELEASE);
    FreeLibrary(g_module);
}

}  // namespace

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    if (argc > 1) {
        g_modulePath = argv[1];
    }
    return RunTestProgram();
}
