// Ten thousand loads and unloads of the module in one process. Run as `soak_test system` with
// the system library present, or `soak_test double` with the system-library double installed:
// every load binds the library anew, every unload gives it back so that its load count returns
// to where it was, and the process's handle count and private memory do not grow.
#include <windows.h>

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstring>
#include <string>

#include "shlwapi_double.h"
#include "wine_test_support.h"

namespace {

constexpr int kWarmUpCycles = 100;
constexpr int kCycles = 10000;
constexpr int kHeldCycles = 1000;
// What the process may gain over the cycles without a leak: less than one byte a cycle.
constexpr SIZE_T kPrivateSlack = 8 * 1024;

bool g_double = false;

struct Footprint {
    DWORD handles = 0;            // handle values that name an open object
    SIZE_T privateUsage = 0;      // what the system counts as the process's private bytes
    SIZE_T committedPrivate = 0;  // committed private regions, summed by walking the space
};

// Wine's GetProcessHandleCount answers 0, so the open handles are counted one by one among the
// values a process's handle table gives out.
DWORD CountOpenHandles() {
    DWORD count = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

Footprint Measure() {
    Footprint footprint;
    footprint.handles = CountOpenHandles();
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        footprint.privateUsage = counters.PrivateUsage;
    }
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr;
         VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            footprint.committedPrivate += region.RegionSize;
        }
    }
    return footprint;
}

DoubleState* LoadedDoubleState() {
    HMODULE library = GetModuleHandleA("shlwapi.dll");
    auto state =
        library == nullptr ? nullptr : LookUp<DoubleStateFunction>(library, "PathlynDoubleState");
    return state == nullptr ? nullptr : state();
}

// One load and unload. The load must bind the library afresh, which the answer of PathIsUNCA
// shows (the fallback would give FALSE), and the unload must take the library out again.
void Cycle(int cycle) {
    ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr) << "cycle " << cycle;
    const long attaches = EnvironmentCount(kDoubleAttachesVariable);
    const BoundModule module = Bind(LoadLibraryA("pathlyn.dll"));
    ASSERT_TRUE(module.Complete()) << "cycle " << cycle;
    if (g_double) {
        DoubleState* state = LoadedDoubleState();
        ASSERT_NE(state, nullptr) << "cycle " << cycle;
        ASSERT_EQ(EnvironmentCount(kDoubleAttachesVariable), attaches + 1) << "cycle " << cycle;
        ASSERT_EQ(module.isUnc("\\\\server\\share"), kDoubleBoolResult) << "cycle " << cycle;
    } else {
        ASSERT_STRCASEEQ(LoadedModulePath("shlwapi.dll").c_str(), SystemLibraryPath().c_str());
        ASSERT_EQ(module.isUnc("\\\\server\\share"), TRUE) << "cycle " << cycle;
    }
    ASSERT_TRUE(FreeLibrary(module.handle));
    ASSERT_EQ(GetModuleHandleA("pathlyn.dll"), nullptr) << "cycle " << cycle;
    ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr) << "cycle " << cycle;
}

TEST(Soak, TenThousandCyclesBindAnewAndLeaveNothingBehind) {
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(Cycle(cycle));
    }
    const Footprint before = Measure();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(Cycle(kWarmUpCycles + cycle));
    }
    const Footprint after = Measure();

    std::printf(
        "soak (%s): %d cycles after %d to warm up; handles %lu -> %lu; private usage "
        "%lu -> %lu bytes; committed private regions %lu -> %lu bytes\n",
        g_double ? "double" : "system library", kCycles, kWarmUpCycles, before.handles,
        after.handles, static_cast<unsigned long>(before.privateUsage),
        static_cast<unsigned long>(after.privateUsage),
        static_cast<unsigned long>(before.committedPrivate),
        static_cast<unsigned long>(after.committedPrivate));
    EXPECT_NE(before.handles, 0UL);
    EXPECT_LE(after.handles, before.handles);
    // Wine reports no private usage (0), so the walk over the committed regions is the figure
    // that counts there; where the system reports it, it must not grow either.
    EXPECT_LE(after.privateUsage, before.privateUsage + kPrivateSlack);
    EXPECT_LE(after.committedPrivate, before.committedPrivate + kPrivateSlack);
    if (g_double) {
        EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), kWarmUpCycles + kCycles);
        EXPECT_EQ(EnvironmentCount(kDoubleDetachesVariable), kWarmUpCycles + kCycles);
    }
}

TEST(Soak, AHeldReferenceIsTheOnlyOneLeftAfterTheCycles) {
    // With a reference of the test's own held through the cycles the library stays loaded, and
    // dropping that one reference must unload it: the cycles left no reference behind.
    HMODULE held = LoadLibraryA(SystemLibraryPath().c_str());
    ASSERT_NE(held, nullptr);
    for (int cycle = 0; cycle < kHeldCycles; ++cycle) {
        const BoundModule module = Bind(LoadLibraryA("pathlyn.dll"));
        ASSERT_TRUE(module.Complete()) << "cycle " << cycle;
        ASSERT_NE(module.isUnc("\\\\server\\share"), FALSE) << "cycle " << cycle;
        ASSERT_TRUE(FreeLibrary(module.handle));
        ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), held) << "cycle " << cycle;
    }
    ASSERT_TRUE(FreeLibrary(held));
    EXPECT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2 || (std::strcmp(argv[1], "system") != 0 && std::strcmp(argv[1], "double") != 0)) {
        std::fprintf(stderr, "usage: soak_test system|double\n");
        return 2;
    }
    g_double = std::strcmp(argv[1], "double") == 0;
    // A host that loads plug-ins has USER32 loaded long before; so does this one, so that each
    // cycle loads and unloads the module and the path library, not the windowing system.
    LoadLibraryA("user32.dll");
    return RUN_ALL_TESTS();
}
