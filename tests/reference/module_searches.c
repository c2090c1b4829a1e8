// The module's own searches and fallbacks, compiled from its sources as the module compiles them,
// at the width of word PATHLYN_WORD_BYTES, in the table PATHLYN_WORD_BUILD. word_builds.cmake
// sets both and gives the fallbacks names of the width's own, so both widths link into one
// program.
#include "module_searches.h"

#include "exports/fallbacks.h"
#include "multibyte/find_mb_char.h"

#ifndef PATHLYN_WORD_BUILD
#error "PATHLYN_WORD_BUILD, the name of this width's table, is not set"
#endif

static char* Last(const char* string, uint32_t value) {
    return FindLastMbChar(string, value);
}

static char* LastBeforeLastByte(const char* string, uint32_t value) {
    return FindLastMbCharBeforeLastByte(string, value);
}

static char* LastOrEnd(const char* string, uint32_t value) {
    return FindLastMbCharOrEnd(string, value);
}

static char* First(const char* string, uint32_t value) {
    return FindFirstMbChar(string, value);
}

static char* FirstTwo(const char* string, uint32_t value, char** second) {
    const FirstMatches matches = FindFirstMbChars(string, value, second != NULL);
    if (second != NULL) {
        *second = Writable(matches.second);
    }
    return Writable(matches.first);
}

const WordBuild PATHLYN_WORD_BUILD = {
    sizeof(Word),
    Last,
    LastBeforeLastByte,
    LastOrEnd,
    First,
    FirstTwo,
    FallbackPathFindExtensionA,
    FallbackPathFindFileNameA,
    FallbackPathRemoveExtensionA,
    FallbackPathStripToRootA,
};
