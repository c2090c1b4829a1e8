// The detach of the module: at the end of a process that still has it loaded the module gives
// the system library back, and a second detach, or a detach whose attach never ran, releases
// nothing. The module's own FreeLibrary import is pointed at a recorder, so what is seen is the
// module's very call.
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

// Loads the module and points its FreeLibrary import at the recorder.
HMODULE LoadRecordedModule() {
    HMODULE module = LoadLibraryA("pathlyn.dll");
    if (module == nullptr) {
        return nullptr;
    }
    g_systemLibrary = GetModuleHandleA("shlwapi.dll");
    g_realFreeLibrary = FreeLibrary;
    g_releases = 0;
    g_otherFrees = 0;
    if (!ReplaceImport(module, "KERNEL32.dll", "FreeLibrary",
                       reinterpret_cast<void*>(RecordingFreeLibrary))) {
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

TEST(ProcessEnd, TheSystemLibraryIsReleasedWhenTheProcessEndsWithTheModuleLoaded) {
    EXPECT_EQ(RunChildAndReadLog("child-keep"),
              "exit 0\n"
              "process ending\n"
              "module released the system library\n");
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
