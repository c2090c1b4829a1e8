#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

LPSTR WINAPI FallbackPathFindExtensionA(LPCSTR path) {
    if (path == nullptr) {
        return nullptr;
    }
    // Without a full stop the answer is the terminator, where the search's one pass has ended
    // anyway: the same position as the path's start plus its length, without a second pass.
#if defined(PATHLYN_PLANTED_FAULT_NULL_FOR_TERMINATOR)
    return FindLastMbChar(path, '.');  // a fault that only a test variant plants: null
#else
    return FindLastMbCharOrEnd(path, '.');
#endif
}
