// Proves, for every path of up to PATHLYN_PROOF_BYTES bytes at every offset in a word,
// every code-page description and every answer of the platform's letter test: the fallback of
// PathStripToRootA gives the result and leaves the path as the same fallback over the plain
// searches does, writes at most one NUL, inside the path, reads nothing outside the path's
// words, and gives FALSE for a null path without reading it.
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    AnyAlphabet();
    const ProofString path = AnyString();
    const ProofString original = CopyOf(path, g_firstCopyBlock);
    const ProofString plain = CopyOf(path, g_secondCopyBlock);

    const BOOL stripped = FallbackPathStripToRootA(path.string);
    __CPROVER_assert(stripped == PlainPathStripToRootA(plain.string),
                     "the fallback gives the plain build's result");
    ExpectSameBytes(path, plain);
    ExpectAtMostNuls(original, path, 1);
    __CPROVER_assert(FallbackPathStripToRootA(NULL) == FALSE, "a null path gives FALSE");
    return 0;
}
