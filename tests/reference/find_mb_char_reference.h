// The plain byte-loop forms of the character searches: one character per step, exactly as the
// searches are defined. The module's faster forms are tested, benchmarked and proven against
// these. C, for the model checker too.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// As FindLastMbChar, FindLastTwoMbChars, FindLastMbCharOrEnd and FindFirstMbChar, reading the
// same g_mbCodePage.
char* ReferenceFindLastMbChar(const char* string, uint32_t value);
char* ReferenceFindLastTwoMbChars(const char* string, uint32_t value, char** previous);
char* ReferenceFindLastMbCharOrEnd(const char* string, uint32_t value);
char* ReferenceFindFirstMbChar(const char* string, uint32_t value);

#ifdef __cplusplus
}
#endif
