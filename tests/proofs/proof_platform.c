// What the module's start-up and the platform give the core, for the proofs: the description
// the searches read, which each harness sets to any value, and the two platform functions the
// fallbacks call.
#include <stdbool.h>
#include <stddef.h>

#include "multibyte/mb_code_page.h"
#include "platform/platform.h"

MbCodePage g_mbCodePage;

// Which bytes the platform deems letters: any set, fixed for the whole run, so both builds of
// a fallback that a harness compares meet the same answers.
bool g_alphabetic[256];

int lstrlenA(LPCSTR string) {
    if (string == NULL) {
        return 0;
    }
    int length = 0;
    while (string[length] != '\0') {
        ++length;
    }
    return length;
}

BOOL IsCharAlphaA(CHAR character) {
    return g_alphabetic[(unsigned char)character] ? TRUE : FALSE;
}
