// Forced ahead of the fallbacks' source, this takes the place of the module's searches with the
// plain reference forms, so that the same fallbacks build a second time over them: the build the
// benchmark and the proofs hold the module's fallbacks to. The module's header comes in under
// other names, for what the fallbacks use of it besides the searches.
#pragma once

#define FindLastMbChar ModuleFindLastMbChar
#define FindLastMbCharBeforeLastByte ModuleFindLastMbCharBeforeLastByte
#define FindLastMbCharOrEnd ModuleFindLastMbCharOrEnd
#define FindFirstMbChar ModuleFindFirstMbChar
#define FindFirstMbChars ModuleFindFirstMbChars
#include "multibyte/find_mb_char.h"
#undef FindLastMbChar
#undef FindLastMbCharBeforeLastByte
#undef FindLastMbCharOrEnd
#undef FindFirstMbChar
#undef FindFirstMbChars

#include "find_mb_char_reference.h"

// The plain walk's two matches, in the form the module's forward search hands them back.
static inline FirstMatches PlainFindFirstMbChars(const char* string, uint32_t value,
                                                 bool wantSecond) {
    char* second = NULL;
    const char* first = ReferenceFindFirstMbChars(string, value, wantSecond ? &second : NULL);
    const FirstMatches matches = {first, second};
    return matches;
}

#define FindLastMbChar ReferenceFindLastMbChar
#define FindLastMbCharBeforeLastByte ReferenceFindLastMbCharBeforeLastByte
#define FindLastMbCharOrEnd ReferenceFindLastMbCharOrEnd
#define FindFirstMbChar ReferenceFindFirstMbChar
#define FindFirstMbChars PlainFindFirstMbChars
