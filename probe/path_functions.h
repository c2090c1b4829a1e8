// The five path functions, called through one table whatever module they come from, and their
// answers as values that are equal exactly when the answers are.
#pragma once

#include <windows.h>

#include "text.h"

typedef void (*AnyFunction)(void);

typedef enum PathFunction {
    kFindExtension,
    kFindFileName,
    kIsUnc,
    kRemoveExtension,
    kStripToRoot,
    kFunctionCount
} PathFunction;

extern const char* const kPlainNames[kFunctionCount];
extern const char* const kDecoratedNames[kFunctionCount];

// What the module's answers are held to: its own fallbacks, built over the plain searches and
// reading the probe's own description of the code page; PathIsUNCA has none and gives FALSE.
extern const AnyFunction kModel[kFunctionCount];

// A pointer result as null or its offset from the path (the address itself for a null path),
// a BOOL as its value; PathRemoveExtensionA gives nothing.
typedef struct Outcome {
    BOOL isNull;
    LONG_PTR value;
} Outcome;

Outcome CallPathFunction(AnyFunction function, PathFunction which, char* path);
BOOL SameOutcome(Outcome left, Outcome right);
void TextOutcome(Text* text, PathFunction which, Outcome outcome);  // "+3", "null", "1", "returned"
BOOL Edits(PathFunction which);  // true for the two that edit the path
