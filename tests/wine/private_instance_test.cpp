// The real module file as a private instance on a scripted platform: what its attach, its
// fallbacks and its detach do when platform calls fail or answer oddly, which no Wine setting
// can make them do. The same private instances and platform serve pathlyn-probe --self-test.
// The instance's fallbacks are held to the same fallbacks built over the plain searches, in the
// description the instance must have built.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"
#include "path_functions.h"
#include "private_module.h"
#include "scripted_platform.h"
#include "wine_test_support.h"

namespace {

using pathlyn_cases::Printable;

// The module file: pathlyn.dll in the current directory, or the one named on the command line;
// made a full path in main, so that the loader takes that file.
std::string g_modulePath = "pathlyn.dll";

// A description with exactly these lead-byte ranges (none: every byte is a character).
MbCodePage Description(bool multibyte, const std::vector<std::pair<unsigned, unsigned>>& ranges) {
    MbCodePage page{};
    page.isMultibyte = multibyte;
    for (const auto& [first, last] : ranges) {
        for (unsigned value = first; value <= last; ++value) {
            page.leadBytes[value] = true;
        }
    }
    return page;
}

// The process's code page as the system describes it. The runs that use it are in code page
// 1252, which the module too must take from the system.
MbCodePage ProcessDescription() {
    CPINFO info{};
    if (!GetCPInfo(GetACP(), &info) || info.MaxCharSize < 2) {
        return Description(false, {});
    }
    std::vector<std::pair<unsigned, unsigned>> ranges;
    for (size_t pair = 0; pair + 1 < MAX_LEADBYTES && info.LeadByte[pair] != 0; pair += 2) {
        ranges.emplace_back(info.LeadByte[pair], info.LeadByte[pair + 1]);
    }
    return Description(true, ranges);
}

class PrivateInstance : public testing::Test {
protected:
    void Start() {
        platform_.Activate();
        std::string error;
        ASSERT_TRUE(instance_.Load(g_modulePath, ScriptedPlatform::Resolve, &platform_, error))
            << error;
        ASSERT_TRUE(instance_.Attach());
        functions_ = FindPathFunctions([this](const char* name) { return instance_.Export(name); });
        ASSERT_TRUE(functions_.Complete());
    }

    // The four fallbacks answer as the reference build of them does in `page`, on paths that
    // put each of its edge bytes before a backslash or a full stop; PathIsUNCA, which has no
    // system function here either, says FALSE.
    void ExpectFallbacks(const MbCodePage& page) {
        g_mbCodePage = page;
        for (const unsigned value : {0x81U, 0x83U, 0x90U, 0xA0U, 0xA1U, 0xB1U, 0xF0U}) {
            const std::string byte(1, static_cast<char>(value));
            for (const std::string& path :
                 {"d\\" + byte + "\\.x", "\\\\s\\" + byte + "\\y\\z", "\\\\" + byte + "\\\\s\\t",
                  "a." + byte + ".", byte + "\\", "a\\" + byte, "a\\" + byte + byte + "\\b"}) {
                SCOPED_TRACE(Printable(path));
                std::string buffer = path;
                std::string expected = path;
                EXPECT_EQ(
                    OffsetOf(functions_.pfnPathFindExtensionA(buffer.c_str()), buffer.c_str()),
                    OffsetOf(FallbackPathFindExtensionA(expected.c_str()), expected.c_str()));
                EXPECT_EQ(
                    OffsetOf(functions_.pfnPathFindFileNameA(buffer.c_str()), buffer.c_str()),
                    OffsetOf(FallbackPathFindFileNameA(expected.c_str()), expected.c_str()));
                EXPECT_EQ(functions_.pfnPathIsUNCA(buffer.c_str()), FALSE);
                functions_.pfnPathRemoveExtensionA(buffer.data());
                FallbackPathRemoveExtensionA(expected.data());
                EXPECT_EQ(Printable(buffer.c_str()), Printable(expected.c_str()));
                buffer = path;
                expected = path;
                EXPECT_EQ(functions_.pfnPathStripToRootA(buffer.data()),
                          FallbackPathStripToRootA(expected.data()));
                EXPECT_EQ(Printable(buffer.c_str()), Printable(expected.c_str()));
            }
        }
    }

