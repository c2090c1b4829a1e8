// Proves, for every string of up to PATHLYN_PROOF_BYTES bytes at every offset in a word,
// every code-page description and every 32-bit value: FindFirstMbChar gives what the plain
// forward walk gives, and reads nothing outside the words that hold the string's bytes.
#include "find_mb_char_reference.h"
#include "multibyte/find_mb_char.h"
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    const ProofString proof = AnyString();
    const uint32_t value = AnyValue();

    const char* expected = ReferenceFindFirstMbChar(proof.string, value);
    __CPROVER_assert(FindFirstMbChar(proof.string, value) == expected,
                     "FindFirstMbChar gives the plain walk's answer");
    return 0;
}
