// The four fallbacks, in C, each with its own inline searches; the model checker reads this file.
#include "exports/fallbacks.h"

#include "multibyte/find_mb_char.h"

LPSTR WINAPI FallbackPathFindExtensionA(LPCSTR path) {
    if (path == NULL) {
        return NULL;
    }
    // Without a full stop the answer is the terminator, which the search reaches before it looks
    // back: the same position as the path's start plus its length, without a count of its own.
    return FindLastMbCharOrEnd(path, '.');
}

LPSTR WINAPI FallbackPathFindFileNameA(LPCSTR path) {
    if (path == NULL) {
        return NULL;
    }
    // One trailing backslash belongs to the name (`a\b\` names `b\`), so the name starts after
    // the last backslash character among all but the last byte: the one before a trailing
    // backslash, or else the last one. The search finds the terminator on its way, so no length
    // count is needed, and the path is never written.
    const char* separator = FindLastMbCharBeforeLastByte(path, '\\');
    return Writable(separator != NULL ? separator + 1 : path);
}

void WINAPI FallbackPathRemoveExtensionA(LPSTR path) {
    if (path == NULL) {
        return;
    }
    // The last full stop of the whole path, so a cut can fall in a directory (`dir.d\file`
    // becomes `dir`); a leading one names a dot file and stays.
    char* fullStop = FindLastMbChar(path, '.');
    if (fullStop != NULL && fullStop != path) {
        *fullStop = '\0';
    }
}

#if defined(_WIN32)
// IsCharAlphaA takes a CHAR in a 32-bit stack slot; called through this view of it, the slot
// holds the byte's value zero-extended, whatever the signedness of char. The call is still the
// one indirect call through the import table.
static BOOL IsCharAlphaByte(unsigned char value) {
    typedef BOOL(WINAPI * ByteTest)(UINT);
    ByteTest isAlphabetic = (ByteTest)(void (*)(void))IsCharAlphaA;
    return isAlphabetic(value);
}
#else
static BOOL IsCharAlphaByte(unsigned char value) {
    return IsCharAlphaA((CHAR)value);
}
#endif

// One forward search finds both of a UNC root's backslashes: the first ends the server's name
// and the second the share's.
__attribute__((noinline)) static BOOL StripToUncRoot(LPSTR path) {
    const FirstMatches ends = FindFirstMbChars(path + 2, '\\', true);
    if (ends.first == NULL || ends.second == ends.first + 1) {
        return FALSE;  // `\\server`, or `\\server\\share`: no share, or an empty name
    }
    if (ends.second != NULL) {
        Writable(ends.second)[1] = '\0';
    }
    return TRUE;
}

BOOL WINAPI FallbackPathStripToRootA(LPSTR path) {
    // The length comes first: it is 0 for a null path, which then fails every test below
    // without being read.
    const int length = lstrlenA(path);

    if (length > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\') {
        return StripToUncRoot(path);
    }

    // The platform's drive-letter test comes last, as it is the dearest.
    if (length >= 2 && path[1] == ':' && (length == 2 || path[2] == '\\') &&
        IsCharAlphaByte((unsigned char)path[0]) != 0) {
        path[2] = '\0';
        return TRUE;
    }
    return FALSE;
}
