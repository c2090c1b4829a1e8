#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

namespace {

// Test variants of the module plant faults here; the shipped module defines neither.
#if defined(PATHLYN_PLANTED_FAULT_DRIVE_ANY_THIRD_BYTE)
constexpr int kLongestBareDrive = 3;  // `C:x` would pass for a drive root
#else
constexpr int kLongestBareDrive = 2;  // `C:`
#endif
#if defined(PATHLYN_PLANTED_FAULT_TRUE_IS_TWO)
constexpr BOOL kRootFound = 2;
#else
constexpr BOOL kRootFound = TRUE;
#endif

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
    if (length >= 2 && path[1] == ':' && (length <= kLongestBareDrive || path[2] == '\\') &&
        IsCharAlphaByte(static_cast<unsigned char>(path[0])) != 0) {
        path[2] = '\0';
        return kRootFound;
    }
    return FALSE;
}
