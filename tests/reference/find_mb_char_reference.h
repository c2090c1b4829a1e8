// The plain byte-loop forms of the character searches: one character per step, exactly as the
// searches are defined. The module's faster forms are tested, benchmarked and proven against
// these. C, for the model checker too.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// As FindLastMbChar, FindLastMbCharOrEnd and FindFirstMbChar, reading the same g_mbCodePage.
char* ReferenceFindLastMbChar(const char* string, uint32_t value);
// The last match and the one before it, found in the same walk.
char* ReferenceFindLastTwoMbChars(const char* string, uint32_t value, char** previous);
// As FindLastMbCharBeforeLastByte, as the fallback of PathFindFileNameA is defined: the last
// match, or the one before it when the last is the string's last byte.
char* ReferenceFindLastMbCharBeforeLastByte(const char* string, uint32_t value);
char* ReferenceFindLastMbCharOrEnd(const char* string, uint32_t value);
char* ReferenceFindFirstMbChar(const char* string, uint32_t value);
// The first match, and in `next` unless it is null the first match after it, found in the same
// walk: as FindFirstMbChars.
char* ReferenceFindFirstMbChars(const char* string, uint32_t value, char** next);

#ifdef __cplusplus
}
#endif
