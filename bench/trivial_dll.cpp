// The smallest freestanding DLL: an entry point that accepts every notification. Loading and
// unloading it is the floor that the module's own attach and detach are measured against.
#include <windows.h>

extern "C" BOOL WINAPI TrivialDllEntry(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
