// The real module over a double of the system library (installed in the system directory and
// loaded through a native override). Run as `double_test LACKS`, where LACKS (0 to 5) names the
// function the double lacks: that function alone takes its fallback, the others reach the
// double with the caller's very pointer, and every load and unload binds and releases it anew.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shlwapi_double.h"
#include "wine_test_support.h"

namespace {

int g_lacks = -1;

DoubleState* LoadedDoubleState() {
    HMODULE library = GetModuleHandleA("shlwapi.dll");
    if (library == nullptr) {
        return nullptr;
    }
    auto state = LookUp<DoubleStateFunction>(library, "PathlynDoubleState");
    return state == nullptr ? nullptr : state();
}

class DoubleBinding : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(g_lacks, 0);
        ASSERT_LE(g_lacks, 5);
        ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr);
        module_ = Bind(LoadLibraryA("pathlyn.dll"));
        ASSERT_TRUE(module_.Complete());
        state_ = LoadedDoubleState();
        ASSERT_NE(state_, nullptr) << "the double, not the builtin library, must be bound";
    }
    void TearDown() override {
        if (module_.handle != nullptr) {
            FreeLibrary(module_.handle);
        }
    }
    bool Forwarded(DoubleFunction function) const { return g_lacks != function + 1; }

    BoundModule module_;
    DoubleState* state_ = nullptr;
};

TEST_F(DoubleBinding, OnlyTheMissingFunctionFallsBack) {
    const std::string fixed = "\\\\server\\share\\dir\\f.txt";

    std::string path = fixed;
    char* found = module_.findExtension(path.c_str());
    if (Forwarded(kDoubleFindExtension)) {
        EXPECT_EQ(found, state_->resultMarker);
        EXPECT_EQ(state_->lastArgument, path.c_str());
    } else {
        EXPECT_EQ(found, path.c_str() + 20);
    }

    found = module_.findFileName(path.c_str());
    if (Forwarded(kDoubleFindFileName)) {
        EXPECT_EQ(found, state_->resultMarker);
        EXPECT_EQ(state_->lastArgument, path.c_str());
    } else {
        EXPECT_EQ(found, path.c_str() + 19);
    }

    const BOOL unc = module_.isUnc(path.c_str());
    if (Forwarded(kDoubleIsUnc)) {
        EXPECT_EQ(unc, kDoubleBoolResult);
        EXPECT_EQ(state_->lastArgument, path.c_str());
    } else {
        EXPECT_EQ(unc, FALSE);
    }

    module_.removeExtension(path.data());
    if (Forwarded(kDoubleRemoveExtension)) {
        EXPECT_EQ(path, fixed);  // the double edits nothing
        EXPECT_EQ(state_->lastArgument, path.c_str());
    } else {
        EXPECT_STREQ(path.c_str(), "\\\\server\\share\\dir\\f");
    }

    path = fixed;
    const BOOL stripped = module_.stripToRoot(path.data());
    if (Forwarded(kDoubleStripToRoot)) {
        EXPECT_EQ(stripped, kDoubleBoolResult);
        EXPECT_EQ(path, fixed);
        EXPECT_EQ(state_->lastArgument, path.c_str());
    } else {
        EXPECT_EQ(stripped, TRUE);
        EXPECT_STREQ(path.c_str(), "\\\\server\\share\\");
    }

    for (int function = 0; function < kDoubleFunctionCount; ++function) {
        EXPECT_EQ(state_->calls[function], Forwarded(static_cast<DoubleFunction>(function)) ? 1 : 0)
            << "function " << function;
    }
}

TEST_F(DoubleBinding, NullReachesTheDoubleUnchanged) {
    // Each function the double has gets the null as its argument and its own answer comes
    // back; the one it lacks gives the documented fallback answer without reading anything.
    const char* const notYet = "not yet called";
    auto reaches = [&](DoubleFunction function, auto call, auto forwardedAnswer,
                       auto fallbackAnswer) {
        state_->lastArgument = notYet;
        const int callsBefore = state_->calls[function];
        const auto answer = call();
        if (Forwarded(function)) {
            EXPECT_EQ(answer, forwardedAnswer) << "function " << function;
            EXPECT_EQ(state_->lastArgument, nullptr) << "function " << function;
            EXPECT_EQ(state_->calls[function], callsBefore + 1) << "function " << function;
        } else {
            EXPECT_EQ(answer, fallbackAnswer) << "function " << function;
            EXPECT_EQ(state_->lastArgument, notYet) << "function " << function;
        }
    };
    char* const noPointer = nullptr;
    reaches(
        kDoubleFindExtension, [&] { return module_.findExtension(nullptr); }, state_->resultMarker,
        noPointer);
    reaches(
        kDoubleFindFileName, [&] { return module_.findFileName(nullptr); }, state_->resultMarker,
        noPointer);
    reaches(
        kDoubleIsUnc, [&] { return module_.isUnc(nullptr); }, kDoubleBoolResult, FALSE);
    reaches(
        kDoubleRemoveExtension,
        [&] {
            module_.removeExtension(nullptr);
            return 0;
        },
        0, 0);
    reaches(
        kDoubleStripToRoot, [&] { return module_.stripToRoot(nullptr); }, kDoubleBoolResult, FALSE);
}

// Loads and unloads the module `cycles` times; each load must bind the double anew and each
// unload release it once.
void CycleTheModule(int cycles, bool doublePinned) {
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const long attaches = EnvironmentCount(kDoubleAttachesVariable);
        const long detaches = EnvironmentCount(kDoubleDetachesVariable);

        const BoundModule module = Bind(LoadLibraryA("pathlyn.dll"));
        ASSERT_TRUE(module.Complete()) << "cycle " << cycle;
        DoubleState* state = LoadedDoubleState();
        ASSERT_NE(state, nullptr) << "cycle " << cycle;
        const int callsBefore = state->calls[kDoubleFindExtension];
        module.findExtension("a.b");
        EXPECT_EQ(state->calls[kDoubleFindExtension],
                  callsBefore + (g_lacks == kDoubleFindExtension + 1 ? 0 : 1));
        ASSERT_TRUE(FreeLibrary(module.handle));

        // A pinned double stays loaded with only our own reference; an unpinned one is attached
        // and detached by each cycle.
        EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), attaches + (doublePinned ? 0 : 1));
        EXPECT_EQ(EnvironmentCount(kDoubleDetachesVariable), detaches + (doublePinned ? 0 : 1));
        EXPECT_EQ(GetModuleHandleA("shlwapi.dll") != nullptr, doublePinned) << "cycle " << cycle;
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(DoubleLifecycle, EachCycleBindsAndReleasesTheLibraryOnce) {
    ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr);
    CycleTheModule(300, false);
}

TEST(DoubleLifecycle, LoadCountReturnsToWhereItWas) {
    // With a reference of our own held through the cycles, freeing that one reference must
    // unload the double: the cycles left no reference behind.
    HMODULE pinned = LoadLibraryA(SystemLibraryPath().c_str());
    ASSERT_NE(pinned, nullptr);
    ASSERT_NE(LoadedDoubleState(), nullptr);
    CycleTheModule(300, true);
    const long detaches = EnvironmentCount(kDoubleDetachesVariable);
    ASSERT_TRUE(FreeLibrary(pinned));
    EXPECT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr);
    EXPECT_EQ(EnvironmentCount(kDoubleDetachesVariable), detaches + 1);
}

}  // namespace

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    if (argc == 2) {
        g_lacks = std::atoi(argv[1]);
    }
    return RunTestProgram();
}
