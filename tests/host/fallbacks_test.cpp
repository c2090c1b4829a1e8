// The fallbacks over the shared behaviour tables, in a single-byte and a double-byte code page.
#include "exports/fallbacks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fake_platform.h"
#include "multibyte/mb_code_page.h"
#include "path_cases.h"

namespace pathlyn_cases {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand in the
// namespace of the row types.
void PrintTo(const PointerCase& row, std::ostream* out) {
    *out << row.name << " " << Printable(row.path);
}

void PrintTo(const EditCase& row, std::ostream* out) {
    *out << row.name << " " << Printable(row.path);
}

}  // namespace pathlyn_cases

namespace {

using pathlyn_cases::EditCase;
using pathlyn_cases::kNull;
using pathlyn_cases::PointerCase;
using pathlyn_cases::Printable;

constexpr UINT kCodePages[] = {1252, 932};

// Holds for the pages in kCodePages only: whatever is not 1252 counts as double-byte, so another
// single-byte page added there would be checked against the double-byte expectations.
bool IsDoubleByte(UINT codePage) {
    return codePage != 1252;
}

// A null result becomes kNull, so a row can state it in the same field as an offset.
int OffsetOf(const char* result, const char* path) {
    return result == nullptr ? kNull : static_cast<int>(result - path);
}

// GoogleTest needs a unique name for each instance, so the code page is appended: a row named Root
// would run as Root_cp1252 and Root_cp932. Row names must keep to letters, digits and underscores.
template <typename Case>
std::string RowName(const testing::TestParamInfo<std::tuple<Case, UINT>>& info) {
    return std::string(std::get<0>(info.param).name) + "_cp" +
           std::to_string(std::get<1>(info.param));
}

// Each fallback has a fixture type of its own so that its suite can be instantiated from its own
// table, every row once per code page.
class FindExtensionTest : public testing::TestWithParam<std::tuple<PointerCase, UINT>> {};
class FindFileNameTest : public testing::TestWithParam<std::tuple<PointerCase, UINT>> {};
class RemoveExtensionTest : public testing::TestWithParam<std::tuple<EditCase, UINT>> {};
class StripToRootTest : public testing::TestWithParam<std::tuple<EditCase, UINT>> {};

// Runs `check` on a copy of the row's path at each of the four start alignments, in a block of
// whole words: a word-at-a-time search takes another road at each.
template <typename Check>
void AtEveryAlignment(const std::string& path, Check check) {
    for (size_t alignment = 0; alignment < sizeof(uint32_t); ++alignment) {
        SCOPED_TRACE("the path starts " + std::to_string(alignment) + " bytes into a word");
        // Rounds alignment, path and terminator up to whole words. With alignment 3 and a path of
        // 5 bytes, 9 bytes are needed and (3 + 5 + 4) / 4 gives 3 words, or 12 bytes. Reading the
        // last word that holds the terminator therefore stays inside the block.
        std::vector<uint32_t> words((alignment + path.size() + sizeof(uint32_t)) /
                                    sizeof(uint32_t));
        char* copy = reinterpret_cast<char*>(words.data()) + alignment;
        std::memcpy(copy, path.c_str(), path.size() + 1);
        check(copy);
    }
}

TEST_P(FindExtensionTest, PointsAtTheExtension) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    // The init-captures give the lambda names of its own, because C++17 does not let a lambda
    // capture structured bindings directly.
    AtEveryAlignment(row.path, [&row = row, codePage = codePage](char* path) {
        EXPECT_EQ(OffsetOf(FallbackPathFindExtensionA(path), path),
                  row.Expected(IsDoubleByte(codePage)));
        // This fallback only reads, so the path must come back as it went in.
        EXPECT_EQ(Printable(path), Printable(row.path));
    });
}

TEST_P(FindFileNameTest, PointsAtTheFileName) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    AtEveryAlignment(row.path, [&row = row, codePage = codePage](char* path) {
        EXPECT_EQ(OffsetOf(FallbackPathFindFileNameA(path), path),
                  row.Expected(IsDoubleByte(codePage)));
        EXPECT_EQ(Printable(path), Printable(row.path));
    });
}

TEST_P(RemoveExtensionTest, CutsAtTheLastFullStop) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    // The path is copied afresh for each alignment, so the cut made in one round does not shorten
    // the path of the next.
    AtEveryAlignment(row.path, [&row = row, codePage = codePage](char* path) {
        FallbackPathRemoveExtensionA(path);
        EXPECT_EQ(Printable(path), Printable(row.ExpectedAfter(IsDoubleByte(codePage))));
    });
}

TEST_P(StripToRootTest, CutsAfterTheRoot) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    AtEveryAlignment(row.path, [&row = row, codePage = codePage](char* path) {
        EXPECT_EQ(FallbackPathStripToRootA(path), row.ExpectedResult(IsDoubleByte(codePage)));
        // Compared whatever the call returned, so a row also fixes what the path holds after a
        // FALSE.
        EXPECT_EQ(Printable(path), Printable(row.ExpectedAfter(IsDoubleByte(codePage))));
    });
}

INSTANTIATE_TEST_SUITE_P(Table, FindExtensionTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::FindExtensionCases()),
                                          testing::ValuesIn(kCodePages)),
                         RowName<PointerCase>);
INSTANTIATE_TEST_SUITE_P(Table, FindFileNameTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::FindFileNameCases()),
                                          testing::ValuesIn(kCodePages)),
                         RowName<PointerCase>);
INSTANTIATE_TEST_SUITE_P(Table, RemoveExtensionTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::RemoveExtensionCases()),
                                          testing::ValuesIn(kCodePages)),
                         RowName<EditCase>);
INSTANTIATE_TEST_SUITE_P(Table, StripToRootTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::StripToRootCases()),
                                          testing::ValuesIn(kCodePages)),
                         RowName<EditCase>);

TEST(FallbackNullPath, GetsADefinedAnswerWithoutBeingRead) {
    UseCodePage(932);
    EXPECT_EQ(FallbackPathFindExtensionA(nullptr), nullptr);
    EXPECT_EQ(FallbackPathFindFileNameA(nullptr), nullptr);
    FallbackPathRemoveExtensionA(nullptr);
    EXPECT_EQ(FallbackPathStripToRootA(nullptr), FALSE);
}

TEST(FallbackStripToRoot, DriveLetterIsWhateverThePlatformDeemsAlphabetic) {
    UseCodePage(1252);
    std::string accented = "\xC0:\\x";
    EXPECT_EQ(FallbackPathStripToRootA(accented.data()), FALSE);
    // UseCodePage has cleared the script, so 0xC0 is no letter in the first call and the path is
    // refused. Setting the flag afterwards changes the answer for the same buffer, and the cut
    // falls at offset 2, right after the colon.
    g_fakePlatform.extraAlphabetic[0xC0] = true;
    EXPECT_EQ(FallbackPathStripToRootA(accented.data()), TRUE);
    EXPECT_STREQ(accented.c_str(), "\xC0:");
}

TEST(FallbackStripToRoot, WritesOnlyOneNul) {
    UseCodePage(932);
    char buffer[] = "\\\\srv\\share\\dir\\f.txt\0XYZ";
    // Built with an explicit size, since a copy that stopped at the first NUL would leave out XYZ.
    const std::string before(buffer, sizeof buffer);
    EXPECT_EQ(FallbackPathStripToRootA(buffer), TRUE);
    std::string after(buffer, sizeof buffer);
    ASSERT_EQ(after[12], '\0');
    // Undoing the one expected write lets a single comparison cover all the other bytes.
    after[12] = before[12];
    EXPECT_EQ(after, before);
}

}  // namespace
