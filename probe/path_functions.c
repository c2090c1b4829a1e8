#include "path_functions.h"

#include "exports/fallbacks.h"

const char* const kPlainNames[kFunctionCount] = {"PathFindExtensionA", "PathFindFileNameA",
                                                 "PathIsUNCA", "PathRemoveExtensionA",
                                                 "PathStripToRootA"};
const char* const kDecoratedNames[kFunctionCount] = {
    "_PathFindExtensionA@4", "_PathFindFileNameA@4", "_PathIsUNCA@4", "_PathRemoveExtensionA@4",
    "_PathStripToRootA@4"};

typedef LPSTR(WINAPI* PointerFunction)(LPCSTR);
typedef BOOL(WINAPI* TestFunction)(LPCSTR);
typedef BOOL(WINAPI* EditFunction)(LPSTR);
typedef void(WINAPI* CutFunction)(LPSTR);

static BOOL WINAPI ModelPathIsUNCA(LPCSTR path) {
    (void)path;
    return FALSE;
}

const AnyFunction kModel[kFunctionCount] = {
    (AnyFunction)FallbackPathFindExtensionA, (AnyFunction)FallbackPathFindFileNameA,
    (AnyFunction)ModelPathIsUNCA, (AnyFunction)FallbackPathRemoveExtensionA,
    (AnyFunction)FallbackPathStripToRootA};

Outcome CallPathFunction(AnyFunction function, PathFunction which, char* path) {
    Outcome outcome = {FALSE, 0};
    const char* result = NULL;
    switch (which) {
    case kFindExtension:
    case kFindFileName:
        result = ((PointerFunction)function)(path);
        outcome.isNull = result == NULL;
        outcome.value = result == NULL ? 0 : (LONG_PTR)((ULONG_PTR)result - (ULONG_PTR)path);
        break;
    case kIsUnc:
        outcome.value = ((TestFunction)function)(path);
        break;
    case kRemoveExtension:
        ((CutFunction)function)(path);
        break;
    default:
        outcome.value = ((EditFunction)function)(path);
        break;
    }
    return outcome;
}

BOOL SameOutcome(Outcome left, Outcome right) {
    return left.isNull == right.isNull && left.value == right.value;
}

BOOL Edits(PathFunction which) {
    return which == kRemoveExtension || which == kStripToRoot;
}

void TextOutcome(Text* text, PathFunction which, Outcome outcome) {
    const BOOL offset = which == kFindExtension || which == kFindFileName;
    TextFormat(text,
               which == kRemoveExtension      ? "returned"
               : outcome.isNull               ? "null"
               : offset && outcome.value >= 0 ? "+%ld"
                                              : "%ld",
               (long)outcome.value);
}
