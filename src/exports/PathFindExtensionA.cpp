#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

LPSTR FallbackPathFindExtensionA(LPCSTR path) {
    if (path == nullptr) {
        return nullptr;
    }
    if (char* fullStop = FindLastMbChar(path, '.')) {
        return fullStop;
    }
    return const_cast<LPSTR>(path) + lstrlenA(path);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}