    // Declared first, so the instance's detach still finds its platform.
    ScriptedPlatform platform_;
    PrivateModule instance_;
    PathFunctions functions_;
};

// Ways of not having the library: each must leave the attach successful, make no look-up,
// leave all five functions to the fallbacks, and release nothing.
struct NoLibraryCase {
    const char* name;
    bool systemDirectoryFails;
    std::string systemDirectory;  // "": the real one
    ScriptedLibrary library;
    int expectedLoads;
};

// A system directory of `length` bytes, "C:\ddd...", ending in a backslash when asked.
std::string SystemDirectory(size_t length, bool endsInSeparator = false) {
    std::string directory = "C:\\" + std::string(length - 3, 'd');
    if (endsInSeparator) {
        directory.back() = '\\';
    }
    return directory;
}

void PrintTo(const NoLibraryCase& row, std::ostream* out) {
    *out << row.name;
}

class NoLibrary : public PrivateInstance, public testing::WithParamInterface<NoLibraryCase> {};

TEST_P(NoLibrary, AttachSucceedsAndEveryFunctionFallsBack) {
    const NoLibraryCase& row = GetParam();
    platform_.script.systemDirectoryFails = row.systemDirectoryFails;
    platform_.script.systemDirectory =
        row.systemDirectory.empty() ? nullptr : row.systemDirectory.c_str();
    platform_.script.library = row.library;
    platform_.script.spies = true;
    Start();
    const PlatformRecord& record = platform_.record;
    EXPECT_EQ(record.systemDirectoryCalls, 1);
    EXPECT_EQ(record.loads, row.expectedLoads);
    EXPECT_EQ(record.lookups, 0) << "a look-up without the library searches the host program";

    ExpectFallbacks(ProcessDescription());
    for (const int calls : record.spyCalls) {
        EXPECT_EQ(calls, 0);
    }
    instance_.Detach();
    EXPECT_EQ(record.releases, 0);
    EXPECT_EQ(record.otherFrees, 0) << "FreeLibrary with a null handle";
}

INSTANTIATE_TEST_SUITE_P(
    Platform, NoLibrary,
    testing::Values(
        NoLibraryCase{"SystemDirectoryFails", true, "", ScriptedLibrary::kReal, 0},
        NoLibraryCase{"SystemDirectoryFillsMaxPath", false, SystemDirectory(MAX_PATH),
                      ScriptedLibrary::kReal, 0},
        NoLibraryCase{"LibraryPathOneByteTooLong", false, SystemDirectory(248),
                      ScriptedLibrary::kReal, 0},
        NoLibraryCase{"LibraryPathOneByteTooLongAfterASeparator", false,
                      SystemDirectory(249, true), ScriptedLibrary::kReal, 0},
        NoLibraryCase{"LoadLibraryFails", false, "", ScriptedLibrary::kMissing, 1}),
    [](const testing::TestParamInfo<NoLibraryCase>& info) { return info.param.name; });

TEST_F(PrivateInstance, ALibraryPathThatFillsMaxPathIsLoaded) {
    // 247 bytes, a backslash, "shlwapi.dll" and the NUL: exactly MAX_PATH.
    const std::string directory = SystemDirectory(247);
    platform_.script.systemDirectory = directory.c_str();
    platform_.script.library = ScriptedLibrary::kMissing;
    Start();
    EXPECT_EQ(platform_.record.loads, 1);
    EXPECT_EQ(platform_.record.loadedPath, directory + "\\shlwapi.dll");
    EXPECT_EQ(platform_.record.loadedPath.size() + 1, static_cast<size_t>(MAX_PATH));
}

// A directory that ends in a backslash, as a drive's root does, gets no second one: its library
// path is one byte shorter, so one of 248 bytes still fills exactly MAX_PATH.
class SeparatorEnded : public PrivateInstance, public testing::WithParamInterface<std::string> {};

TEST_P(SeparatorEnded, DirectoryGetsNoSecondSeparator) {
    const std::string& directory = GetParam();
    platform_.script.systemDirectory = directory.c_str();
    platform_.script.library = ScriptedLibrary::kMissing;
    Start();
    EXPECT_EQ(platform_.record.loads, 1);
    EXPECT_EQ(platform_.record.loadedPath, directory + "shlwapi.dll");
}

INSTANTIATE_TEST_SUITE_P(Platform, SeparatorEnded,
                         testing::Values(std::string("C:\\"), SystemDirectory(248, true)),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.size() == 3 ? "Root" : "FillingMaxPath";
                         });

