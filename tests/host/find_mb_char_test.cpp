/*
 * Runs the character searches of each entry in kWordBuilds against expected offsets, so builds
 * with different word sizes must agree on the same strings. A table of strings covers double-byte
 * and single-byte code pages, and two further tests set up their own strings. The searches depend
 * on the shared g_mbCodePage as well as their arguments, so each test selects a code page before
 * it calls them.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fake_platform.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace {

constexpr int kNone = -1;

struct SearchCase {
    const char* name;
    UINT codePage;
    std::string bytes;
    // A two-byte character is sought as lead * 256 + trail: bytes 0x83 0x5C match 0x835C, reported
    // at the lead byte's offset. In single-byte mode only the low byte, 0x5C, counts.
    uint32_t value;
    int lastOffset;
    int firstOffset;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name when a
// case fails.
void PrintTo(const SearchCase& row, std::ostream* out) {
    *out << row.name;
}

// The subtraction is valid only if the search was given this same string's c_str(), so callers
// must not pass a copy.
int OffsetOf(const char* result, const std::string& bytes) {
    return result == nullptr ? kNone : static_cast<int>(result - bytes.c_str());
}

class SearchTest : public testing::TestWithParam<std::tuple<SearchCase, const WordBuild*>> {};

TEST_P(SearchTest, FindsTheCharacterAsAWhole) {
    const auto& [row, build] = GetParam();
    UseCodePage(row.codePage);
    EXPECT_EQ(OffsetOf(build->findLastMbChar(row.bytes.c_str(), row.value), row.bytes),
              row.lastOffset);
    EXPECT_EQ(OffsetOf(build->findFirstMbChar(row.bytes.c_str(), row.value), row.bytes),
              row.firstOffset);
}

// The double-byte rows run in 932; those that must not depend on the mode also run in 1252.
const std::vector<SearchCase> kSearchCases = {
    {"TrailByteIsNoSeparator", 932, "C:\\\x83\\", '\\', 2, 2},
    {"TrailByteIsASeparatorInSingleByte", 1252, "C:\\\x83\\", '\\', 4, 2},
    {"SeparatorAfterTwoByteChar", 932, "C:\\\x83\\\\x", '\\', 5, 2},
    {"InvalidTrailByteStillPairs", 932, "\x81.", '.', kNone, kNone},
    {"LeadByteBeforeTerminatorEndsTheScan", 932, "a.b\x81", '.', 1, 1},
    {"LoneLeadByteMatchesNothing", 932, "ab\x81", '.', kNone, kNone},
    {"LoneLeadByteHidesTheTerminator", 932, "ab\x81", 0, kNone, kNone},
    {"TwoByteValueMatchesWhole", 932, "x\x83\\", 0x835C, 1, 1},
    {"LeadByteAloneIsNoValue", 932, "x\x83\\", 0x83, kNone, kNone},
    {"TerminatorInMultibyte", 932, "abc", 0, 3, 3},
    {"TerminatorInSingleByte", 1252, "abc", 0, 3, 3},
    {"EmptyFindsTerminator", 932, "", 0, 0, 0},
    {"EmptyFindsNothingElse", 932, "", '.', kNone, kNone},
    {"EmptySingleByteFindsNothingElse", 1252, "", '.', kNone, kNone},
    {"LastAndFirstStop", 932, "a.b.c", '.', 3, 1},
    {"LastAndFirstStopSingleByte", 1252, "a.b.c", '.', 3, 1},
    {"SingleByteComparesTheLowByte", 1252, "x\x83\\", 0x835C, 2, 2},
    {"Utf8StaysSingleByte", 65001, "\x83\\", '\\', 1, 1},
    {"BytesBelowLeadRangeAreSingle", 936, "\x80\\", '\\', 1, 1},
    {"HighestLeadByteIn936", 936, "\xFE\\", '\\', kNone, kNone},
};

INSTANTIATE_TEST_SUITE_P(
    Searches, SearchTest,
    testing::Combine(testing::ValuesIn(kSearchCases), testing::ValuesIn(kWordBuilds)),
    [](const testing::TestParamInfo<std::tuple<SearchCase, const WordBuild*>>& info) {
        // GoogleTest needs unique test names, and each row runs once per build, hence the
        // word-size suffix.
        return std::string(std::get<0>(info.param).name) + "_word" +
               std::to_string(std::get<1>(info.param)->wordBytes);
    });

TEST(SearchTest, MultibyteWithoutLeadBytesStepsByByte) {
    g_fakePlatform = FakePlatform{};
    g_fakePlatform.ansiCodePage = 20000;
    // With no lead bytes, the multibyte walk takes 0x83 as one character, so the backslash at
    // offset 1 counts as well as the one at 3.
    g_fakePlatform.cpInfo = DoubleByteCpInfo({});
    MbCodePage description{};
    ASSERT_TRUE(BuildAnsiCodePage(&description));
    g_mbCodePage = description;
    const std::string bytes = "\x83\\x\\";
    for (const WordBuild* build : kWordBuilds) {
        SCOPED_TRACE(std::to_string(build->wordBytes) + "-byte words");
        EXPECT_EQ(OffsetOf(build->findLastMbChar(bytes.c_str(), '\\'), bytes), 3);
        EXPECT_EQ(OffsetOf(build->findFirstMbChar(bytes.c_str(), '\\'), bytes), 1);
    }
}

TEST(SearchTest, MatchBeforeTheLastByteComesFromTheSamePass) {
    UseCodePage(932);
    // The backslash at 3 is a trail byte. The last match, at 7, is the final byte, so the answer
    // is 5.
    const std::string bytes = "a\\\x83\\b\\c\\";
    const std::string inner = "a\\\x83\\b\\c";
    // The only match, at 2, is the final byte and has none before it, so the result is null.
    const std::string single = "\x83\\\\";
    for (const WordBuild* build : kWordBuilds) {
        SCOPED_TRACE(std::to_string(build->wordBytes) + "-byte words");
        EXPECT_EQ(OffsetOf(build->findLastMbCharBeforeLastByte(bytes.c_str(), '\\'), bytes), 5);
        EXPECT_EQ(OffsetOf(build->findLastMbCharBeforeLastByte(inner.c_str(), '\\'), inner), 5);
        EXPECT_EQ(OffsetOf(build->findLastMbCharBeforeLastByte(single.c_str(), '\\'), single),
                  kNone);
    }
}

}  // namespace
