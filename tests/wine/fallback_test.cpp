// The real module with the system library taken away: every function answers by its fallback,
// in whatever ANSI code page the process has.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "guarded_string.h"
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

// Runs `check` on the row's path at each start alignment in a word, once with its terminator
// in the last word before a guard page and once in the first word after one: a word-at-a-time
// search takes another road at each. No fallback may read past the terminator, read in front of
// the path's first word, or write outside the path.
template <typename Check>
void AtEveryAlignment(const std::string& path, Check check) {
    GuardedString guard(path.size());
    ASSERT_TRUE(guard.Ready());
    for (size_t alignment = 0; alignment < GuardedString::kWordBytes; ++alignment) {
        SCOPED_TRACE("the path starts " + std::to_string(alignment) + " bytes into a word");
        check(guard.Place(path, alignment));
        EXPECT_EQ(guard.TakeTouch(), "") << "a read or write past the terminator";
        EXPECT_TRUE(guard.SurroundingsIntact()) << "a write outside the path";
        SCOPED_TRACE("in the first word of a page after an inaccessible one");
        check(guard.PlaceAtPageStart(path, alignment));
        EXPECT_EQ(guard.TakeTouch(), "") << "a read or write outside the path";
        EXPECT_TRUE(guard.SurroundingsIntact()) << "a write outside the path";
    }
}

TEST_P(FindExtension, PointsAtTheExtension) {
    const PointerCase& row = GetParam();
    AtEveryAlignment(row.path, [&row](char* path) {
        EXPECT_EQ(OffsetOf(StackChecked(PathFindExtensionA, path), path),
                  row.Expected(AnsiCodePageIsDoubleByte()));
        EXPECT_EQ(Printable(path), Printable(row.path));
    });
}

TEST_P(FindFileName, PointsAtTheFileName) {
    const PointerCase& row = GetParam();
    AtEveryAlignment(row.path, [&row](char* path) {
        EXPECT_EQ(OffsetOf(StackChecked(PathFindFileNameA, path), path),
                  row.Expected(AnsiCodePageIsDoubleByte()));
        EXPECT_EQ(Printable(path), Printable(row.path));
    });
}

TEST_P(RemoveExtension, CutsAtTheLastFullStop) {
    const EditCase& row = GetParam();
    AtEveryAlignment(row.path, [&row](char* path) {
        StackChecked(PathRemoveExtensionA, path);
        EXPECT_EQ(Printable(path), Printable(row.ExpectedAfter(AnsiCodePageIsDoubleByte())));
    });
}

TEST_P(StripToRoot, CutsAfterTheRoot) {
    const EditCase& row = GetParam();
    AtEveryAlignment(row.path, [&row](char* path) {
        EXPECT_EQ(StackChecked(PathStripToRootA, path),
                  row.ExpectedResult(AnsiCodePageIsDoubleByte()));
        EXPECT_EQ(Printable(path), Printable(row.ExpectedAfter(AnsiCodePageIsDoubleByte())));
    });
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
    for (const std::string& path : TablePaths()) {
        AtEveryAlignment(path, [](char* placed) {
            EXPECT_EQ(StackChecked(PathIsUNCA, placed), FALSE) << Printable(placed);
        });
    }
    EXPECT_EQ(StackChecked(PathIsUNCA, nullptr), FALSE);
}

TEST(Fallbacks, NullPathsGetTheDocumentedAnswers) {
    EXPECT_EQ(StackChecked(PathFindExtensionA, nullptr), nullptr);
    EXPECT_EQ(StackChecked(PathFindFileNameA, nullptr), nullptr);
    StackChecked(PathRemoveExtensionA, nullptr);
    EXPECT_EQ(StackChecked(PathStripToRootA, nullptr), FALSE);
}

TEST(Fallbacks, DriveLetterFollowsThePlatformsAlphabet) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the accented letter is code page 1252's";
    }
    char path[] = "\xC0:\\x";  // a capital A with grave accent is a letter in 1252
    EXPECT_EQ(StackChecked(PathStripToRootA, path), TRUE);
    EXPECT_STREQ(path, "\xC0:");
}

}  // namespace