// The real system library lacking one function: that one falls back, the other four reach the
// library, and the detach gives the library back exactly once.
class LibraryLacks : public PrivateInstance, public testing::WithParamInterface<int> {};

TEST_P(LibraryLacks, OnlyThatFunctionFallsBackAndTheLibraryIsReleasedOnce) {
    ASSERT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr) << "nothing else may hold the library";
    const int missing = GetParam();
    platform_.script.library = ScriptedLibrary::kReal;
    platform_.script.spies = true;
    platform_.script.missingFunction = kPathFunctionNames[missing].plain;
    Start();
    const PlatformRecord& record = platform_.record;
    EXPECT_EQ(record.loadedPath, SystemDirectoryLibraryPath());
    ASSERT_NE(record.library, nullptr);
    EXPECT_EQ(record.lookups, kPathFunctionCount);
    EXPECT_EQ(record.lookupsElsewhere, 0);

    // C:\dir\f.txt: the system keeps the drive root's backslash, the fallback drops it.
    std::string path = "C:\\dir\\f.txt";
    functions_.pfnPathFindExtensionA(path.c_str());
    functions_.pfnPathFindFileNameA(path.c_str());
    functions_.pfnPathIsUNCA(path.c_str());
    functions_.pfnPathRemoveExtensionA(path.data());
    path = "C:\\dir\\f.txt";
    const BOOL stripped = functions_.pfnPathStripToRootA(path.data());
    for (int function = 0; function < kPathFunctionCount; ++function) {
        EXPECT_EQ(record.spyCalls[function], function == missing ? 0 : 1)
            << kPathFunctionNames[function].plain;
    }
    if (missing == kStripToRoot) {
        EXPECT_EQ(stripped, TRUE);
        EXPECT_STREQ(path.c_str(), "C:");
    }

    EXPECT_EQ(record.releases, 0);
    instance_.Detach();
    EXPECT_EQ(record.releases, 1);
    EXPECT_EQ(record.otherFrees, 0);
    EXPECT_EQ(GetModuleHandleA("shlwapi.dll"), nullptr) << "the library's load was not undone";
}

INSTANTIATE_TEST_SUITE_P(Platform, LibraryLacks, testing::Range(0, int{kPathFunctionCount}),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kPathFunctionNames[info.param].plain);
                         });

// The detach gives the library back at an unload, and nothing at the end of the process, where
// the loader passes a non-null reserved argument.
class Detach : public PrivateInstance, public testing::WithParamInterface<bool> {};

TEST_P(Detach, ReleasesAtAnUnloadOnly) {
    const bool processEnding = GetParam();
    platform_.script.library = ScriptedLibrary::kFake;
    Start();
    ASSERT_EQ(platform_.record.loads, 1);
    instance_.Detach(processEnding);
    EXPECT_EQ(platform_.record.releases, processEnding ? 0 : 1);
    EXPECT_EQ(platform_.record.otherFrees, 0);
}

