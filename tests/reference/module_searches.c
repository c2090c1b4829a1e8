// The module's own searches, compiled from its header as the fallbacks get them, under their own
// names: the header's inline forms are renamed here so that these can take the names.
#define FindLastMbChar InlineFindLastMbChar
#define FindLastMbCharBeforeLastByte InlineFindLastMbCharBeforeLastByte
#define FindLastMbCharOrEnd InlineFindLastMbCharOrEnd
#define FindFirstMbChar InlineFindFirstMbChar
#define FindFirstMbChars InlineFindFirstMbChars
#include "multibyte/find_mb_char.h"
#undef FindLastMbChar
#undef FindLastMbCharBeforeLastByte
#undef FindLastMbCharOrEnd
#undef FindFirstMbChar
#undef FindFirstMbChars

#include "module_searches.h"

char* FindLastMbChar(const char* string, uint32_t value) {
    return InlineFindLastMbChar(string, value);
}

char* FindLastMbCharBeforeLastByte(const char* string, uint32_t value) {
    return InlineFindLastMbCharBeforeLastByte(string, value);
}

char* FindLastMbCharOrEnd(const char* string, uint32_t value) {
    return InlineFindLastMbCharOrEnd(string, value);
}

char* FindFirstMbChar(const char* string, uint32_t value) {
    return InlineFindFirstMbChar(string, value);
}

char* FindFirstMbChars(const char* string, uint32_t value, char** second) {
    const FirstMatches matches = InlineFindFirstMbChars(string, value, second != NULL);
    if (second != NULL) {
        *second = Writable(matches.second);
    }
    return Writable(matches.first);
}
