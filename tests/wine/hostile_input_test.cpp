// Every export on inputs a caller should not send but will: strings whose terminator is the last
// byte before an inaccessible page or whose first word is the first after one, every byte value in every position of short paths, every
// path of up to two bytes, long paths, and null. Run as `hostile_input_test forwarded` with the
// system library present, where every answer must be the system function's own for the same
// bytes, or `hostile_input_test fallback` with it taken away, where every answer must keep the
// fallbacks' promises: inside the string, at most one NUL written, nothing written by the two
// that only read.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guarded_string.h"
#include "wine_test_support.h"

namespace {

using pathlyn_cases::Printable;

bool g_forwarded = false;

// The five answers, and what each call did past the terminator.
struct Answers {
    PathAnswers path;
    std::string touches[5];

    bool operator==(const Answers& other) const {
        for (int call = 0; call < 5; ++call) {
            if (touches[call] != other.touches[call]) {
                return false;
            }
        }
        return path == other.path;
    }
    bool TouchedNothing() const {
        for (const std::string& touch : touches) {
            if (!touch.empty()) {
                return false;
            }
        }
        return true;
    }
};

// Inputs on which the system library read or wrote past the terminator.
int g_systemTouches = 0;

class HostileInput : public testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = Bind(LoadLibraryA("pathlyn.dll"));
        system_ = Bind(GetModuleHandleA("shlwapi.dll"), true);
    }

    void SetUp() override {
        ASSERT_TRUE(module_.Complete());
        ASSERT_EQ(system_.Complete(), g_forwarded)
            << (g_forwarded ? "the system library must be loaded" : "it must be taken away");
    }

    // Runs all five functions of `functions` on `path`, each on a fresh copy placed against the
    // guard page, and checks that nothing around the copy changed and nothing was written
    // by the two that only read.
    static Answers Run(const BoundModule& functions, const std::string& path, GuardedString& guard,
                       size_t alignment, bool atPageStart) {
        Answers answers{};
        PathAnswers& results = answers.path;
        const auto place = [&] {
            return atPageStart ? guard.PlaceAtPageStart(path, alignment)
                               : guard.Place(path, alignment);
        };
        char* placed = place();
        results.extension = OffsetOf(StackChecked(functions.findExtension, placed), placed);
        answers.touches[0] = guard.TakeTouch();
        results.fileName = OffsetOf(StackChecked(functions.findFileName, placed), placed);
        answers.touches[1] = guard.TakeTouch();
        results.unc = StackChecked(functions.isUnc, placed);
        answers.touches[2] = guard.TakeTouch();
        EXPECT_EQ(std::string(placed, path.size()), path) << "a read-only function wrote";
        StackChecked(functions.removeExtension, placed);
        answers.touches[3] = guard.TakeTouch();
        results.afterRemove.assign(placed, path.size());
        EXPECT_TRUE(guard.SurroundingsIntact()) << "PathRemoveExtensionA wrote outside the path";
        placed = place();
        results.stripped = StackChecked(functions.stripToRoot, placed);
        answers.touches[4] = guard.TakeTouch();
        results.afterStrip.assign(placed, path.size());
        EXPECT_TRUE(guard.SurroundingsIntact()) << "PathStripToRootA wrote outside the path";
        return answers;
    }

    // The fallbacks' promises, checked without a model: the results lie inside the string and
    // agree with each other, and an edit is one NUL at most.
    static void ExpectFallbackPromises(const std::string& path, const Answers& all) {
        EXPECT_TRUE(all.TouchedNothing()) << "a fallback reached outside the path";
        const PathAnswers& answers = all.path;
        const int length = static_cast<int>(path.size());
        ASSERT_GE(answers.extension, 0);
        ASSERT_LE(answers.extension, length);
        EXPECT_TRUE(answers.extension == length || path[answers.extension] == '.');
        ASSERT_GE(answers.fileName, 0);
        ASSERT_LE(answers.fileName, length);
        EXPECT_TRUE(answers.fileName == 0 || path[answers.fileName - 1] == '\\');
        EXPECT_EQ(answers.unc, FALSE);

        // The cut falls on the full stop that PathFindExtensionA names, unless that is the
        // first byte or there is none.
        std::string removed = path;
        if (answers.extension != 0 && answers.extension != length) {
            removed[answers.extension] = '\0';
        }
        EXPECT_EQ(answers.afterRemove, removed);

        ASSERT_TRUE(answers.stripped == TRUE || answers.stripped == FALSE);
        int changed = 0;
        for (int index = 0; index < length; ++index) {
            if (answers.afterStrip[index] != path[index]) {
                EXPECT_EQ(answers.afterStrip[index], '\0');
                ++changed;
            }
        }
        EXPECT_LE(changed, answers.stripped == TRUE ? 1 : 0);
    }

    static void Check(const std::string& path, GuardedString& guard,
                      size_t alignment = GuardedString::kTerminatorLast, bool atPageStart = false) {
        SCOPED_TRACE(Printable(path.size() > 64 ? path.substr(0, 64) + "..." : path));
        const Answers answers = Run(module_, path, guard, alignment, atPageStart);
        if (g_forwarded) {
            // Where the system's function reads or writes outside the path, the forwarded call
            // must do exactly the same, and nothing more.
            const Answers direct = Run(system_, path, guard, alignment, atPageStart);
            g_systemTouches += direct.TouchedNothing() ? 0 : 1;
            EXPECT_TRUE(answers == direct) << "not the system's answer";
        } else {
            ExpectFallbackPromises(path, answers);
        }
    }

    static BoundModule module_;
    static BoundModule system_;
};

