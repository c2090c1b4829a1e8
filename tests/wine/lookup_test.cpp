// How clients find the module's exports: by decorated name or ordinal, never by plain name.
#include <windows.h>

#include <gtest/gtest.h>

#include "wine_test_support.h"

namespace {

// In a decorated name, the leading underscore and "@4" mark a 32-bit __stdcall function taking
// four bytes of arguments.
struct Export {
    const char* decorated;
    const char* plain;
    WORD ordinal;
};

// The ordinals run from 1 to 5 without a gap; a sixth export would also have to move the probe of
// 6 below.
constexpr Export kExports[] = {
    {"_PathFindExtensionA@4", "PathFindExtensionA", 1},
    {"_PathFindFileNameA@4", "PathFindFileNameA", 2},
    {"_PathIsUNCA@4", "PathIsUNCA", 3},
    {"_PathRemoveExtensionA@4", "PathRemoveExtensionA", 4},
    {"_PathStripToRootA@4", "PathStripToRootA", 5},
};

TEST(Lookup, DecoratedNameAndOrdinalFindTheSameEntryAndPlainNamesNothing) {
    HMODULE module = LoadLibraryA("pathlyn.dll");
    ASSERT_NE(module, nullptr);
    for (const Export& entry : kExports) {
        SCOPED_TRACE(entry.decorated);
        FARPROC byName = GetProcAddress(module, entry.decorated);
        // Without this check, two failed look-ups would compare equal on the next line and pass.
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(entry.ordinal)), byName);
        EXPECT_EQ(GetProcAddress(module, entry.plain), nullptr);
        // Other spellings a client might try.
        EXPECT_EQ(GetProcAddress(module, entry.decorated + 1), nullptr);
    }
    // Just outside the table at both ends: 0 lies below the first ordinal, 6 above the last.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(6)), nullptr);
    FreeLibrary(module);
}

}  // namespace
