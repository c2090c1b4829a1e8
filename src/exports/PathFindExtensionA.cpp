#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

LPSTR WINAPI FallbackPathFindExtensionA(LPCSTR path) {
    if (path == nullptr) {
        return nullptr;
    }
    // Without a full stop the answer is the terminator, where the search's one pass has ended
    // anyway: the same position as the path's start plus its length, without a second pass.
    return FindLastMbCharOrEnd(path, '.');
}
