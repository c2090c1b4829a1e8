// The searches the fallbacks call, answered by the plain reference forms. Linked with the
// fallbacks' own sources, this gives the benchmark an independent build of every fallback that
// the module's answers are checked against.
#include "find_mb_char_reference.h"
#include "multibyte/mb_code_page.h"

char* FindLastMbChar(const char* string, uint32_t value) {
    return ReferenceFindLastMbChar(string, value);
}

char* FindLastTwoMbChars(const char* string, uint32_t value, char** previous) {
    return ReferenceFindLastTwoMbChars(string, value, previous);
}

char* FindFirstMbChar(const char* string, uint32_t value) {
    return ReferenceFindFirstMbChar(string, value);
}

char* FindLastMbCharOrEnd(const char* string, uint32_t value) {
    return ReferenceFindLastMbCharOrEnd(string, value);
}
