// Where a test path lies for a call: in a page whose neighbours no access may touch, so that a
// read or a write past the path's terminator, or before its first byte, crashes at once. Four
// placements end the buffer right before the next page, one at each start alignment, with 0 to
// 3 bytes after the terminator (a backslash and a full stop among them, which must change
// nothing); one starts the path at the page's first byte.
#pragma once

#include <windows.h>

enum { kPlacementCount = 5, kBytesBefore = 16 };

typedef struct Placed {
    char* path;
    char* window;  // the bytes before the path, the path, its terminator and the tail
    size_t windowLength;
} Placed;

// False when the pages cannot be had.
BOOL InitPlacements(void);
// Copies `length` bytes and a terminator into the page, as placement `placement` puts them.
Placed Place(const char* path, size_t length, int placement);
// "ends before a locked page, tail 5C2E", "starts after a locked page".
const char* PlacementName(int placement);
