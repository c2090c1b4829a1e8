// What the test programs can see of the system-library double.
#pragma once

enum DoubleFunction {
    kDoubleFindExtension,
    kDoubleFindFileName,
    kDoubleIsUnc,
    kDoubleRemoveExtension,
    kDoubleStripToRoot,
    kDoubleFunctionCount
};

struct DoubleState {
    const void* lastArgument;
    int calls[kDoubleFunctionCount];
    // What the pointer-returning functions return.
    char* resultMarker;
};

// What the BOOL-returning functions return: nonzero, and never a fallback's 1.
constexpr int kDoubleBoolResult = 0x2A;

constexpr char kDoubleAttachesVariable[] = "PATHLYN_DOUBLE_ATTACHES";
constexpr char kDoubleDetachesVariable[] = "PATHLYN_DOUBLE_DETACHES";

using DoubleStateFunction = DoubleState*(__stdcall*)();
