// Proves, for every string of up to PATHLYN_PROOF_BYTES bytes at every offset in a word,
// every code-page description and every 32-bit value: FindLastMbCharOrEnd gives the plain walk's
// last match or else the terminator, also the one after a lead byte, and reads nothing outside
// the words that hold the string's bytes.
#include "find_mb_char_reference.h"
#include "multibyte/find_mb_char.h"
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    const ProofString proof = AnyString();
    const uint32_t value = AnyValue();

    const char* expected = ReferenceFindLastMbCharOrEnd(proof.string, value);
    __CPROVER_assert(FindLastMbCharOrEnd(proof.string, value) == expected,
                     "FindLastMbCharOrEnd gives the plain walk's answer");
    return 0;
}
