// How clients find the module's exports: by the name the header gives for this machine, or by
// ordinal, never by another spelling of the name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "wine_test_support.h"

namespace {

TEST(Lookup, ExportNameAndOrdinalFindTheSameEntryAndOtherSpellingsNothing) {
    HMODULE module = LoadLibraryA("pathlyn.dll");
    ASSERT_NE(module, nullptr);
    for (int function = 0; function < kPathFunctionCount; ++function) {
        const PathFunctionName& names = kPathFunctionNames[function];
        SCOPED_TRACE(names.exported);
        FARPROC byName = GetProcAddress(module, names.exported);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(function + 1)), byName);
        // The spellings a client might try: each machine's name and the decorated one without
        // its underscore. Only this machine's export name finds anything.
        const std::string plain = names.plain;
        for (const std::string& spelling : {plain, "_" + plain + "@4", plain + "@4"}) {
            if (spelling != names.exported) {
                EXPECT_EQ(GetProcAddress(module, spelling.c_str()), nullptr) << spelling;
            }
        }
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(6)), nullptr);
    FreeLibrary(module);
}

// The run names its prefix's architecture in PATHLYN_WINEARCH (win32 when unset), and this
// process must be where it says: a 64-bit program in a win64 prefix, a 32-bit one under WoW64
// exactly when its prefix is win64.
TEST(Prefix, IsOfTheArchitectureTheRunNames) {
    char named[16] = "win32";
    GetEnvironmentVariableA("PATHLYN_WINEARCH", named, sizeof named);
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    const bool win64 = sizeof(void*) == 8 || wow64 != FALSE;
    EXPECT_STREQ(named, win64 ? "win64" : "win32") << "this process runs "
                                                   << (wow64 ? "under WoW64" : "natively");
    std::printf("prefix: %s, a %zu-bit program%s\n", named, 8 * sizeof(void*),
                wow64 ? " under WoW64" : "");
}

}  // namespace
