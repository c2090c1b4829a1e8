// The five exports: the system library's function where it was found, the fallback otherwise.
//
// A forwarded call costs the load of its slot, a test that falls through and one indirect jump
// into the system function: no frame, no store, no copy of the path. Compilers differ in what
// they make of that dispatch written in C++ (some store the argument back into its own stack
// slot before the jump), so each export is those instructions, the same whichever compiler
// builds the module; the module-file test reads them back. The fallbacks share the exports'
// calling convention, so a null slot jumps to the fallback with the caller's frame as it stands.
#define PATHLYN_BUILDING
#include "binding/path_delegates.h"
#include "exports/fallbacks.h"
#include "pathlyn.h"

// Operand 0 is the slot, operand 1 the fallback. An asm template can only be a string literal.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define PATHLYN_FORWARD_OR_FALL_BACK \
    "movl %0, %%eax\n\t"             \
    "testl %%eax, %%eax\n\t"         \
    "jz %c1\n\t"                     \
    "jmp *%%eax"

[[gnu::naked]] LPSTR WINAPI PathFindExtensionA(LPCSTR /*pszPath*/) {
    asm(PATHLYN_FORWARD_OR_FALL_BACK
        :
        : "m"(g_pathDelegates.pfnPathFindExtensionA), "i"(FallbackPathFindExtensionA));
}

[[gnu::naked]] LPSTR WINAPI PathFindFileNameA(LPCSTR /*pszPath*/) {
    asm(PATHLYN_FORWARD_OR_FALL_BACK
        :
        : "m"(g_pathDelegates.pfnPathFindFileNameA), "i"(FallbackPathFindFileNameA));
}

// Without the system's function the answer is FALSE: the null slot, still in eax.
[[gnu::naked]] BOOL WINAPI PathIsUNCA(LPCSTR /*pszPath*/) {
    asm("movl %0, %%eax\n\t"
        "testl %%eax, %%eax\n\t"
        "jz 1f\n\t"
        "jmp *%%eax\n"
        "1:\n\t"
        "ret $4"
        :
        : "m"(g_pathDelegates.pfnPathIsUNCA));
}

[[gnu::naked]] void WINAPI PathRemoveExtensionA(LPSTR /*pszPath*/) {
    asm(PATHLYN_FORWARD_OR_FALL_BACK
        :
        : "m"(g_pathDelegates.pfnPathRemoveExtensionA), "i"(FallbackPathRemoveExtensionA));
}

[[gnu::naked]] BOOL WINAPI PathStripToRootA(LPSTR /*pszPath*/) {
    asm(PATHLYN_FORWARD_OR_FALL_BACK
        :
        : "m"(g_pathDelegates.pfnPathStripToRootA), "i"(FallbackPathStripToRootA));
}