INSTANTIATE_TEST_SUITE_P(Platform, Detach, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AtProcessEnd" : "AtUnload";
                         });

// Threads that start and end while the module is loaded bind nothing anew: each more load would
// outlive the one release at the unload.
TEST_F(PrivateInstance, ThreadNotificationsNeitherLoadNorRelease) {
    platform_.script.library = ScriptedLibrary::kFake;
    Start();
    for (int thread = 0; thread < 3; ++thread) {
        instance_.NotifyThread(DLL_THREAD_ATTACH);
    }
    for (int thread = 0; thread < 3; ++thread) {
        instance_.NotifyThread(DLL_THREAD_DETACH);
    }
    EXPECT_EQ(platform_.record.systemDirectoryCalls, 1);
    EXPECT_EQ(platform_.record.loads, 1);
    EXPECT_EQ(platform_.record.releases, 0);
    instance_.Detach();
    EXPECT_EQ(platform_.record.releases, 1);
}

// The lead bytes of code page 1361, Johab, which the module takes from its built-in table.
const std::vector<std::pair<unsigned, unsigned>> kJohabLeadBytes = {
    {0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}};

// The preferred base and the size of the image in the module file, read from its headers; 0 when
// they cannot be read.
std::pair<ULONG_PTR, SIZE_T> PreferredPlace(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {0, 0};
    }
    std::vector<char> headers(4096);
    DWORD read = 0;
    const BOOL ok = ReadFile(file, headers.data(), static_cast<DWORD>(headers.size()), &read,
                             nullptr);
    CloseHandle(file);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    if (!ok || read < sizeof dos) {
        return {0, 0};
    }
    std::memcpy(&dos, headers.data(), sizeof dos);
    if (dos.e_lfanew <= 0 || static_cast<DWORD>(dos.e_lfanew) > read - sizeof nt) {
        return {0, 0};
    }
    std::memcpy(&nt, headers.data() + dos.e_lfanew, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) {
        return {0, 0};
    }
    return {static_cast<ULONG_PTR>(nt.OptionalHeader.ImageBase), nt.OptionalHeader.SizeOfImage};
}

// With its preferred base taken, the loader places the instance elsewhere and applies its base
// relocations (DIR64 on x64, HIGHLOW on x86): the relocated instance must forward through its
// slots, and its fallbacks read the code-page description through relocated pointers.
TEST_F(PrivateInstance, ARelocatedInstanceForwardsAndFallsBackAsAtItsBase) {
    const auto [preferred, size] = PreferredPlace(g_modulePath);
    ASSERT_NE(preferred, 0U) << g_modulePath;
    void* taken = VirtualAlloc(reinterpret_cast<void*>(preferred), size, MEM_RESERVE,
                               PAGE_NOACCESS);
    ASSERT_EQ(reinterpret_cast<ULONG_PTR>(taken), preferred) << "the preferred base is in use";
    platform_.script.ansiCodePage = 1361;
    platform_.script.missingFunction = kPathFunctionNames[kStripToRoot].plain;
    Start();
    VirtualFree(taken, 0, MEM_RELEASE);
    ASSERT_NE(reinterpret_cast<ULONG_PTR>(instance_.Handle()), preferred);
    EXPECT_NE(functions_.pfnPathIsUNCA("\\\\server\\share"), FALSE) << "no forwarding";
    g_mbCodePage = Description(true, kJohabLeadBytes);
    for (const char* path : {"C:\\dir\\f.txt", "\\\\s\\\x81\\\\t\\u", "\x81\\:\\a",
                             "\\\\\xD8\\\\s\\t\\u"}) {
        SCOPED_TRACE(Printable(path));
        std::string buffer = path;
        std::string expected = path;
        EXPECT_EQ(functions_.pfnPathStripToRootA(buffer.data()),
                  FallbackPathStripToRootA(expected.data()));
        EXPECT_EQ(Printable(buffer.c_str()), Printable(expected.c_str()));
    }
}

