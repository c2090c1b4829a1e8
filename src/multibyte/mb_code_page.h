// The process's ANSI code page as the character searches see it, and the searches themselves.
#pragma once

#include <stdint.h>

// Which byte values begin a two-byte character in one code page.
struct MbCodePage {
    // The code page this description was built for; 0 until a build succeeds.
    uint32_t codePage;
    // false: every byte is one character. true: a byte flagged in leadBytes and the byte after it
    // form one character, even if no byte is flagged.
    bool isMultibyte;
    // Indexed by byte value. 0x00 is never flagged, and nothing is flagged when !isMultibyte.
    bool leadBytes[256];
};

// The one description every search reads. It starts out single-byte with code page 0, and only
// InitAnsiCodePage, at the module's attach, replaces it.
extern MbCodePage g_mbCodePage;

// One row of the code pages whose lead bytes are known without asking the system.
struct BuiltInCodePage {
    uint32_t codePage;
    // Up to three inclusive ranges (first, last); unused ranges are {0, 0}.
    uint8_t leadByteRanges[3][2];
};

extern const BuiltInCodePage kBuiltInCodePages[5];

// Describes the process's ANSI code page into `description`. Returns false, leaving
// `description` unspecified, for UTF-7, UTF-8, a code page the system does not have, or one it
// cannot describe.
bool BuildAnsiCodePage(MbCodePage& description);

// Publishes the description of the process's ANSI code page in g_mbCodePage. Only the first call
// in a load of the module does anything; when that call cannot describe the code page,
// g_mbCodePage stays single-byte.
void InitAnsiCodePage();

// True when `byte` begins a two-byte character in g_mbCodePage.
inline bool IsLeadByte(uint8_t candidate) {
    return g_mbCodePage.leadBytes[candidate];
}

// The last character of the NUL-terminated `string`, terminator included, whose value equals
// `value`, or null. A character's value is its byte, or lead byte * 256 + second byte. A lead byte
// right before the terminator is no character, and neither is that terminator.
char* FindLastMbChar(const char* string, uint32_t value);

// As FindLastMbChar, but also gives the match before the last one in `previous` (null if there
// is none), found in the same pass.
char* FindLastTwoMbChars(const char* string, uint32_t value, char** previous);

// As FindLastMbChar, but gives the position of the terminator instead of null when nothing
// matches: for a string that ends in a lead byte, the terminator after that lead byte.
char* FindLastMbCharOrEnd(const char* string, uint32_t value);

// The first character of the NUL-terminated `string` whose value equals `value`, or null.
char* FindFirstMbChar(const char* string, uint32_t value);
