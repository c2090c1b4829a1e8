/*
 * Checks how BuildAnsiCodePage turns the active code page into lead-byte flags. Each test sets up
 * the shared g_fakePlatform, runs the build through the fixture, then compares the description and
 * the fake's call counters. The counters matter as much as the flags: they show at which stage a
 * build was decided, from the built-in table, the validity check or the CPINFO query. Because the
 * fake is global, it has to be reset before each build whose calls are counted.
 */
#include "multibyte/mb_code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

// Lists the flagged bytes as inclusive ranges, e.g. {{0x81, 0x9F}, {0xE0, 0xFC}}.
std::vector<std::pair<int, int>> LeadByteRanges(const MbCodePage& description) {
    std::vector<std::pair<int, int>> ranges;
    for (int byte = 0; byte < 256; ++byte) {
        if (!description.leadBytes[byte]) {
            continue;
        }
        // Extends the open range when this byte directly follows its end: 0x81 starts {0x81,
        // 0x81}, 0x82 makes it {0x81, 0x82}, and 0x84 then starts a new range.
        if (!ranges.empty() && ranges.back().second == byte - 1) {
            ranges.back().second = byte;
        } else {
            ranges.emplace_back(byte, byte);
        }
    }
    return ranges;
}

using Ranges = std::vector<std::pair<int, int>>;

class BuildAnsiCodePageTest : public testing::Test {
protected:
    void SetUp() override { g_fakePlatform = FakePlatform{}; }

    // Starts from a zeroed description and returns it even when the build fails. A wrong result is
    // recorded without stopping the test, so the caller's own checks still run.
    MbCodePage Build(bool expectSuccess = true) {
        MbCodePage description{};
        EXPECT_EQ(BuildAnsiCodePage(&description), expectSuccess);
        return description;
    }
};

struct BuiltInRow {
    UINT codePage;
    Ranges ranges;
};

TEST_F(BuildAnsiCodePageTest, BuiltInCodePagesComeFromTheTableWithoutAskingTheSystem) {
    const std::vector<BuiltInRow> rows = {
        {932, {{0x81, 0x9F}, {0xE0, 0xFC}}},
        {936, {{0x81, 0xFE}}},
        {949, {{0x81, 0xFE}}},
        {950, {{0x81, 0xFE}}},
        {1361, {{0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
    };
    for (const BuiltInRow& row : rows) {
        SCOPED_TRACE(row.codePage);
        // SetUp runs once per test, not per row, so without this reset the settings and call
        // counts of one row would carry into the next.
        g_fakePlatform = FakePlatform{};
        g_fakePlatform.ansiCodePage = row.codePage;
        // Whatever the system would say of it is never asked.
        g_fakePlatform.codePageIsValid = FALSE;
        g_fakePlatform.cpInfoSucceeds = FALSE;
        const MbCodePage description = Build();
        EXPECT_EQ(description.codePage, row.codePage);
        EXPECT_TRUE(description.isMultibyte);
        EXPECT_EQ(LeadByteRanges(description), row.ranges);
        EXPECT_EQ(g_fakePlatform.isValidCodePageCalls, 0);
        EXPECT_EQ(g_fakePlatform.getCpInfoCalls, 0);
    }
}

TEST_F(BuildAnsiCodePageTest, UnicodeCodePagesFailWithoutAskingTheSystem) {
    for (UINT codePage : {65000U, 65001U}) {
        g_fakePlatform = FakePlatform{};
        g_fakePlatform.ansiCodePage = codePage;
        // Offers a usable double-byte answer, so the expected failure can't be blamed on missing
        // lead-byte data.
        g_fakePlatform.cpInfo = DoubleByteCpInfo({0x81, 0xFE});
        Build(false);
        EXPECT_EQ(g_fakePlatform.isValidCodePageCalls, 0) << codePage;
        EXPECT_EQ(g_fakePlatform.getCpInfoCalls, 0) << codePage;
    }
}

TEST_F(BuildAnsiCodePageTest, InvalidCodePageFailsBeforeCpInfoIsAsked) {
    g_fakePlatform.ansiCodePage = 1250;
    g_fakePlatform.codePageIsValid = FALSE;
    Build(false);
    EXPECT_EQ(g_fakePlatform.getCpInfoCalls, 0);
}

TEST_F(BuildAnsiCodePageTest, CpInfoFailureFails) {
    g_fakePlatform.ansiCodePage = 1250;
    g_fakePlatform.cpInfoSucceeds = FALSE;
    Build(false);
    // The single call shows that the build got past the validity check and failed on the query
    // itself.
    EXPECT_EQ(g_fakePlatform.getCpInfoCalls, 1);
}

TEST_F(BuildAnsiCodePageTest, SingleByteCodePageHasNoLeadBytes) {
    g_fakePlatform.ansiCodePage = 1252;
    g_fakePlatform.cpInfo.LeadByte[0] = 0x81;  // ignored: one byte per character
    g_fakePlatform.cpInfo.LeadByte[1] = 0xFE;
    const MbCodePage description = Build();
    EXPECT_EQ(description.codePage, 1252U);
    EXPECT_FALSE(description.isMultibyte);
    EXPECT_TRUE(LeadByteRanges(description).empty());
}

struct LeadByteListRow {
    const char* name;
    // Rows with fewer bytes are zero-filled, which supplies the terminating pair. A row that fills
    // all six pairs has no terminator, so the array's length must end the reading.
    BYTE leadBytes[MAX_LEADBYTES];
    Ranges ranges;
};

TEST_F(BuildAnsiCodePageTest, SystemLeadByteListIsReadAsPairs) {
    const std::vector<LeadByteListRow> rows = {
        {"InvertedPairSetsNothingAndDoesNotEndTheList", {0x90, 0x80, 0xA0, 0xA1}, {{0xA0, 0xA1}}},
        {"PairWithZeroEndsTheList", {0x81, 0x00, 0xA0, 0xA1}, {}},
        {"ZeroFirstByteEndsTheList", {0xA0, 0xA1, 0x00, 0xB0, 0xC0, 0xC1}, {{0xA0, 0xA1}}},
        {"AllSixPairsCount",
         {0x81, 0x82, 0x84, 0x85, 0x87, 0x88, 0x8A, 0x8B, 0x8D, 0x8E, 0x90, 0x91},
         {{0x81, 0x82}, {0x84, 0x85}, {0x87, 0x88}, {0x8A, 0x8B}, {0x8D, 0x8E}, {0x90, 0x91}}},
        {"OneByteRange", {0xFF, 0xFF}, {{0xFF, 0xFF}}},
        {"NoPairsIsStillMultibyte", {}, {}},
    };
    for (const LeadByteListRow& row : rows) {
        SCOPED_TRACE(row.name);
        g_fakePlatform = FakePlatform{};
        // Not one of the built-in pages tested above, so the flags have to come from the system's
        // list.
        g_fakePlatform.ansiCodePage = 20000;
        g_fakePlatform.cpInfo = DoubleByteCpInfo(row.leadBytes);
        const MbCodePage description = Build();
        EXPECT_EQ(description.codePage, 20000U);
        EXPECT_TRUE(description.isMultibyte);
        EXPECT_EQ(LeadByteRanges(description), row.ranges);
        EXPECT_FALSE(description.leadBytes[0]);
    }
}

}  // namespace
