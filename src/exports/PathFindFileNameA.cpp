#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

LPSTR FallbackPathFindFileNameA(LPCSTR path) {
    if (path == nullptr) {
        return nullptr;
    }
    char* beforeLast = nullptr;
    char* separator = FindLastTwoMbChars(path, '\\', &beforeLast);
    const int length = lstrlenA(path);

    // One trailing backslash belongs to the name (`a\b\` names `b\`), so the name starts after
    // the backslash before it. That one is the last backslash character among the first
    // length - 1 bytes, which the same pass has already found: the path is never written.
    if (separator != nullptr && separator == path + length - 1) {
        separator = beforeLast;
    }
    if (separator == nullptr) {
        return const_cast<LPSTR>(path);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    return separator + 1;
}
