/*
 * Walks a path byte by byte to work out where its extension or file name starts and what is left
 * once the extension is dropped or the path is cut to its root. ExpectedCodePage builds the
 * ModelCodePage that the walks need, from a built-in table or from a CPINFO. The Model functions
 * hand it to LastCharacter and FirstCharacter, which step over double-byte characters whole, so a
 * trail byte with the value of a dot or backslash is never matched. No state is kept between
 * calls.
 */
#include "fallback_model.h"

#include <cstring>

namespace {

struct LeadByteRange {
    UINT codePage;
    // Both ends of a range are included; a pair that starts with 0 is unused.
    unsigned char ranges[3][2];
};

// The double-byte code pages whose lead bytes the module knows without asking the system.
const LeadByteRange kKnownCodePages[] = {
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}, {0, 0}}},
    {936, {{0x81, 0xFE}, {0, 0}, {0, 0}}},
    {949, {{0x81, 0xFE}, {0, 0}, {0, 0}}},
    {950, {{0x81, 0xFE}, {0, 0}, {0, 0}}},
    {1361, {{0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
};

// Marks `first` to `last`, both included. `last` may be at most 255, the end of the table; the
// counter is wider than a byte, so a range up to 0xFF still ends.
void Flag(ModelCodePage& page, unsigned first, unsigned last) {
    for (unsigned value = first; value <= last; ++value) {
        page.leadBytes[value] = true;
    }
}

// The offset of the last character of `path[0, length)` that is `wanted`, or -1; a lead byte
// as the last byte is no character.
int LastCharacter(const ModelCodePage& page, const char* path, size_t length, char wanted) {
    int found = -1;
    for (size_t offset = 0; offset < length;) {
        // Plain char may be signed, so without the cast a byte such as 0x81 would give a negative
        // index.
        const auto byte = static_cast<unsigned char>(path[offset]);
        if (page.isMultibyte && page.leadBytes[byte]) {
            if (offset + 1 == length) {
                break;
            }
            // In code page 932 the bytes 0x83 0x5C are one character; skipping both keeps 0x5C
            // from counting as a backslash.
            offset += 2;
            continue;
        }
        if (path[offset] == wanted) {
            found = static_cast<int>(offset);
        }
        ++offset;
    }
    return found;
}

// The offset of the first `wanted` character of the string that starts at `start`, or -1.
int FirstCharacter(const ModelCodePage& page, const char* path, size_t start, char wanted) {
    // `start` must lie on a character boundary, or a trail byte would be read as a character. At
    // or past the end the loop does not run and the result is -1.
    const size_t length = std::strlen(path);
    for (size_t offset = start; offset < length;) {
        const auto byte = static_cast<unsigned char>(path[offset]);
        if (page.isMultibyte && page.leadBytes[byte]) {
            if (offset + 1 == length) {
                return -1;
            }
            offset += 2;
            continue;
        }
        if (path[offset] == wanted) {
            return static_cast<int>(offset);
        }
        ++offset;
    }
    return -1;
}

}  // namespace

ModelCodePage ExpectedCodePage(UINT codePage, BOOL isValid, BOOL infoResult, const CPINFO& info) {
    ModelCodePage page;
    // The table comes first: for its code pages `isValid`, `infoResult` and `info` have no
    // influence on the result.
    for (const LeadByteRange& known : kKnownCodePages) {
        if (known.codePage == codePage) {
            page.codePage = codePage;
            page.isMultibyte = true;
            for (const auto& range : known.ranges) {
                if (range[0] != 0) {
                    Flag(page, range[0], range[1]);
                }
            }
            return page;
        }
    }
    // UTF-7, UTF-8, and a code page the system cannot describe: single-byte, code page 0.
    if (codePage == 65000 || codePage == 65001 || !isValid || !infoResult) {
        return page;
    }
    page.codePage = codePage;
    // A single-byte code page keeps its own number but flags no lead bytes.
    if (info.MaxCharSize < 2) {
        return page;
    }
    page.isMultibyte = true;
    for (size_t pair = 0; pair < MAX_LEADBYTES / 2; ++pair) {
        const unsigned first = info.LeadByte[2 * pair];
        const unsigned last = info.LeadByte[2 * pair + 1];
        // A zero ends the list early; without one the loop stops after the array's MAX_LEADBYTES /
        // 2 pairs.
        if (first == 0 || last == 0) {
            break;
        }
        if (first <= last) {
            Flag(page, first, last);
        }
    }
    return page;
}

int ModelFindExtension(const ModelCodePage& page, const char* path) {
    if (path == nullptr) {
        return -1;
    }
    const size_t length = std::strlen(path);
    const int stop = LastCharacter(page, path, length, '.');
    // Without a dot the answer is the offset of the terminating NUL, so "abc" gives 3.
    return stop >= 0 ? stop : static_cast<int>(length);
}

int ModelFindFileName(const ModelCodePage& page, const char* path) {
    if (path == nullptr) {
        return -1;
    }
    const size_t length = std::strlen(path);
    int separator = LastCharacter(page, path, length, '\\');
    // One closing backslash belongs to the name. For "C:\dir\" the first walk finds offset 6 of 7
    // bytes, the second sees only the first 6 bytes and finds 2, and the result is 3.
    if (separator >= 0 && static_cast<size_t>(separator) + 1 == length) {
        separator = LastCharacter(page, path, length - 1, '\\');
    }
    // With no separator, -1 + 1 gives 0: the whole path is the name.
    return separator + 1;
}

std::string ModelRemoveExtension(const ModelCodePage& page, const char* path) {
    if (path == nullptr) {
        return "";
    }
    std::string after = path;
    const int stop = LastCharacter(page, path, after.size(), '.');
    // A dot at offset 0 is left alone, so ".txt" stays whole, although ModelFindExtension answers
    // 0 for it.
    if (stop > 0) {
        after.resize(static_cast<size_t>(stop));
    }
    return after;
}

BOOL ModelStripToRoot(const ModelCodePage& page, const char* path, std::string& after) {
    // `after` is set even when the result is FALSE. A null path gives length 0, which fails both
    // tests below, so `path` is not walked.
    after = path != nullptr ? path : "";
    const size_t length = after.size();
    if (length > 2 && after[0] == '\\' && after[1] == '\\' && after[2] != '\\') {
        const int server = FirstCharacter(page, path, 2, '\\');
        // When the server's backslash is the last character, the index equals the length, where
        // std::string yields a NUL; the path then passes unchanged.
        if (server < 0 || after[static_cast<size_t>(server) + 1] == '\\') {
            return FALSE;
        }
        const int share = FirstCharacter(page, path, static_cast<size_t>(server) + 1, '\\');
        // The backslash after the share is kept: in "\\srv\share\dir" it is at offset 11, so 12
        // characters remain. Without it the whole path is the root.
        if (share >= 0) {
            after.resize(static_cast<size_t>(share) + 1);
        }
        return TRUE;
    }
    if (length >= 2 && after[1] == ':' && (length == 2 || after[2] == '\\') &&
        IsCharAlphaA(after[0])) {
        after.resize(2);
        return TRUE;
    }
    return FALSE;
}
