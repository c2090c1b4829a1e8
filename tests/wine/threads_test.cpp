// Many threads calling all five exports at once, some of them started before the module was
// loaded: every answer equals the one a single thread got for the same path. Runs on whichever
// branch the process's overrides give.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wine_test_support.h"

namespace {

constexpr int kEarlyThreads = 4;
constexpr int kLateThreads = 4;
constexpr int kThreads = kEarlyThreads + kLateThreads;
constexpr int kCallsPerThread = 150000;

struct Expected : PathAnswers {
    std::string path;
};

BoundModule g_module;
std::vector<Expected> g_expected;
HANDLE g_moduleReady;
std::atomic<long> g_calls{0};
std::atomic<long> g_mismatches{0};

Expected Answer(const std::string& path) {
    Expected answer;
    answer.path = path;
    answer.afterRemove = path;
    answer.afterStrip = path;
    answer.extension = OffsetOf(g_module.findExtension(path.c_str()), path.c_str());
    answer.fileName = OffsetOf(g_module.findFileName(path.c_str()), path.c_str());
    answer.unc = g_module.isUnc(path.c_str());
    g_module.removeExtension(answer.afterRemove.data());
    answer.stripped = g_module.stripToRoot(answer.afterStrip.data());
    return answer;
}

DWORD WINAPI Caller(LPVOID) {
    WaitForSingleObject(g_moduleReady, INFINITE);
    long calls = 0;
    long mismatches = 0;
    std::string edited;
    for (size_t row = 0; calls < kCallsPerThread; row = (row + 1) % g_expected.size()) {
        const Expected& expected = g_expected[row];
        // The two that only read share the one string with every other thread.
        const char* shared = expected.path.c_str();
        mismatches += OffsetOf(g_module.findExtension(shared), shared) != expected.extension;
        mismatches += OffsetOf(g_module.findFileName(shared), shared) != expected.fileName;
        mismatches += g_module.isUnc(shared) != expected.unc;
        edited = expected.path;
        g_module.removeExtension(edited.data());
        mismatches += edited != expected.afterRemove;
        edited = expected.path;
        mismatches += g_module.stripToRoot(edited.data()) != expected.stripped;
        mismatches += edited != expected.afterStrip;
        calls += 5;
    }
    g_calls += calls;
    g_mismatches += mismatches;
    return 0;
}

TEST(Threads, EveryAnswerEqualsTheSingleThreadedOne) {
    ASSERT_EQ(GetModuleHandleA("pathlyn.dll"), nullptr);
    g_moduleReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(g_moduleReady, nullptr);

    std::vector<HANDLE> threads;
    for (int index = 0; index < kEarlyThreads; ++index) {
        threads.push_back(CreateThread(nullptr, 0, Caller, nullptr, 0, nullptr));
    }
    // The early threads exist, and wait, before the module is attached.
    Sleep(50);

    g_module = Bind(LoadLibraryA("pathlyn.dll"));
    ASSERT_TRUE(g_module.Complete());
    // The run's overrides name the branch; the test must be on it.
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    const bool systemTakenAway = overrides != nullptr && std::strstr(overrides, "shlwapi=d");
    ASSERT_EQ(GetModuleHandleA("shlwapi.dll") == nullptr, systemTakenAway);
    for (const std::string& path : TablePaths()) {
        g_expected.push_back(Answer(path));
    }
    for (int index = 0; index < kLateThreads; ++index) {
        threads.push_back(CreateThread(nullptr, 0, Caller, nullptr, 0, nullptr));
    }
    for (HANDLE thread : threads) {
        ASSERT_NE(thread, nullptr);
    }
    SetEvent(g_moduleReady);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }

    EXPECT_EQ(g_mismatches.load(), 0);
    EXPECT_GE(g_calls.load(), 1000000L);
    std::printf("threads: %d, calls: %ld, mismatches: %ld, branch: %s\n", kThreads, g_calls.load(),
                g_mismatches.load(),
                GetModuleHandleA("shlwapi.dll") != nullptr ? "system library" : "fallbacks");
    FreeLibrary(g_module.handle);
}

}  // namespace
