// The plain byte-loop forms of the character searches: one character per step, exactly as the
// searches are defined. The module's faster forms are tested and benchmarked against these.
#pragma once

#include <stdint.h>

// As FindLastMbChar, FindLastTwoMbChars, FindLastMbCharOrEnd and FindFirstMbChar, reading the
// same g_mbCodePage.
char* ReferenceFindLastMbChar(const char* string, uint32_t value);
char* ReferenceFindLastTwoMbChars(const char* string, uint32_t value, char** previous);
char* ReferenceFindLastMbCharOrEnd(const char* string, uint32_t value);
char* ReferenceFindFirstMbChar(const char* string, uint32_t value);
