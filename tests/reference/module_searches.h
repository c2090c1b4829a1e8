// The module's searches, which are inline in its C source, as functions that the C++ tests,
// fuzzers and benchmarks call (module_searches.c).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

char* FindLastMbChar(const char* string, uint32_t value);
char* FindLastMbCharBeforeLastByte(const char* string, uint32_t value);
char* FindLastMbCharOrEnd(const char* string, uint32_t value);
char* FindFirstMbChar(const char* string, uint32_t value);
// FindFirstMbChars, its second match asked for when `second` is not null, and given there.
char* FindFirstMbChars(const char* string, uint32_t value, char** second);

#ifdef __cplusplus
}
#endif
