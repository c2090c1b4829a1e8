// Proves, for every path of up to PATHLYN_PROOF_BYTES bytes at every offset in a word and
// every code-page description: the fallback of PathFindFileNameA gives the position the same
// fallback gives over the plain searches, writes nothing, reads nothing outside the path's
// words, and answers a null path without reading it.
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    const ProofString path = AnyString();
    const ProofString original = CopyOf(path, g_firstCopyBlock);
    const ProofString plain = CopyOf(path, g_secondCopyBlock);

    const char* found = FallbackPathFindFileNameA(path.string);
    __CPROVER_assert(found == SamePlace(PlainPathFindFileNameA(plain.string), plain, path),
                     "the fallback gives the plain build's position");
    ExpectAtMostNuls(original, path, 0);
    __CPROVER_assert(FallbackPathFindFileNameA(NULL) == NULL, "a null path gives null");
    return 0;
}
