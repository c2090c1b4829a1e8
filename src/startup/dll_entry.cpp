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

// The loader's LPVOID reserved argument is only compared with null, so it is taken as const.
extern "C" BOOL WINAPI PathlynDllEntry(HINSTANCE /*instance*/, DWORD reason, LPCVOID reserved) {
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
        // Only an unload (reserved null) runs the list, whose one entry releases the system
        // library. At the end of the process nothing is released: the process takes it all, and
        // the modules a release would call into may be gone already.
        if (g_attachCompleted && reserved == nullptr) {
            g_attachCompleted = false;
            RunAtExitList();
        }
        return TRUE;
    default:
        return TRUE;
    }
}
