// The module's own searches, compiled from its header as the fallbacks get them, under their own
// names: the header's inline forms are renamed here so that these can take the names.
#define FindLastMbChar InlineFindLastMbChar
#define FindLastTwoMbChars InlineFindLastTwoMbChars
#define FindLastMbCharOrEnd InlineFindLastMbCharOrEnd
#define FindFirstMbChar InlineFindFirstMbChar
#include "multibyte/find_mb_char.h"
#undef FindLastMbChar
#undef FindLastTwoMbChars
#undef FindLastMbCharOrEnd
#undef FindFirstMbChar

#include "module_searches.h"

char* FindLastMbChar(const char* string, uint32_t value) {
    return InlineFindLastMbChar(string, value);
}

char* FindLastTwoMbChars(const char* string, uint32_t value, char** previous) {
    return InlineFindLastTwoMbChars(string, value, previous);
}

char* FindLastMbCharOrEnd(const char* string, uint32_t value) {
    return InlineFindLastMbCharOrEnd(string, value);
}

char* FindFirstMbChar(const char* string, uint32_t value) {
    return InlineFindFirstMbChar(string, value);
}
