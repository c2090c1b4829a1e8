// The detach of the module: an unload gives the system library back, the end of a process that
// still has the module loaded gives nothing back, and a second detach, or a detach whose attach
// never ran, releases nothing; threads that come and go while it is loaded load nothing more.
// The module's own FreeLibrary and LoadLibraryA imports are pointed at recorders, so what is
// seen is the module's very calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "module_image.h"
#include "wine_test_support.h"

namespace {

// What the recorder forwards to and compares with.
using FreeLibraryFunction = BOOL(WINAPI*)(HMODULE);
FreeLibraryFunction g_realFreeLibrary;
HMODULE g_systemLibrary;
int g_releases;
int g_otherFrees;
int g_loads;
HANDLE g_log = INVALID_HANDLE_VALUE;

void Log(const char* line) {
    if (g_log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(g_log, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    }
}

BOOL WINAPI RecordingFreeLibrary(HMODULE module) {
    if (module == g_systemLibrary) {
        ++g_releases;
        Log("module released the system library\n");
    } else {
        ++g_otherFrees;
        Log("module freed something else\n");
    }
    return g_realFreeLibrary(module);
}

HMODULE WINAPI RecordingLoadLibraryA(LPCSTR name) {
    ++g_loads;
    Log("module loaded a library\n");
    return LoadLibraryA(name);
}

// Loads the module and points its FreeLibrary and LoadLibraryA imports at the recorders, so
// every load after the attach's own is counted.
HMODULE LoadRecordedModule() {
    HMODULE module = LoadLibraryA("pathlyn.dll");
    if (module == nullptr) {
        return nullptr;
    }
    g_systemLibrary = GetModuleHandleA("shlwapi.dll");
    g_realFreeLibrary = FreeLibrary;
    g_releases = 0;
    g_otherFrees = 0;
    g_loads = 0;
    if (!ReplaceImport(module, "KERNEL32.dll", "FreeLibrary",
                       reinterpret_cast<void*>(RecordingFreeLibrary)) ||
        !ReplaceImport(module, "KERNEL32.dll", "LoadLibraryA",
                       reinterpret_cast<void*>(RecordingLoadLibraryA))) {
        return nullptr;
    }
    return module;
}

// The child: loads the module, notes that it is about to end, and ends with the module still
// loaded (or, with `unload`, after unloading it, to show the log sees a release at all).
int RunChild(const char* logPath, bool unload) {
    g_log = CreateFileA(logPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    HMODULE module = LoadRecordedModule();
    if (g_log == INVALID_HANDLE_VALUE || module == nullptr || g_systemLibrary == nullptr) {
        return 3;
    }
    if (unload) {
        FreeLibrary(module);
    }
    Log("process ending\n");
    return 0;  // returning from main ends the process through ExitProcess
}

std::string ProgramPath() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Runs this program as a child with `arguments` and gives back what its log holds.
std::string RunChildAndReadLog(const std::string& mode) {
    char directory[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, directory);
    char logPath[MAX_PATH] = "";
    GetTempFileNameA(directory, "ple", 0, logPath);
    std::string command = "\"" + ProgramPath() + "\" " + mode + " \"" + logPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return "could not start the child";
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream stream(logPath, std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    stream.close();
    DeleteFileA(logPath);
    return "exit " + std::to_string(exitCode) + "\n" + log;
}

// The process takes the library with it; a release then could call into modules already gone.
TEST(ProcessEnd, NothingIsReleasedWhenTheProcessEndsWithTheModuleLoaded) {
    EXPECT_EQ(RunChildAndReadLog("child-keep"),
              "exit 0\n"
              "process ending\n");
}

TEST(ProcessEnd, AnUnloadReleasesItBeforeTheProcessEnds) {
    EXPECT_EQ(RunChildAndReadLog("child-unload"),
              "exit 0\n"
              "module released the system library\n"
              "process ending\n");
}

TEST(Detach, ASecondProcessDetachReleasesNothing) {
    HMODULE module = LoadRecordedModule();
    ASSERT_NE(module, nullptr);
    ASSERT_NE(g_systemLibrary, nullptr);
    const DllEntryPoint entry = EntryPointOf(module);

    EXPECT_TRUE(entry(module, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_releases, 1);
    EXPECT_TRUE(entry(module, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(g_releases, 1);
    // The loader's own detach, the third, finds nothing left to run either.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(g_otherFrees, 0);
    EXPECT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr);
}

DWORD WINAPI DoNothing(LPVOID) {
    return 0;
}

// Each thread's start and end reaches the entry point; neither may bind again, or every thread
// would leave one more load of the library behind the unload.
TEST(Detach, ThreadsStartedWhileLoadedLeaveOneLoadToRelease) {
    HMODULE module = LoadRecordedModule();
    ASSERT_NE(module, nullptr);
    ASSERT_NE(g_systemLibrary, nullptr);
    for (int round = 0; round < 4; ++round) {
        HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    EXPECT_EQ(g_loads, 0);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr) << "a load was left behind";
}

TEST(Detach, ADetachWithoutACompletedAttachRunsNothing) {
    // A copy under another name, mapped without its imports resolved and without its attach:
    // a call through any import slot would jump to an unresolved entry and fault.
    char directory[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, directory);
    const std::string copy = std::string(directory) + "pathlyn-unattached.dll";
    char original[MAX_PATH] = "";
    GetFullPathNameA("pathlyn.dll", MAX_PATH, original, nullptr);
    ASSERT_TRUE(CopyFileA(original, copy.c_str(), FALSE));
    HMODULE module = LoadLibraryExA(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr) << "the attach must not have run";

    g_systemLibrary = nullptr;
    g_realFreeLibrary = FreeLibrary;
    g_releases = 0;
    g_otherFrees = 0;
    ASSERT_TRUE(ReplaceImport(module, "KERNEL32.dll", "FreeLibrary",
                              reinterpret_cast<void*>(RecordingFreeLibrary)));
    const DllEntryPoint entry = EntryPointOf(module);
    EXPECT_TRUE(entry(module, DLL_PROCESS_DETACH, nullptr));
    EXPECT_TRUE(entry(module, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)));
    EXPECT_EQ(g_releases + g_otherFrees, 0);

    FreeLibrary(module);
    DeleteFileA(copy.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "child-keep") == 0) {
        return RunChild(argv[2], false);
    }
    if (argc == 3 && std::strcmp(argv[1], "child-unload") == 0) {
        return RunChild(argv[2], true);
    }
    InitTestProgram(&argc, argv);
    return RunTestProgram();
}