BoundModule HostileInput::module_;
BoundModule HostileInput::system_;

// Each path ends against a guard page, and then starts in the first word after one.
TEST_F(HostileInput, TablePathsBetweenGuardPagesAtEveryAlignment) {
    GuardedString guard(256);
    ASSERT_TRUE(guard.Ready());
    ASSERT_TRUE(guard.Place("C:\\dir\\file.txt") != nullptr && guard.GuardFollows());
    ASSERT_TRUE(guard.PlaceAtPageStart("C:\\dir\\file.txt", 3) != nullptr &&
                guard.GuardPrecedesFirstWord());
    for (const std::string& path : TablePaths()) {
        for (size_t alignment = 0; alignment < GuardedString::kWordBytes; ++alignment) {
            SCOPED_TRACE("the path starts " + std::to_string(alignment) + " bytes into a word");
            Check(path, guard, alignment);
            SCOPED_TRACE("in the first word of a page after an inaccessible one");
            Check(path, guard, alignment, true);
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(HostileInput, EveryPathOfUpToTwoBytes) {
    GuardedString guard(2);
    ASSERT_TRUE(guard.Ready());
    Check("", guard);
    for (int first = 1; first <= 0xFF; ++first) {
        Check(std::string(1, static_cast<char>(first)), guard);
        for (int second = 1; second <= 0xFF; ++second) {
            Check(std::string{static_cast<char>(first), static_cast<char>(second)}, guard);
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(HostileInput, ThreeBytePathsOfTheCharactersThatMatter) {
    // The separators, the colon, a letter, lead bytes of every built-in code page and bytes
    // that follow them: all their three-byte paths.
    const std::string alphabet = "\\.:Ca/?\x81\x83\x9F\xA1\xD4\xE0\xFC\xFE\xFF";
    GuardedString guard(3);
    ASSERT_TRUE(guard.Ready());
    for (char a : alphabet) {
        for (char b : alphabet) {
            for (char c : alphabet) {
                Check(std::string{a, b, c}, guard);
            }
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(HostileInput, EveryByteValueInEveryPositionOfShortPaths) {
    const char* const bases[] = {"C:\\a.b", "\\\\s\\t\\u", "a.b\\c.", "\\\\?\\C:\\", "..\\.."};
    GuardedString guard(16);
    ASSERT_TRUE(guard.Ready());
    for (const char* base : bases) {
        const std::string original = base;
        for (size_t position = 0; position < original.size(); ++position) {
            for (int value = 1; value <= 0xFF; ++value) {
                std::string path = original;
                path[position] = static_cast<char>(value);
                Check(path, guard);
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(HostileInput, PathsOf32KiBAndMore) {
    GuardedString guard(70000);
    ASSERT_TRUE(guard.Ready());
    const std::string unit = "dir.d\\\x83\\\x81.";
    std::string repeated;
    while (repeated.size() < 40000) {
        repeated += unit;
    }
    const std::vector<std::string> paths = {
        std::string(32767, 'a'),
        std::string(32768, '\\'),
        "\\\\server\\share\\" + std::string(40000, 'x') + ".txt",
        "C:\\" + repeated,
        repeated + "\x81",
        std::string(65535, '\x81'),
    };
    for (const std::string& path : paths) {
        guard.Place(path);
        ASSERT_TRUE(guard.GuardFollows());
        Check(path, guard);
    }
}

TEST_F(HostileInput, NullPaths) {
    if (g_forwarded) {
        // The system functions get the null unchanged and answer it as they do when called
        // directly; what that is, is theirs.
        EXPECT_EQ(module_.findExtension(nullptr), system_.findExtension(nullptr));
        EXPECT_EQ(module_.findFileName(nullptr), system_.findFileName(nullptr));
        EXPECT_EQ(module_.isUnc(nullptr), system_.isUnc(nullptr));
        module_.removeExtension(nullptr);
        EXPECT_EQ(module_.stripToRoot(nullptr), system_.stripToRoot(nullptr));
        return;
    }
    // The answers the public header documents.
    EXPECT_EQ(module_.findExtension(nullptr), nullptr);
    EXPECT_EQ(module_.findFileName(nullptr), nullptr);
    EXPECT_EQ(module_.isUnc(nullptr), FALSE);
    module_.removeExtension(nullptr);
    EXPECT_EQ(module_.stripToRoot(nullptr), FALSE);
}

}  // namespace

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    if (argc != 2 ||
        (std::strcmp(argv[1], "forwarded") != 0 && std::strcmp(argv[1], "fallback") != 0)) {
        std::fprintf(stderr, "usage: hostile_input_test forwarded|fallback\n");
        return 2;
    }
    g_forwarded = std::strcmp(argv[1], "forwarded") == 0;
    const int result = RunTestProgram();
    if (g_forwarded) {
        std::printf("hostile: the system library read or wrote past the terminator on %d inputs\n",
                    g_systemTouches);
    }
    return result;
}
