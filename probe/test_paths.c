/*
 * Builds one array of byte paths: a fixed list, two of 259 bytes, then 2000 joined at random from
 * short pieces. The array is allocated once at an upper bound and Add appends without a check, so
 * a further call to Add needs room in that bound. The pieces depend on the lead bytes in
 * g_mbCodePage, which must be set before MakeTestPaths runs; the constant seed makes the random
 * part repeatable.
 */
#include <windows.h>

#include "test_paths.h"

#include <stdlib.h>
#include <string.h>

#include "multibyte/mb_code_page.h"

enum { kGeneratedPaths = 2000, kLongestPiece = 2, kMostPieces = 64 };

// The fixed paths, each ended by a newline, which no path holds.
static const char kFixedPaths[] =
    "\n\\\n\\\\\n\\\\s\\\n\\\\srv\n\\\\srv\\share\n\\\\srv\\share\\dir\\f.txt\n\\\\srv\\\\share\n"
    "\\\\\\x\nC:\nC:\\\nC:x\nC:\\dir\\file.txt\nC:file.txt\nc:\\a.b\\c\n1:\\\n::\ndir.d\\file\n"
    "\\dir\\\na\\b\\\nab\n.\n..\n.txt\na.b.c\nfile.\n\\.\n/a/b.c\n .x\na:b:c\n";

static void Add(TestPaths* paths, const char* bytes, size_t length) {
    TestPath* path = &paths->paths[paths->count++];
    path->length = (unsigned short)length;
    memcpy(path->bytes, bytes, length);
}

static BOOL IsLead(unsigned value) {
    // The bound makes 0x100, which the edge test below asks about after 0xFF, count as no lead
    // byte.
    return value <= 0xFF && g_mbCodePage.isMultibyte && g_mbCodePage.leadBytes[value];
}

void MakeTestPaths(TestPaths* paths) {
    paths->count = 0;
    // A fixed path takes at least its newline, so the list's size in bytes is no less than its
    // number of paths; the 2 are the longest ones.
    paths->paths = (TestPath*)calloc(sizeof kFixedPaths + 2 + kGeneratedPaths, sizeof(TestPath));
    if (paths->paths == NULL) {
        ExitProcess(ERROR_OUTOFMEMORY);
    }
    for (const char* path = kFixedPaths; *path != '\0'; path = strchr(path, '\n') + 1) {
        Add(paths, path, (size_t)(strchr(path, '\n') - path));
    }
    // The longest path a caller may give, once of names and once of 0x83, a lead byte in most
    // double-byte code pages.
    char longest[259];
    for (size_t index = 0; index < sizeof longest; ++index) {
        longest[index] = index % 8 == 2 ? '\\' : index % 8 == 6 ? '.' : 'n';
    }
    Add(paths, longest, sizeof longest);
    memset(longest, 0x83, sizeof longest);
    Add(paths, longest, sizeof longest);

    char pieces[kMostPieces][kLongestPiece];
    size_t widths[kMostPieces];
    size_t count = 0;
    static const char kPlain[] = "\\\\.:aC /5";
    for (const char* plain = kPlain; *plain != '\0'; ++plain) {
        pieces[count][0] = *plain;
        widths[count++] = 1;
    }
    static const char kTrails[] = "\\.:a";
    // A lead byte adds five pieces, itself and four pairs, so the loop runs only while five more
    // fit.
    for (unsigned value = 0x80; value <= 0xFF && count + 5 <= kMostPieces; ++value) {
        // With lead bytes 0x81 to 0x9F alone, the edges are 0x80, 0x81, 0x9F, 0xA0 and 0xFF.
        const BOOL edge = value == 0x80 || value == 0xFF || IsLead(value) != IsLead(value - 1) ||
                          IsLead(value) != IsLead(value + 1);
        if (!edge && value != 0x83) {
            continue;
        }
        pieces[count][0] = (char)value;
        widths[count++] = 1;
        for (const char* trail = kTrails; IsLead(value) && *trail != '\0'; ++trail) {
            pieces[count][0] = (char)value;
            pieces[count][1] = *trail;
            widths[count++] = 2;
        }
    }
    // The seed must not be 0, as the shifts and XORs of NEXT would then give 0 for ever.
    unsigned state = 0x2545F491U;
#define NEXT(bound) \
    (state ^= state << 13, state ^= state >> 17, state ^= state << 5, state % (bound))
    for (int made = 0; made < kGeneratedPaths; ++made) {
        // A prefix of two bytes and at most nine pieces of two make 20 bytes, within these 22.
        char path[2 + 10 * kLongestPiece];
        size_t length = 0;
        const unsigned start = NEXT(4U);
        if (start < 2) {
            memcpy(path, start == 0 ? "\\\\" : "C:", 2);
            length = 2;
        }
        for (unsigned piece = NEXT(10U); piece > 0; --piece) {
            const unsigned which = NEXT((unsigned)count);
            memcpy(path + length, pieces[which], widths[which]);
            length += widths[which];
        }
        Add(paths, path, length);
    }
#undef NEXT
}
