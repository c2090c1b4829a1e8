// The word-at-a-time searches against the plain reference forms, at both widths of word: every
// short string over the bytes that matter and many random long ones, in every kind of code-page
// description, each one placed so that its terminator ends a page followed by an unreadable one.
#include "find_mb_char_reference.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fake_platform.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace {

// A readable page between two unreadable ones: a string copied to the end of it can be read up
// to its terminator and not one aligned word further, and one copied to its start not one word
// before it.
class GuardedBuffer {
public:
    GuardedBuffer() : pageSize_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* pages = mmap(nullptr, 3 * pageSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(pages, MAP_FAILED);
        page_ = static_cast<char*>(pages) + pageSize_;
        EXPECT_EQ(mprotect(page_, pageSize_, PROT_READ | PROT_WRITE), 0);
    }
    ~GuardedBuffer() { munmap(page_ - pageSize_, 3 * pageSize_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // Copies `bytes` and its terminator so that `slack` bytes (fewer than a word) follow the
    // terminator before the unreadable page; they hold bytes a careless search would match.
    const char* Place(const std::string& bytes, size_t slack) {
        char* end = page_ + pageSize_;
        char* start = end - slack - bytes.size() - 1;
        std::memcpy(start, bytes.data(), bytes.size());
        start[bytes.size()] = '\0';
        std::memset(end - slack, '\\', slack);
        if (slack > 1)
            end[-1] = '.';
        return start;
    }

    // Copies `bytes` and its terminator to the first byte of the page, right after the
    // unreadable one.
    const char* PlaceAtStart(const std::string& bytes) {
        std::memcpy(page_, bytes.data(), bytes.size());
        page_[bytes.size()] = '\0';
        return page_;
    }

private:
    size_t pageSize_;
    char* page_ = nullptr;
};

struct Description {
    const char* name;
    UINT codePage;
    bool fromCpInfo;
    BYTE leadBytes[MAX_LEADBYTES];
};

// The built-in double-byte code pages, a single-byte one, one that fails to build, and two that
// only the system describes: one with lead bytes below 0x80, one multibyte without lead bytes.
const Description kDescriptions[] = {
    {"cp1252", 1252, false, {}},
    {"cp932", 932, false, {}},
    {"cp936", 936, false, {}},
    {"cp949", 949, false, {}},
    {"cp950", 950, false, {}},
    {"cp1361", 1361, false, {}},
    {"cp65001", 65001, false, {}},
    {"LowLeadBytes", 20001, true, {0x41, 0x5A, 0x81, 0x9F}},
    {"MultibyteWithoutLeadBytes", 20002, true, {}},
};

void PrintTo(const Description& description, std::ostream* out) {
    *out << description.name;
}

void Use(const Description& description) {
    if (!description.fromCpInfo) {
        UseCodePage(description.codePage);
        return;
    }
    g_fakePlatform = FakePlatform{};
    g_fakePlatform.ansiCodePage = description.codePage;
    g_fakePlatform.cpInfo = DoubleByteCpInfo(description.leadBytes);
    MbCodePage built{};
    ASSERT_TRUE(BuildAnsiCodePage(&built));
    g_mbCodePage = built;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, "%02X ", byte);
        text += part;
    }
    return text;
}

int Offset(const char* result, const char* string) {
    return result == nullptr ? -1 : static_cast<int>(result - string);
}

// The values the fallbacks seek, the terminator, a lead byte alone, and two-byte values.
constexpr uint32_t kValues[] = {'\\', '.', 0, 'A', 0x81, 0xFF, 0x815C, 0xE02E, 0x415C};

// Whether every search of `build` gives the reference form's answer on `string`; if not, what
// differs.
bool SameAnswers(const WordBuild& build, const char* string, uint32_t value,
                 std::string* difference) {
    char* expectedSecond = nullptr;
    char* actualSecond = nullptr;
    const char* expected[] = {ReferenceFindLastMbChar(string, value),
                              ReferenceFindLastMbCharBeforeLastByte(string, value),
                              ReferenceFindLastMbCharOrEnd(string, value),
                              ReferenceFindFirstMbChar(string, value),
                              ReferenceFindFirstMbChars(string, value, &expectedSecond),
                              expectedSecond};
    const char* actual[] = {build.findLastMbChar(string, value),
                            build.findLastMbCharBeforeLastByte(string, value),
                            build.findLastMbCharOrEnd(string, value),
                            build.findFirstMbChar(string, value),
                            build.findFirstMbChars(string, value, &actualSecond),
                            actualSecond};
    const char* names[] = {"last",  "before the last byte", "last or end",
                           "first", "first of two",         "second of two"};
    bool same = true;
    for (size_t index = 0; index < std::size(names); ++index) {
        if (actual[index] != expected[index]) {
            *difference += std::string(names[index]) + " " +
                           std::to_string(Offset(actual[index], string)) + " (reference " +
                           std::to_string(Offset(expected[index], string)) + ") ";
            same = false;
        }
    }
    return same;
}

