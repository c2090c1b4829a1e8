// The fallbacks over the shared behaviour tables, in a single-byte and a double-byte code page.
#include "exports/fallbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "fake_platform.h"
#include "multibyte/mb_code_page.h"
#include "path_cases.h"

namespace pathlyn_cases {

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

bool IsDoubleByte(UINT codePage) {
    return codePage != 1252;
}

int OffsetOf(const char* result, const char* path) {
    return result == nullptr ? kNull : static_cast<int>(result - path);
}

template <typename Case>
std::string RowName(const testing::TestParamInfo<std::tuple<Case, UINT>>& info) {
    return std::string(std::get<0>(info.param).name) + "_cp" +
           std::to_string(std::get<1>(info.param));
}

class FindExtensionTest : public testing::TestWithParam<std::tuple<PointerCase, UINT>> {};
class FindFileNameTest : public testing::TestWithParam<std::tuple<PointerCase, UINT>> {};
class RemoveExtensionTest : public testing::TestWithParam<std::tuple<EditCase, UINT>> {};
class StripToRootTest : public testing::TestWithParam<std::tuple<EditCase, UINT>> {};

TEST_P(FindExtensionTest, PointsAtTheExtension) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    const std::string path = row.path;
    EXPECT_EQ(OffsetOf(FallbackPathFindExtensionA(path.c_str()), path.c_str()),
              row.Expected(IsDoubleByte(codePage)));
    EXPECT_EQ(path, row.path);
}

TEST_P(FindFileNameTest, PointsAtTheFileName) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    const std::string path = row.path;
    EXPECT_EQ(OffsetOf(FallbackPathFindFileNameA(path.c_str()), path.c_str()),
              row.Expected(IsDoubleByte(codePage)));
    EXPECT_EQ(path, row.path);
}

TEST_P(RemoveExtensionTest, CutsAtTheLastFullStop) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    std::string buffer = row.path;
    FallbackPathRemoveExtensionA(buffer.data());
    EXPECT_EQ(Printable(buffer.c_str()), Printable(row.ExpectedAfter(IsDoubleByte(codePage))));
}

TEST_P(StripToRootTest, CutsAfterTheRoot) {
    const auto& [row, codePage] = GetParam();
    UseCodePage(codePage);
    std::string buffer = row.path;
    EXPECT_EQ(FallbackPathStripToRootA(buffer.data()), row.ExpectedResult(IsDoubleByte(codePage)));
    EXPECT_EQ(Printable(buffer.c_str()), Printable(row.ExpectedAfter(IsDoubleByte(codePage))));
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
    g_fakePlatform.extraAlphabetic[0xC0] = true;
    EXPECT_EQ(FallbackPathStripToRootA(accented.data()), TRUE);
    EXPECT_STREQ(accented.c_str(), "\xC0:");
}

TEST(FallbackStripToRoot, WritesOnlyOneNul) {
    UseCodePage(932);
    char buffer[] = "\\\\srv\\share\\dir\\f.txt\0XYZ";
    const std::string before(buffer, sizeof buffer);
    EXPECT_EQ(FallbackPathStripToRootA(buffer), TRUE);
    std::string after(buffer, sizeof buffer);
    ASSERT_EQ(after[12], '\0');
    after[12] = before[12];
    EXPECT_EQ(after, before);
}

}  // namespace
