// The real module with the system library taken away: every function answers by its fallback,
// in whatever ANSI code page the process has.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pathlyn.h"
#include "wine_test_support.h"

namespace {

using pathlyn_cases::EditCase;
using pathlyn_cases::PointerCase;
using pathlyn_cases::Printable;

class FindExtension : public testing::TestWithParam<PointerCase> {};
class FindFileName : public testing::TestWithParam<PointerCase> {};
class RemoveExtension : public testing::TestWithParam<EditCase> {};
class StripToRoot : public testing::TestWithParam<EditCase> {};

TEST(Fallbacks, SystemLibraryIsAbsent) {
    EXPECT_EQ(LoadedModulePath("shlwapi.dll"), "");
}

TEST_P(FindExtension, PointsAtTheExtension) {
    const PointerCase& row = GetParam();
    const std::string path = row.path;
    EXPECT_EQ(OffsetOf(PathFindExtensionA(path.c_str()), path.c_str()),
              row.Expected(AnsiCodePageIsDoubleByte()));
}

TEST_P(FindFileName, PointsAtTheFileName) {
    const PointerCase& row = GetParam();
    const std::string path = row.path;
    EXPECT_EQ(OffsetOf(PathFindFileNameA(path.c_str()), path.c_str()),
              row.Expected(AnsiCodePageIsDoubleByte()));
    EXPECT_EQ(path, row.path);
}

TEST_P(RemoveExtension, CutsAtTheLastFullStop) {
    const EditCase& row = GetParam();
    std::string buffer = row.path;
    PathRemoveExtensionA(buffer.data());
    EXPECT_EQ(Printable(buffer.c_str()), Printable(row.ExpectedAfter(AnsiCodePageIsDoubleByte())));
}

TEST_P(StripToRoot, CutsAfterTheRoot) {
    const EditCase& row = GetParam();
    std::string buffer = row.path;
    EXPECT_EQ(PathStripToRootA(buffer.data()), row.ExpectedResult(AnsiCodePageIsDoubleByte()));
    EXPECT_EQ(Printable(buffer.c_str()), Printable(row.ExpectedAfter(AnsiCodePageIsDoubleByte())));
}

template <typename Case>
std::string RowName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, FindExtension,
                         testing::ValuesIn(pathlyn_cases::FindExtensionCases()),
                         RowName<PointerCase>);
INSTANTIATE_TEST_SUITE_P(Table, FindFileName, testing::ValuesIn(pathlyn_cases::FindFileNameCases()),
                         RowName<PointerCase>);
INSTANTIATE_TEST_SUITE_P(Table, RemoveExtension,
                         testing::ValuesIn(pathlyn_cases::RemoveExtensionCases()),
                         RowName<EditCase>);
INSTANTIATE_TEST_SUITE_P(Table, StripToRoot, testing::ValuesIn(pathlyn_cases::StripToRootCases()),
                         RowName<EditCase>);

TEST(Fallbacks, PathIsUncIsAlwaysFalse) {
    for (const char* path : {"\\\\server\\share", "\\\\server\\share\\dir", "\\\\", "C:\\", ""}) {
        EXPECT_EQ(PathIsUNCA(path), FALSE) << path;
    }
    EXPECT_EQ(PathIsUNCA(nullptr), FALSE);
}

TEST(Fallbacks, NullPathsGetTheDocumentedAnswers) {
    EXPECT_EQ(PathFindExtensionA(nullptr), nullptr);
    EXPECT_EQ(PathFindFileNameA(nullptr), nullptr);
    PathRemoveExtensionA(nullptr);
    EXPECT_EQ(PathStripToRootA(nullptr), FALSE);
}

TEST(Fallbacks, DriveLetterFollowsThePlatformsAlphabet) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the accented letter is code page 1252's";
    }
    char path[] = "\xC0:\\x";  // a capital A with grave accent is a letter in 1252
    EXPECT_EQ(PathStripToRootA(path), TRUE);
    EXPECT_STREQ(path, "\xC0:");
}

}  // namespace
