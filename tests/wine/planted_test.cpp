// A "shlwapi.dll" planted in the program's directory or the current directory is never loaded
// by the module, whatever overrides would make it loadable. The planted copy is the double,
// which counts every attach in the environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "shlwapi_double.h"
#include "wine_test_support.h"

namespace {

std::string ProgramDirectory() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory = path;
    return directory.substr(0, directory.find_last_of('\\'));
}

TEST(Planted, TheSetUpHasAPlantedLibrary) {
    // Without this the test would prove nothing.
    const std::string beside = ProgramDirectory() + "\\shlwapi.dll";
    char current[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, current);
    const std::string inCurrent = std::string(current) + "\\shlwapi.dll";
    EXPECT_TRUE(GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES ||
                GetFileAttributesA(inCurrent.c_str()) != INVALID_FILE_ATTRIBUTES);
}

TEST(Planted, ThePlantedLibraryIsNeverLoaded) {
    const BoundModule module = Bind(LoadLibraryA("pathlyn.dll"));
    ASSERT_TRUE(module.Complete());
    EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), 0);
    HMODULE library = GetModuleHandleA("shlwapi.dll");
    if (library != nullptr) {
        EXPECT_EQ(GetProcAddress(library, "PathlynDoubleState"), nullptr);
        EXPECT_STRCASEEQ(LoadedModulePath("shlwapi.dll").c_str(), SystemLibraryPath().c_str());
    }
    // Whatever was bound, no answer is the planted library's.
    EXPECT_NE(module.isUnc("\\\\server\\share"), kDoubleBoolResult);
    FreeLibrary(module.handle);
    EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), 0);
}

}  // namespace
