// The module's searches and fallbacks, which are inline in its C source, compiled once for each
// width of word the searches can read (module_searches.c, word_builds.cmake): a table for each
// width, which the C++ tests, fuzzers and benchmarks call.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WordBuild {  // NOLINT(modernize-use-using): C
    unsigned wordBytes;     // the width of the word the searches read
    char* (*findLastMbChar)(const char* string, uint32_t value);
    char* (*findLastMbCharBeforeLastByte)(const char* string, uint32_t value);
    char* (*findLastMbCharOrEnd)(const char* string, uint32_t value);
    char* (*findFirstMbChar)(const char* string, uint32_t value);
    // FindFirstMbChars, its second match asked for when `second` is not null, and given there.
    char* (*findFirstMbChars)(const char* string, uint32_t value, char** second);
    LPSTR(WINAPI* pathFindExtensionA)(LPCSTR path);
    LPSTR(WINAPI* pathFindFileNameA)(LPCSTR path);
    void(WINAPI* pathRemoveExtensionA)(LPSTR path);
    BOOL(WINAPI* pathStripToRootA)(LPSTR path);
} WordBuild;

extern const WordBuild kWord4Build;
extern const WordBuild kWord8Build;

#ifdef __cplusplus
}

// Both widths, for a test to run at each.
inline const WordBuild* const kWordBuilds[] = {&kWord4Build, &kWord8Build};
#endif
