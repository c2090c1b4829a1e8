// Forced ahead of the fallbacks' source, this takes the place of the module's searches with the
// plain reference forms, so that the same fallbacks build a second time over them: the build the
// benchmark and the proofs hold the module's fallbacks to.
#pragma once

// The module's searches, whose header is then left out.
#define PATHLYN_FIND_MB_CHAR_H

#include "find_mb_char_reference.h"

// The fallbacks' one conversion of a caller's read-only path into their result.
static inline char* Writable(const char* position) {
    const union {
        const char* read;
        char* write;
    } view = {position};
    return view.write;
}

#define FindLastMbChar ReferenceFindLastMbChar
#define FindLastMbCharBeforeLastByte ReferenceFindLastMbCharBeforeLastByte
#define FindLastMbCharOrEnd ReferenceFindLastMbCharOrEnd
#define FindFirstMbChar ReferenceFindFirstMbChar
