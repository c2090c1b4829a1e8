// The process's ANSI code page as the character searches, which are C, see it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Which byte values begin a two-byte character in one code page.
typedef struct MbCodePage {  // NOLINT(modernize-use-using): C reads it too
    // The code page this description was built for; 0 until a build succeeds.
    uint32_t codePage;
    // false: every byte is one character. true: a byte flagged in leadBytes and the byte after it
    // form one character, even if no byte is flagged.
    bool isMultibyte;
    // Indexed by byte value. 0x00 is never flagged, and nothing is flagged when !isMultibyte.
    bool leadBytes[256];
} MbCodePage;

// clang reaches another file's global through a pointer of its own, in case the global lives in
// another module, unless the declaration says it is the module's own. GCC knows that already.
#if defined(__clang__)
#define PATHLYN_MODULE_OWN __attribute__((visibility("hidden")))
#else
#define PATHLYN_MODULE_OWN
#endif

// The one description every search reads. It starts out single-byte with code page 0, and only
// InitAnsiCodePage, at the module's attach, replaces it.
extern MbCodePage g_mbCodePage PATHLYN_MODULE_OWN;

// One row of the code pages whose lead bytes are known without asking the system.
typedef struct BuiltInCodePage {  // NOLINT(modernize-use-using): C reads it too
    uint32_t codePage;
    // Up to three inclusive ranges (first, last); unused ranges are {0, 0}.
    uint8_t leadByteRanges[3][2];
} BuiltInCodePage;

extern const BuiltInCodePage kBuiltInCodePages[5];

// Describes the process's ANSI code page into `description`. Returns false, leaving
// `description` unspecified, for UTF-7, UTF-8, a code page the system does not have, or one it
// cannot describe.
bool BuildAnsiCodePage(MbCodePage* description);

// Publishes the description of the process's ANSI code page in g_mbCodePage. Only the first call
// in a load of the module does anything; when that call cannot describe the code page,
// g_mbCodePage stays single-byte.
void InitAnsiCodePage(void);  // NOLINT(modernize-redundant-void-arg): C needs the prototype

// True when `byte` begins a two-byte character in g_mbCodePage.
static inline bool IsLeadByte(uint8_t candidate) {
    return g_mbCodePage.leadBytes[candidate];
}

#ifdef __cplusplus
}
#endif