// Compares all the searches of `build` with the reference forms on one string at every
// alignment in a word, and at the start of a page.
void ExpectSameAnswers(GuardedBuffer& buffer, const WordBuild& build, const std::string& bytes,
                       const char* description) {
    const size_t word = build.wordBytes;
    for (size_t placement = 0; placement <= word; ++placement) {
        const char* string =
            placement < word ? buffer.Place(bytes, placement) : buffer.PlaceAtStart(bytes);
        for (uint32_t value : kValues) {
            std::string difference;
            if (!SameAnswers(build, string, value, &difference)) {
                ADD_FAILURE() << description << ", " << word << "-byte words, value " << std::hex
                              << value << std::dec << ", bytes " << Hex(bytes)
                              << (placement < word ? "slack " + std::to_string(placement)
                                                   : std::string("at a page's start"))
                              << ": " << difference;
                return;
            }
        }
    }
}

class FastSearchTest : public testing::TestWithParam<std::tuple<Description, const WordBuild*>> {};

TEST_P(FastSearchTest, AgreesWithTheReferenceOnEveryShortString) {
    const auto& [description, build] = GetParam();
    Use(description);
    GuardedBuffer buffer;
    // Plain and sought ASCII, a low lead byte in one description, and high lead bytes; and the
    // bytes one bit away from the sought ones, which a search that tests a word's bytes for a
    // match without a guard against a carry or a borrow takes for them; and 0x80 and 0xFF, the
    // bytes at the ends of the lead-byte ranges that are lead bytes in no built-in code page,
    // over which a walk that took them for lead bytes would step two bytes.
    const char alphabet[] = {'a', '\\', ']', '.', '/', 'A', '\x80', '\x81', '\xE0', '\xFE', '\xFF'};
    std::vector<std::string> strings = {""};
    for (size_t begin = 0, length = 1; length <= 5; ++length) {
        const size_t end = strings.size();
        for (size_t index = begin; index < end; ++index) {
            for (char byte : alphabet) {
                strings.push_back(strings[index] + byte);
            }
        }
        begin = end;
    }
    for (const std::string& bytes : strings) {
        ExpectSameAnswers(buffer, *build, bytes, description.name);
        if (HasFailure())
            return;
    }
}

TEST_P(FastSearchTest, AgreesWithTheReferenceOnLongRandomStrings) {
    const auto& [description, build] = GetParam();
    Use(description);
    GuardedBuffer buffer;
    std::mt19937 random(20240517);
    // Mostly path text, with runs of two-byte characters whose second bytes look like `\`, `.`.
    const std::string common = "abcdefgh\\\\\\..ABC ]/";
    const std::string rare = "\x81\x83\x95\x9F\xE0\xFC\xFE\x5C\x2E\x41\x80\x7F";
    for (int sample = 0; sample < 400; ++sample) {
        const size_t length = random() % 300;
        std::string bytes;
        for (size_t index = 0; index < length; ++index) {
            const bool pickRare = random() % 4 == 0;
            const std::string& pool = pickRare ? rare : common;
            bytes += pool[random() % pool.size()];
        }
        ExpectSameAnswers(buffer, *build, bytes, description.name);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, FastSearchTest,
    testing::Combine(testing::ValuesIn(kDescriptions), testing::ValuesIn(kWordBuilds)),
    [](const testing::TestParamInfo<std::tuple<Description, const WordBuild*>>& info) {
        return std::string(std::get<0>(info.param).name) + "_word" +
               std::to_string(std::get<1>(info.param)->wordBytes);
    });

TEST(FastSearchTest, LowLeadBytesPairWithTheByteAfterThem) {
    Use(kDescriptions[7]);
    // 'A' pairs with the '\' after it, so the only backslash character is the last byte.
    const std::string bytes = "xxxxxxxA\\yyyyyyy\\";
    for (const WordBuild* build : kWordBuilds) {
        SCOPED_TRACE(std::to_string(build->wordBytes) + "-byte words");
        EXPECT_EQ(Offset(build->findFirstMbChar(bytes.c_str(), '\\'), bytes.c_str()), 16);
        EXPECT_EQ(Offset(build->findLastMbChar(bytes.c_str(), '\\'), bytes.c_str()), 16);
    }
}

}  // namespace
