// The fallbacks over the shared behaviour tables, in a single-byte and a double-byte code page,
// with the searches at both widths of word.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fake_platform.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"
#include "path_cases.h"

namespace pathlyn_cases {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type. Without it a failing test would show the row as raw bytes.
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

// Any code page other than 1252 counts as double-byte here, so a second single-byte entry in
// kCodePages would need a change to this test as well.
bool IsDoubleByte(UINT codePage) {
    return codePage != 1252;
}

// An offset does not depend on where the copy of the path lies, so one table value serves every
// alignment; a null result becomes kNull.
int OffsetOf(const char* result, const char* path) {
    return result == nullptr ? kNull : static_cast<int>(result - path);
}

// The order of the elements is shared with RowName, which reads them by index, and with the
// testing::Combine calls below.
template <typename Case>
using Row = std::tuple<Case, UINT, const WordBuild*>;

// GoogleTest needs unique names made of letters, digits and underscores, so the row's own name
// must keep to these too. A row named Plain in code page 932 with 4-byte words becomes
// Plain_cp932_word4.
template <typename Case>
std::string RowName(const testing::TestParamInfo<Row<Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_cp" +
           std::to_string(std::get<1>(info.param)) + "_word" +
           std::to_string(std::get<2>(info.param)->wordBytes);
}

class FindExtensionTest : public testing::TestWithParam<Row<PointerCase>> {};
class FindFileNameTest : public testing::TestWithParam<Row<PointerCase>> {};
class RemoveExtensionTest : public testing::TestWithParam<Row<EditCase>> {};
class StripToRootTest : public testing::TestWithParam<Row<EditCase>> {};

// Runs `check` on a copy of the row's path at each start alignment in a word of `build`, in a
// block of whole words: a word-at-a-time search takes another road at each.
template <typename Check>
void AtEveryAlignment(const WordBuild& build, const std::string& path, Check check) {
    const size_t word = build.wordBytes;
    for (size_t alignment = 0; alignment < word; ++alignment) {
        SCOPED_TRACE("the path starts " + std::to_string(alignment) + " bytes into a word of " +
                     std::to_string(word));
        // Rounds the offset, the path and its terminator up to whole words. With 4-byte words,
        // alignment 3 and a 5-character path, 9 bytes are needed and (3 + 5 + 4) / 4 * 4 gives 12.
        const size_t blockBytes = (alignment + path.size() + word) / word * word;
        // The uint64_t elements align the start of the block, which makes `alignment` the path's
        // true position in a word. The count is rounded up too: 12 bytes take two elements.
        std::vector<uint64_t> words((blockBytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        char* copy = reinterpret_cast<char*>(words.data()) + alignment;
        std::memcpy(copy, path.c_str(), path.size() + 1);
        // Each round has a new copy, so an edit made by one check cannot reach the next.
        check(copy);
    }
}

TEST_P(FindExtensionTest, PointsAtTheExtension) {
    const auto& [row, codePage, build] = GetParam();
    UseCodePage(codePage);
    // The captures are written with initializers because C++17 does not let a lambda capture
    // structured bindings by name.
    AtEveryAlignment(*build, row.path,
                     [&row = row, codePage = codePage, build = build](char* path) {
                         EXPECT_EQ(OffsetOf(build->pathFindExtensionA(path), path),
                                   row.Expected(IsDoubleByte(codePage)));
                         // This function only reads, so the path must come back as it went in.
                         EXPECT_EQ(Printable(path), Printable(row.path));
                     });
}

TEST_P(FindFileNameTest, PointsAtTheFileName) {
    const auto& [row, codePage, build] = GetParam();
    UseCodePage(codePage);
    AtEveryAlignment(*build, row.path,
                     [&row = row, codePage = codePage, build = build](char* path) {
                         EXPECT_EQ(OffsetOf(build->pathFindFileNameA(path), path),
                                   row.Expected(IsDoubleByte(codePage)));
                         EXPECT_EQ(Printable(path), Printable(row.path));
                     });
}

TEST_P(RemoveExtensionTest, CutsAtTheLastFullStop) {
    const auto& [row, codePage, build] = GetParam();
    UseCodePage(codePage);
    AtEveryAlignment(
        *build, row.path, [&row = row, codePage = codePage, build = build](char* path) {
            // There is no return value to check, so the text left in the buffer is the whole
            // result.
            build->pathRemoveExtensionA(path);
            EXPECT_EQ(Printable(path), Printable(row.ExpectedAfter(IsDoubleByte(codePage))));
        });
}

TEST_P(StripToRootTest, CutsAfterTheRoot) {
    const auto& [row, codePage, build] = GetParam();
    UseCodePage(codePage);
    AtEveryAlignment(
        *build, row.path, [&row = row, codePage = codePage, build = build](char* path) {
            // The result and the text are checked separately, since a path can have a root and
            // still need no cut.
            EXPECT_EQ(build->pathStripToRootA(path), row.ExpectedResult(IsDoubleByte(codePage)));
            EXPECT_EQ(Printable(path), Printable(row.ExpectedAfter(IsDoubleByte(codePage))));
        });
}

// Combine runs each row in both code pages with each entry of kWordBuilds.
INSTANTIATE_TEST_SUITE_P(Table, FindExtensionTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::FindExtensionCases()),
                                          testing::ValuesIn(kCodePages),
                                          testing::ValuesIn(kWordBuilds)),
                         RowName<PointerCase>);
INSTANTIATE_TEST_SUITE_P(Table, FindFileNameTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::FindFileNameCases()),
                                          testing::ValuesIn(kCodePages),
                                          testing::ValuesIn(kWordBuilds)),
                         RowName<PointerCase>);
