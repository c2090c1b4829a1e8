// Ten thousand loads and unloads of the module in one process. Run as `soak_test system` with
// the system library present, or `soak_test double` with the system-library double installed:
// every load binds the library anew, every unload gives it back so that its load count returns
// to where it was, and the process's handle count and private memory do not grow. Run as
// `soak_test trivial`, the same cycles load and unload a DLL that does nothing, in place of the
// module: the platform's own growth, for comparison.
//
// A leak grows the footprint in every stretch of cycles. The platform's heap may grow in a step
// once, when some count of its own allocations is first passed (Wine 10 does, by 64 KiB, with
// the DLL that does nothing as well), so the cycles are measured in two halves and the smaller
// growth is the one that must stay within the slack.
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
// What the process may gain over half the cycles without a leak: less than one byte a cycle.
constexpr SIZE_T kPrivateSlack = 4 * 1024;

enum class Mode { kSystem, kDouble, kTrivial };
Mode g_mode = Mode::kSystem;

const char* ModeName() {
    switch (g_mode) {
    case Mode::kSystem:
        return "system library";
    case Mode::kDouble:
        return "double";
    case Mode::kTrivial:
        return "trivial DLL";
    }
    return "";
}

struct Footprint {
    DWORD handles = 0;            // handle values that name an open object
    SIZE_T privateUsage = 0;      // what the system counts as the process's private bytes
    SIZE_T committedPrivate = 0;  // committed private regions, summed by walking the space
    SIZE_T heapInUse = 0;         // bytes of busy blocks in the process's heaps
};

// What grew from one footprint to the next; nothing for what shrank.
SIZE_T Growth(SIZE_T before, SIZE_T after) {
    return after > before ? after - before : 0;
}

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
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD index = 0; index < count && index < 64; ++index) {
        PROCESS_HEAP_ENTRY entry{};
        HeapLock(heaps[index]);
        while (HeapWalk(heaps[index], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                footprint.heapInUse += entry.cbData;
            }
        }
        HeapUnlock(heaps[index]);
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
    if (g_mode == Mode::kTrivial) {
        HMODULE trivial = LoadLibraryA("bench_trivial.dll");
        ASSERT_NE(trivial, nullptr) << "cycle " << cycle;
        ASSERT_TRUE(FreeLibrary(trivial));
        ASSERT_EQ(GetModuleHandleA("bench_trivial.dll"), nullptr) << "cycle " << cycle;
        return;
    }
    const long attaches = EnvironmentCount(kDoubleAttachesVariable);
    const BoundModule module = Bind(LoadLibraryA("pathlyn.dll"));
    ASSERT_TRUE(module.Complete()) << "cycle " << cycle;
    if (g_mode == Mode::kDouble) {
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
    Footprint footprints[3] = {Measure()};
    for (int half = 1; half <= 2; ++half) {
        for (int cycle = 0; cycle < kCycles / 2; ++cycle) {
            ASSERT_NO_FATAL_FAILURE(Cycle(kWarmUpCycles + (half - 1) * kCycles / 2 + cycle));
        }
        footprints[half] = Measure();
    }
    const Footprint& before = footprints[0];
    const Footprint& after = footprints[2];

    // The smaller of the two halves' growth: a leak shows in both.
    auto leaked = [&footprints](SIZE_T Footprint::*figure) {
        const SIZE_T first = Growth(footprints[0].*figure, footprints[1].*figure);
        const SIZE_T second = Growth(footprints[1].*figure, footprints[2].*figure);
        return first < second ? first : second;
    };
    std::printf(
        "soak (%s): %d cycles after %d to warm up; handles %lu -> %lu; private usage "
        "%lu -> %lu bytes; committed private regions %lu -> %lu -> %lu bytes; heap in use "
        "%lu -> %lu -> %lu bytes\n",
        ModeName(), kCycles, kWarmUpCycles, before.handles, after.handles,
        static_cast<unsigned long>(before.privateUsage),
        static_cast<unsigned long>(after.privateUsage),
        static_cast<unsigned long>(before.committedPrivate),
        static_cast<unsigned long>(footprints[1].committedPrivate),
        static_cast<unsigned long>(after.committedPrivate),
        static_cast<unsigned long>(before.heapInUse),
        static_cast<unsigned long>(footprints[1].heapInUse),
        static_cast<unsigned long>(after.heapInUse));
    EXPECT_NE(before.handles, 0UL);
    EXPECT_LE(after.handles, before.handles);
    // Wine reports no private usage (0), so the walks over the committed regions and the heaps
    // are the figures that count there; where the system reports it, it must not grow either.
    EXPECT_LE(leaked(&Footprint::privateUsage), kPrivateSlack);
    EXPECT_LE(leaked(&Footprint::committedPrivate), kPrivateSlack);
    EXPECT_LE(leaked(&Footprint::heapInUse), kPrivateSlack);
    if (g_mode == Mode::kDouble) {
        EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), kWarmUpCycles + kCycles);
        EXPECT_EQ(EnvironmentCount(kDoubleDetachesVariable), kWarmUpCycles + kCycles);
    }
}

TEST(Soak, AHeldReferenceIsTheOnlyOneLeftAfterTheCycles) {
    if (g_mode == Mode::kTrivial) {
        GTEST_SKIP() << "the DLL that does nothing holds no library";
    }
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
    InitTestProgram(&argc, argv);
    const char* const modes[] = {"system", "double", "trivial"};
    int mode = 0;
    while (argc == 2 && mode < 3 && std::strcmp(argv[1], modes[mode]) != 0) {
        ++mode;
    }
    if (argc != 2 || mode == 3) {
        std::fprintf(stderr, "usage: soak_test system|double|trivial\n");
        return 2;
    }
    g_mode = static_cast<Mode>(mode);
    // A host that loads plug-ins has USER32 loaded long before; so does this one, so that each
    // cycle loads and unloads the module and the path library, not the windowing system.
    LoadLibraryA("user32.dll");
    return RunTestProgram();
}
