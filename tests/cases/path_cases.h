// The behaviour tables of the four fallbacks, shared by every suite that must agree on them:
// the host build of the fallbacks, and the real module under Wine with and without the system
// library.
#pragma once

#include <string>
#include <vector>

namespace pathlyn_cases {

constexpr int kNull = -1;          // the result is a null pointer
// Negative like kNull but distinct from it, so it cannot be mistaken for an offset, a 0 or 1
// result, or a null answer.
constexpr int kAsSingleByte = -2;  // the double-byte answer equals the single-byte one

// A function that returns a pointer into the path: the expected offset of that pointer.
struct PointerCase {
    const char* name;
    std::string path;
    int offset;
    // Left out of a row when both readings agree. Writing the same number twice, as in
    // StopAfterTwoByteChar, gives the same expectation and only makes the agreement explicit.
    int doubleByteOffset = kAsSingleByte;

    // For the row with offsets 2 and 3, false gives 2 and true gives 3; a row with only offset 2
    // gives 2 for both.
    int Expected(bool doubleByte) const {
        return doubleByte && doubleByteOffset != kAsSingleByte ? doubleByteOffset : offset;
    }
};

// A function that edits the path in place: the expected bytes afterwards and the BOOL result
// (ignored for functions without one).
struct EditCase {
    const char* name;
    std::string path;
    std::string after;
    // Rows for a function without a result leave this at 0, or write 0 only to reach the
    // double-byte members that follow it.
    int result = 0;
    // The marker is a byte string and not an empty one, so an empty path remains usable as a real
    // double-byte expectation.
    std::string doubleByteAfter = "\x01";  // "\x01": as in a single-byte code page
    int doubleByteResult = kAsSingleByte;