INSTANTIATE_TEST_SUITE_P(Table, RemoveExtensionTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::RemoveExtensionCases()),
                                          testing::ValuesIn(kCodePages),
                                          testing::ValuesIn(kWordBuilds)),
                         RowName<EditCase>);
INSTANTIATE_TEST_SUITE_P(Table, StripToRootTest,
                         testing::Combine(testing::ValuesIn(pathlyn_cases::StripToRootCases()),
                                          testing::ValuesIn(kCodePages),
                                          testing::ValuesIn(kWordBuilds)),
                         RowName<EditCase>);

// The tests below run each width's build in turn.
class FallbackTest : public testing::TestWithParam<const WordBuild*> {};

TEST_P(FallbackTest, NullPathGetsADefinedAnswerWithoutBeingRead) {
    const WordBuild& build = *GetParam();
    UseCodePage(932);
    EXPECT_EQ(build.pathFindExtensionA(nullptr), nullptr);
    EXPECT_EQ(build.pathFindFileNameA(nullptr), nullptr);
    // Returning without a fault is all that can be observed here.
    build.pathRemoveExtensionA(nullptr);
    EXPECT_EQ(build.pathStripToRootA(nullptr), FALSE);
}

TEST_P(FallbackTest, DriveLetterIsWhateverThePlatformDeemsAlphabetic) {
    const WordBuild& build = *GetParam();
    UseCodePage(1252);
    std::string accented = "\xC0:\\x";
    EXPECT_EQ(build.pathStripToRootA(accented.data()), FALSE);
    // The same path now gets the other answer, so the platform has to be asked during the call,
    // not once when the code page is published. The refused call before must also have left the
    // path whole.
    g_fakePlatform.extraAlphabetic[0xC0] = true;
    EXPECT_EQ(build.pathStripToRootA(accented.data()), TRUE);
    EXPECT_STREQ(accented.c_str(), "\xC0:");
}

TEST_P(FallbackTest, StripToRootWritesOnlyOneNul) {
    const WordBuild& build = *GetParam();
    UseCodePage(932);
    // The root `\\srv\share\` fills bytes 0 to 11, so the cut belongs at byte 12, the `d` of
    // `dir`. The XYZ after the terminator would show a write past the string's end.
    char buffer[] = "\\\\srv\\share\\dir\\f.txt\0XYZ";
    // The length is passed so that the copy also holds the bytes after the first NUL.
    const std::string before(buffer, sizeof buffer);
    EXPECT_EQ(build.pathStripToRootA(buffer), TRUE);
    std::string after(buffer, sizeof buffer);
    ASSERT_EQ(after[12], '\0');
    // With the one expected change undone, the comparison covers every other byte of the buffer.
    after[12] = before[12];
    EXPECT_EQ(after, before);
}

// The generator names each instance by its word width, such as word4, instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Widths, FallbackTest, testing::ValuesIn(kWordBuilds),
                         [](const testing::TestParamInfo<const WordBuild*>& info) {
                             return "word" + std::to_string(info.param->wordBytes);
                         });

}  // namespace
