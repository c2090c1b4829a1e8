#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

LPSTR WINAPI FallbackPathFindFileNameA(LPCSTR path) {
    if (path == nullptr) {
        return nullptr;
    }
    char* beforeLast = nullptr;
    char* separator = FindLastTwoMbChars(path, '\\', &beforeLast);

    // One trailing backslash belongs to the name (`a\b\` names `b\`), so the name starts after
    // the backslash before it. That one is the last backslash character among all but the last
    // byte, which the same pass has already found: the path is never written. A backslash is
    // the last byte exactly when the terminator follows it, so no length count is needed.
    if (separator != nullptr && separator[1] == '\0') {
        separator = beforeLast;
    }
    if (separator == nullptr) {
        return const_cast<LPSTR>(path);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    return separator + 1;
}
