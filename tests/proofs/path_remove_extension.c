// Proves, for every path of up to PATHLYN_PROOF_BYTES bytes at every offset in a word and
// every code-page description: the fallback of PathRemoveExtensionA leaves the path as the same
// fallback over the plain searches leaves it, writes at most one NUL, inside the path, reads
// nothing outside the path's words, and leaves a null path alone without reading it.
#include "proof_support.h"

int main(void) {
    AnyCodePage();
    const ProofString path = AnyString();
    const ProofString original = CopyOf(path, g_firstCopyBlock);
    const ProofString plain = CopyOf(path, g_secondCopyBlock);

    FallbackPathRemoveExtensionA(path.string);
    PlainPathRemoveExtensionA(plain.string);
    ExpectSameBytes(path, plain);
    ExpectAtMostNuls(original, path, 1);
    FallbackPathRemoveExtensionA(NULL);
    return 0;
}
