// The paths the self-test calls every function with: the same in every run and in every
// process of the same code page, so that the probe counts the checks that a child must make.
#pragma once

#include <stddef.h>

typedef struct TestPath {
    unsigned short length;
    char bytes[260];
} TestPath;

typedef struct TestPaths {
    TestPath* paths;
    size_t count;
} TestPaths;

// Fixed paths, then generated ones of backslashes, full stops, colons, letters, spaces and
// slashes, with `\\` and `C:` prefixes, and the lead bytes of g_mbCodePage (each edge of its
// set, 0x80, 0xFF and 0x83) alone, in runs and before `\`, `.`, `:` and `a`.
void MakeTestPaths(TestPaths* paths);