// GetACP, IsValidCodePage and GetCPInfo answers, and the description they must give.
struct CodePageCase {
    const char* name;
    UINT codePage;
    BOOL isValid;
    BOOL infoResult;
    CPINFO info;
    int expectedQueries;
    bool multibyte;
    std::vector<std::pair<unsigned, unsigned>> leadBytes;
};

void PrintTo(const CodePageCase& row, std::ostream* out) {
    *out << row.name;
}

class CodePage : public PrivateInstance, public testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePage, FallbacksReadTheDescriptionItMustGive) {
    const CodePageCase& row = GetParam();
    platform_.script.ansiCodePage = row.codePage;
    platform_.script.scriptedCodePageInfo = true;
    platform_.script.codePageIsValid = row.isValid;
    platform_.script.codePageInfoResult = row.infoResult;
    platform_.script.codePageInfo = row.info;
    platform_.script.library = ScriptedLibrary::kMissing;
    Start();
    EXPECT_EQ(platform_.record.codePageQueries, row.expectedQueries);
    ExpectFallbacks(Description(row.multibyte, row.leadBytes));
}

constexpr UINT kUnknownCodePage = 59999;

INSTANTIATE_TEST_SUITE_P(
    Platform, CodePage,
    testing::Values(
        // The system's word on 1361 is not asked for, whatever it would be.
        CodePageCase{"Johab1361FromTheBuiltInTable",
                     1361,
                     FALSE,
                     FALSE,
                     {1, {}, {}},
                     0,
                     true,
                     kJohabLeadBytes},
        CodePageCase{"Utf8IsReadAsSingleBytes", 65001, TRUE, TRUE, {4, {}, {}}, 0, false, {}},
        CodePageCase{"IsValidCodePageSaysNo",
                     kUnknownCodePage,
                     FALSE,
                     TRUE,
                     {2, {}, {0x81, 0xFE}},
                     1,
                     false,
                     {}},
        CodePageCase{
            "GetCPInfoFails", kUnknownCodePage, TRUE, FALSE, {2, {}, {0x81, 0xFE}}, 2, false, {}},
        CodePageCase{"OneByteCharactersHaveNoLeadBytes",
                     kUnknownCodePage,
                     TRUE,
                     TRUE,
                     {1, {}, {0x81, 0xFE}},
                     2,
                     false,
                     {}},
        CodePageCase{"InvertedPairSetsNothing",
                     kUnknownCodePage,
                     TRUE,
                     TRUE,
                     {2, {}, {0x90, 0x80, 0xA0, 0xA1}},
                     2,
                     true,
                     {{0xA0, 0xA1}}},
        CodePageCase{"PairEndingInZeroEndsTheList",
                     kUnknownCodePage,
                     TRUE,
                     TRUE,
                     {2, {}, {0x81, 0x00, 0xA0, 0xA1}},
                     2,
                     true,
                     {}},
        CodePageCase{
            "SixPairsFillTheList",
            kUnknownCodePage,
            TRUE,
            TRUE,
            {2, {}, {0x81, 0x81, 0x83, 0x83, 0x90, 0x90, 0xA0, 0xA0, 0xB1, 0xB1, 0xF0, 0xF0}},
            2,
            true,
            {{0x81, 0x81}, {0x83, 0x83}, {0x90, 0x90}, {0xA0, 0xA0}, {0xB1, 0xB1}, {0xF0, 0xF0}}}),
    [](const testing::TestParamInfo<CodePageCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    char path[MAX_PATH];
    const DWORD length =
        GetFullPathNameA(argc > 1 ? argv[1] : g_modulePath.c_str(), MAX_PATH, path, nullptr);
    g_modulePath.assign(path, length < MAX_PATH ? length : 0);
    return RunTestProgram();
}
