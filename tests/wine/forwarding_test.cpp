// The real module with the system library present: every call reaches the system's function,
// and its result and edits come back unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pathlyn.h"
#include "wine_test_support.h"

namespace {

using pathlyn_cases::Printable;

// Every path of the behaviour tables, plus a few that only the system library tells apart.
std::vector<std::string> AllPaths() {
    // Paths are copied out, so the list stays valid whatever becomes of the tables. One that
    // stands in several tables is kept each time and merely runs again.
    std::vector<std::string> paths;
    for (const auto& row : pathlyn_cases::FindExtensionCases())
        paths.push_back(row.path);
    for (const auto& row : pathlyn_cases::FindFileNameCases())
        paths.push_back(row.path);
    for (const auto& row : pathlyn_cases::RemoveExtensionCases())
        paths.push_back(row.path);
    for (const auto& row : pathlyn_cases::StripToRootCases())
        paths.push_back(row.path);
    // A share with nothing below it, a space after the extension, a backslash after it, and spaces
    // on both sides of the last full stop.
    for (const char* extra :
         {"\\\\server\\share", "C:\\dir\\file.txt ", "a.txt\\", "C:\\a b\\c.d e"}) {
        paths.emplace_back(extra);
    }
    return paths;
}

class Forwarding : public testing::Test {
protected:
    void SetUp() override {
        // GetModuleHandleA finds only a library that is already loaded and takes no reference, so
        // nothing has to be freed afterwards.
        system_ = Bind(GetModuleHandleA("shlwapi.dll"), true);
        // A fatal failure here keeps the test body from running, so no test calls through an
        // unbound pointer.
        ASSERT_TRUE(system_.Complete()) << "the module must have loaded the system library";
    }
    BoundModule system_;
};

TEST_F(Forwarding, BindsTheSystemDirectorysLibrary) {
    // Windows file names ignore case, so the spelling of the two paths may differ in it.
    EXPECT_STRCASEEQ(LoadedModulePath("shlwapi.dll").c_str(), SystemLibraryPath().c_str());
}

TEST_F(Forwarding, ResultsAreTheSystemFunctions) {
    // Each path goes to all five functions, whichever table it came from.
    for (const std::string& row : AllPaths()) {
        SCOPED_TRACE(Printable(row));
        EXPECT_EQ(OffsetOf(StackChecked(PathFindExtensionA, row.c_str()), row.c_str()),
                  OffsetOf(system_.findExtension(row.c_str()), row.c_str()));
        EXPECT_EQ(OffsetOf(StackChecked(PathFindFileNameA, row.c_str()), row.c_str()),
                  OffsetOf(system_.findFileName(row.c_str()), row.c_str()));
        EXPECT_EQ(StackChecked(PathIsUNCA, row.c_str()), system_.isUnc(row.c_str()));

        // Both functions edit in place, so each side needs its own copy; on a shared one the
        // second call would see the path already cut.
        std::string ours = row, theirs = row;
        StackChecked(PathRemoveExtensionA, ours.data());
        system_.removeExtension(theirs.data());
        EXPECT_EQ(Printable(ours), Printable(theirs));

        // The removal may have shortened both copies, so they start again from the row.
        ours = row;
        theirs = row;
        EXPECT_EQ(StackChecked(PathStripToRootA, ours.data()), system_.stripToRoot(theirs.data()));
        EXPECT_EQ(Printable(ours), Printable(theirs));
    }
}

TEST_F(Forwarding, AnswersThatOnlyTheSystemGives) {
    // Where the fallbacks would answer otherwise, the system's answer shows the call went there.
    EXPECT_NE(StackChecked(PathIsUNCA, "\\\\server\\share"), FALSE);
    char drive[] = "C:\\dir\\file.txt";
    // The temporary lives until the comparison ends; its edited text is dropped and only the
    // result counts.
    EXPECT_EQ(StackChecked(PathStripToRootA, drive), system_.stripToRoot(std::string("C:\\dir").data()));
    // The kept backslash tells the two apart: the fallback leaves just the letter and colon of a
    // drive path.
    EXPECT_STREQ(drive, "C:\\");
}

TEST_F(Forwarding, NullReachesTheSystemFunction) {
    EXPECT_EQ(StackChecked(PathFindExtensionA, nullptr), system_.findExtension(nullptr));
    EXPECT_EQ(StackChecked(PathFindFileNameA, nullptr), system_.findFileName(nullptr));
    EXPECT_EQ(StackChecked(PathIsUNCA, nullptr), system_.isUnc(nullptr));
    // With no result to compare, this call only has to return.
    StackChecked(PathRemoveExtensionA, nullptr);
    EXPECT_EQ(StackChecked(PathStripToRootA, nullptr), system_.stripToRoot(nullptr));
}

}  // namespace
