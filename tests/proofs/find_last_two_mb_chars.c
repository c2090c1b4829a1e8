// Proves, for every string of up to PATHLYN_PROOF_BYTES bytes at each of the four alignments,
// every code-page description and every 32-bit value: FindLastTwoMbChars gives the plain walk's
// last match and the match before it, and reads nothing outside the words that hold the
// string's bytes.
#include "find_mb_char_reference.h"
#include "multibyte/find_mb_char.h"
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    const ProofString proof = AnyString();
    const uint32_t value = AnyValue();

    char* expectedPrevious = NULL;
    const char* expected = ReferenceFindLastTwoMbChars(proof.string, value, &expectedPrevious);
    char* previous = NULL;
    __CPROVER_assert(FindLastTwoMbChars(proof.string, value, &previous) == expected,
                     "FindLastTwoMbChars gives the plain walk's last match");
    __CPROVER_assert(previous == expectedPrevious,
                     "FindLastTwoMbChars gives the plain walk's match before the last");
    return 0;
}
