#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"

void WINAPI FallbackPathRemoveExtensionA(LPSTR path) {
    if (path == nullptr) {
        return;
    }
    // The last full stop of the whole path, so a cut can fall in a directory (`dir.d\file`
    // becomes `dir`); a leading one names a dot file and stays.
    char* fullStop = FindLastMbChar(path, '.');
    if (fullStop != nullptr && fullStop != path) {
        *fullStop = '\0';
    }
}
