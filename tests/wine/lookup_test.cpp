// How clients find the module's exports: by the name the header gives for this machine, or by
// ordinal, never by another spelling of the name.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
