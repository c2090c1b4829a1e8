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
    // Whatever was bound, no answer is the planted library's sentinel: its pointers point at
    // a marker of its own, its BOOLs are 0x2A.
    std::string path = "\\\\server\\share\\dir\\f.txt";
    const char* start = path.c_str();
    const char* end = start + path.size();
    const char* found = module.findExtension(start);
    EXPECT_TRUE(found >= start && found <= end);
    found = module.findFileName(start);
    EXPECT_TRUE(found >= start && found <= end);
    EXPECT_NE(module.isUnc(start), kDoubleBoolResult);
    EXPECT_NE(module.stripToRoot(path.data()), kDoubleBoolResult);
    module.removeExtension(path.data());
    FreeLibrary(module.handle);
    EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), 0);
}

// Set for the runs in which a load by the bare name does reach the planted copy, so that those
// runs show the module would have been caught had it loaded by name.
bool g_bareNameReachesPlanted = false;

TEST(Planted, ABareNameLoadWouldHaveReachedIt) {
    // The control, run last, as it may load the planted copy into this process. Under Wine the
    // copy beside the program is what a bare name finds once the overrides allow a native
    // library; the one in the current directory comes after the system directory and is never
    // found, so those runs show only that the module does not reach it.
    if (!g_bareNameReachesPlanted) {
        GTEST_SKIP() << "a bare-name load does not reach the planted copy in this set-up";
    }
    HMODULE bare = LoadLibraryA("shlwapi.dll");
    ASSERT_NE(bare, nullptr);
    EXPECT_NE(GetProcAddress(bare, "PathlynDoubleState"), nullptr);
    EXPECT_EQ(EnvironmentCount(kDoubleAttachesVariable), 1);
    FreeLibrary(bare);
}

}  // namespace

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    g_bareNameReachesPlanted = argc == 2 && std::string(argv[1]) == "bare-name-reaches-planted";
    return RunTestProgram();
}