    // The text and the result are overridden independently, so a row may change one and leave the
    // other as in the single-byte reading.
    std::string ExpectedAfter(bool doubleByte) const {
        return doubleByte && doubleByteAfter != "\x01" ? doubleByteAfter : after;
    }
    int ExpectedResult(bool doubleByte) const {
        return doubleByte && doubleByteResult != kAsSingleByte ? doubleByteResult : result;
    }
};

inline const std::vector<PointerCase>& FindExtensionCases() {
    static const std::vector<PointerCase> cases = {
        {"DriveFile", "C:\\dir\\file.txt", 11},
        {"SeveralStops", "a.b.c", 3},
        {"TrailingStop", "file.", 4},
        {"DotFile", ".profile", 0},
        {"TwoStops", "..", 1},
        {"StopInDirectory", "dir.d\\file", 3},
        {"SpacesEndNothing", "a b.c d", 3},
        {"SlashIsNoSeparator", "a/b.c/d", 3},
        {"NoStop", "\\dir\\", 5},
        {"UncNoStop", "\\\\server\\share", 14},
        {"Empty", "", 0},
        {"TrailByteIsNoStop", "a\x81.", 2, 3},
        {"StopAfterTwoByteChar", "\x81\x2E.x", 2, 2},
        {"TwoByteStopLookalike", "x\x81.y", 2, 4},
        {"LoneLeadByteAtEnd", "abc\x81", 4, 4},
        {"StopBeforeLoneLead", "a.b\x81", 1, 1},
    };
    return cases;
}

inline const std::vector<PointerCase>& FindFileNameCases() {
    static const std::vector<PointerCase> cases = {
        {"DriveFile", "C:\\dir\\file.txt", 7},
        {"UncFile", "\\\\server\\share\\dir\\f.txt", 19},
        {"Relative", "a\\b", 2},
        {"Rooted", "\\a", 1},
        {"TrailingSeparatorStays", "a\\b\\", 2},
        {"RootedDirectory", "\\dir\\", 1},
        {"TwoTrailingSeparators", "a\\\\", 2},
        {"ServerTwoTrailing", "\\\\server\\\\", 9},
        {"DriveRoot", "C:\\", 0},
        {"LoneSeparator", "\\", 0},
        {"Server", "\\\\server", 2},
        {"DriveRelative", "C:dir", 0},
        {"SlashesOnly", "C:/dir/file.txt", 0},
        {"Empty", "", 0},
        {"TrailByteIsNoSeparator", "dir\\\x83\\.txt", 6, 4},
        {"TrailingSeparatorAfterTwoByteChar", "\x83\\\\", 2, 0},
        {"LoneLeadByteAtEnd", "abc\x81", 0, 0},
        {"SeparatorBeforeLoneLead", "a\\b\x81", 2, 2},
    };
    return cases;
}

// The cut falls at the last stop, except that a stop at offset 0 stays: .profile is unchanged,
// while .a.b becomes .a. As in the extension search, a stop in a directory name counts, so
// dir.d\file is cut to dir.
inline const std::vector<EditCase>& RemoveExtensionCases() {
    static const std::vector<EditCase> cases = {
        {"DriveFile", "C:\\dir\\file.txt", "C:\\dir\\file"},
        {"UncFile", "\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir\\f"},
        {"SeveralStops", "a.b.c", "a.b"},
        {"TrailingStop", "file.", "file"},
        {"DotFileWithExtension", ".a.b", ".a"},
        {"TwoStops", "..", "."},
        {"DotFileStays", ".profile", ".profile"},
        {"LoneStopStays", ".", "."},
        {"CutInDirectory", "dir.d\\file", "dir"},
        {"NoStop", "a\\b", "a\\b"},
        {"DriveRoot", "C:\\", "C:\\"},
        {"Empty", "", ""},
        {"TrailByteIsNoStop", "x\x81.y", "x\x81", 0, "x\x81.y"},
        {"LoneLeadByteAtEnd", "abc\x81", "abc\x81"},
        {"StopBeforeLoneLead", "a.b\x81", "a"},
    };
    return cases;
}

inline const std::vector<EditCase>& StripToRootCases() {
    static const std::vector<EditCase> cases = {
        {"DriveFile", "C:\\dir\\file.txt", "C:", 1},
        {"DriveRoot", "C:\\", "C:", 1},
        {"LowerCaseDrive", "c:\\", "c:", 1},
        {"DriveTwoSeparators", "C:\\\\", "C:", 1},
        {"DriveAlone", "C:", "C:", 1},
        {"DriveRelative", "C:dir", "C:dir", 0},
        {"DriveRelativeWithSeparator", "C:x\\", "C:x\\", 0},
        {"DriveAndOneMoreByte", "C:x", "C:x", 0},
        // `;` is the colon with its lowest bit flipped.
        {"SemicolonIsNoColon", "C;\\x", "C;\\x", 0},
        {"LetterIsNoColon", "Cx\\", "Cx\\", 0},
        {"DigitIsNoDrive", "1:\\", "1:\\", 0},
        {"ColonAlone", ":\\", ":\\", 0},
        {"DriveWithSlashes", "C:/dir/file.txt", "C:/dir/file.txt", 0},
        {"UncFile", "\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\", 1},
        {"UncShort", "\\\\s\\t\\u\\v", "\\\\s\\t\\", 1},
        {"UncRoot", "\\\\server\\share\\", "\\\\server\\share\\", 1},
        {"UncShareOnly", "\\\\server\\share", "\\\\server\\share", 1},
        {"UncEmptyShare", "\\\\server\\", "\\\\server\\", 1},
        {"UncServerOnly", "\\\\server", "\\\\server", 0},
        {"UncShortest", "\\\\s\\", "\\\\s\\", 1},
        // Both of the first two bytes must be backslashes: one alone before a server and share is
        // no UNC start.
        {"FirstByteIsNoSeparator", "a\\s\\t\\u", "a\\s\\t\\u", 0},
        {"SecondByteIsNoSeparator", "\\as\\t\\u", "\\as\\t\\u", 0},
        {"UncDoubleSeparator", "\\\\server\\\\share", "\\\\server\\\\share", 0},
        {"UncServerTwoTrailing", "\\\\server\\\\", "\\\\server\\\\", 0},
        {"UncNoServerSeparator", "\\\\x", "\\\\x", 0},
        {"ThreeSeparators", "\\\\\\x", "\\\\\\x", 0},
        {"TwoSeparators", "\\\\", "\\\\", 0},
        {"LoneSeparator", "\\", "\\", 0},
        {"RootedRelative", "\\a", "\\a", 0},
        {"SlashedUnc", "//server/share", "//server/share", 0},
        // `]` is the separator with its lowest bit flipped.
        {"ServerOneBitFromTheSeparator", "\\\\]\\s\\x", "\\\\]\\s\\", 1},
        {"DevicePrefixIsAServer", "\\\\?\\C:\\x", "\\\\?\\C:\\", 1},
        {"Empty", "", "", 0},
        {"ShareIsTwoByteChar", "\\\\srv\\\x83\\x\\y", "\\\\srv\\\x83\\", 1, "\\\\srv\\\x83\\x\\",
         1},
        {"ServerIsTwoByteChar", "\\\\\x83\\\\s\\t", "\\\\\x83\\\\s\\t", 0, "\\\\\x83\\\\s\\", 1},
    };
    return cases;
}

// Every path of the tables above, in table order.
inline std::vector<std::string> TablePaths() {
    // Holds copies, and repeats are kept: the empty path, for one, comes from all four tables.
    std::vector<std::string> paths;
    for (const auto& row : FindExtensionCases()) {
        paths.push_back(row.path);
    }
    for (const auto& row : FindFileNameCases()) {
        paths.push_back(row.path);
    }
    // Rows of the editing tables contribute their input path, not the text expected after the
    // edit.
    for (const auto& row : RemoveExtensionCases()) {
        paths.push_back(row.path);
    }
    for (const auto& row : StripToRootCases()) {
        paths.push_back(row.path);
    }
    return paths;
}

// A printable name for a row's bytes, for failure messages.
inline std::string Printable(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "\"";
    // Reading each byte as unsigned keeps values from 0x80 up positive, which the range test and
    // the kHex index below depend on.
    for (unsigned char byte : bytes) {
        // A double quote inside the bytes is written as \x22, so it cannot be taken for the
        // closing one.
        if (byte >= 0x20 && byte < 0x7F && byte != '"') {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            // High half first: 0x81 gives index 8, then 1, and prints as \x81.
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    return text + "\"";
}

}  // namespace pathlyn_cases
