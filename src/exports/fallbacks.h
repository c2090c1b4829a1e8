// The module's own answers for the four path functions whose system implementation is missing.
// Each takes and gives what its exported namesake does, with the same calling convention, so an
// export hands its call on with a jump; a null path is answered, never read.
#pragma once

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

// The last full stop of the path, in any component, or its terminator. Null for a null path.
LPSTR WINAPI FallbackPathFindExtensionA(LPCSTR path);

// The component after the last backslash, looking past one trailing backslash. Null for a null
// path.
LPSTR WINAPI FallbackPathFindFileNameA(LPCSTR path);

// Cuts the path at its last full stop unless that is its first byte. A null path is left alone.
void WINAPI FallbackPathRemoveExtensionA(LPSTR path);

// Cuts the path after its drive (`C:`) or UNC (`\\server\share\`) root and gives TRUE, or gives
// FALSE and leaves it unchanged. A null path gives FALSE.
BOOL WINAPI FallbackPathStripToRootA(LPSTR path);

#ifdef __cplusplus
}
#endif
