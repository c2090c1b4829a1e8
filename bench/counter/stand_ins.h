// What the counter gives the module in place of KERNEL32 and USER32: the system library is
// absent, so every export takes its fallback, and the code page is the one the counter names.
// lstrlenA and IsCharAlphaA are real but simple; the counter leaves their instructions out.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// False for a code page the stand-ins cannot describe.
bool SetStandInCodePage(uint32_t codePage);

// The stand-in for one import, or null when there is none.
void* FindStandIn(const char* library, const char* function);
