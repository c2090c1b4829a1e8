#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

namespace {

BOOL StripToUncRoot(LPSTR path) {
    const char* serverEnd = FindFirstMbChar(path + 2, '\\');
    if (serverEnd == nullptr) {
        return FALSE;  // `\\server`: no share at all
    }
    if (serverEnd[1] == '\\') {
        return FALSE;  // `\\server\\share`: the share name is empty
    }
    char* shareEnd = FindFirstMbChar(serverEnd + 1, '\\');
    if (shareEnd != nullptr) {
        shareEnd[1] = '\0';
    }
    return TRUE;
}

}  // namespace

BOOL WINAPI FallbackPathStripToRootA(LPSTR path) {
    // The length comes first: it is 0 for a null path, which then fails every test below
    // without being read.
    const int length = lstrlenA(path);

    if (length > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\') {
        return StripToUncRoot(path);
    }

    // The platform's drive-letter test comes last, as it is the dearest.
    if (length >= 2 && path[1] == ':' && (length == 2 || path[2] == '\\') &&
        IsCharAlphaByte(static_cast<unsigned char>(path[0])) != 0) {
        path[2] = '\0';
        return TRUE;
    }
    return FALSE;
}
