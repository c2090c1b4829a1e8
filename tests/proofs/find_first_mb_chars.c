// Proves, for every string of up to PATHLYN_PROOF_BYTES bytes at every offset in a word,
// every code-page description, every 32-bit value and both modes: FindFirstMbChars gives the
// first match and, when asked, the next one after it, as the plain forward walk does, and reads
// nothing outside the words that hold the string's bytes. The UNC root's two backslashes are
// found this way.
#include <stdbool.h>

#include "find_mb_char_reference.h"
#include "multibyte/find_mb_char.h"
#include "proof_support.h"

bool nondet_bool(void);

int main(void) {
    AnyCodePage();
    const ProofString proof = AnyString();
    const uint32_t value = AnyValue();
    const bool wantSecond = nondet_bool();

    char* expectedSecond = NULL;
    const char* expectedFirst =
        ReferenceFindFirstMbChars(proof.string, value, wantSecond ? &expectedSecond : NULL);
    const FirstMatches matches = FindFirstMbChars(proof.string, value, wantSecond);
    __CPROVER_assert(matches.first == expectedFirst, "the first match is the plain walk's");
    __CPROVER_assert(matches.second == expectedSecond,
                     "the match after it is the plain walk's, and none when not asked for");
    return 0;
}
