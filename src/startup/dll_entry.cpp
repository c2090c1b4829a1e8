// The module's entry point: what a runtime's DLL start-up would do, and no more. The module
// needs no heap, per-thread storage or lock, so the start-up prepares none.
#include <windows.h>

#include "multibyte/mb_code_page.h"
#include "startup/at_exit.h"
#include "startup/static_init.h"

namespace {

// Set once the attach has reported success; the detach runs the at-exit list only then.
bool g_attachCompleted;

}  // namespace

extern "C" BOOL WINAPI PathlynDllEntry(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // The code page is described before any static object exists; its failure only leaves
        // the searches single-byte and never fails the attach.
        InitAnsiCodePage();
        PrepareAtExitList();
        RunStaticConstructors();
        g_attachCompleted = true;
        return TRUE;
    case DLL_PROCESS_DETACH:
        // An unload and the end of the process release the same way, so the reserved argument
        // that tells them apart is not consulted.
        if (g_attachCompleted) {
            g_attachCompleted = false;
            RunAtExitList();
        }
        return TRUE;
    default:
        return TRUE;
    }
}
