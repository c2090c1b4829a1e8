// Proves, for every string of up to PATHLYN_PROOF_BYTES bytes at every offset in a word,
// every code-page description and every 32-bit value: FindLastMbCharBeforeLastByte gives the
// plain walk's last match, or the match before it when the last is the string's last byte, and
// reads nothing outside the words that hold the string's bytes.
#include "find_mb_char_reference.h"
#include "multibyte/find_mb_char.h"
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    const ProofString proof = AnyString();
    const uint32_t value = AnyValue();

    char* previous = NULL;
    const char* last = ReferenceFindLastTwoMbChars(proof.string, value, &previous);
    const char* expected = last != NULL && last[0] != '\0' && last[1] == '\0' ? previous : last;
    __CPROVER_assert(FindLastMbCharBeforeLastByte(proof.string, value) == expected,
                     "FindLastMbCharBeforeLastByte gives the plain walk's match");
    return 0;
}
