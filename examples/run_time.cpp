// Uses pathlyn without linking to it: loads pathlyn.dll when it runs and looks each function
// up both by its export name and by its ordinal, which must find the same function.
// A program can do this to use pathlyn only where it is installed.
#include <windows.h>

#include <cstdio>

namespace {

using FindFileNameFunction = LPSTR(WINAPI*)(LPCSTR);
using IsUncFunction = BOOL(WINAPI*)(LPCSTR);

struct Export {
    const char* name;
    WORD ordinal;
};

// The 32-bit module's exports carry the decorated names of __stdcall functions,
// "_Name@<bytes of arguments>"; x64 has one calling convention and decorates no name. The
// ordinals are the same in both.
#if defined(_WIN64)
const Export kExports[] = {
    {"PathFindExtensionA", 1},   {"PathFindFileNameA", 2}, {"PathIsUNCA", 3},
    {"PathRemoveExtensionA", 4}, {"PathStripToRootA", 5},
};
#else
const Export kExports[] = {
    {"_PathFindExtensionA@4", 1},   {"_PathFindFileNameA@4", 2}, {"_PathIsUNCA@4", 3},
    {"_PathRemoveExtensionA@4", 4}, {"_PathStripToRootA@4", 5},
};
#endif

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "\\\\server\\share\\reports\\q3.xlsx";

    HMODULE module = LoadLibraryA("pathlyn.dll");
    if (module == nullptr) {
        std::fprintf(stderr, "run_time: cannot load pathlyn.dll (error %lu)\n", GetLastError());
        return 1;
    }

    int status = 0;
    for (const Export& entry : kExports) {
        FARPROC byName = GetProcAddress(module, entry.name);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(entry.ordinal));
        const bool same = byName != nullptr && byName == byOrdinal;
        std::printf("%-24s ordinal %u  %s\n", entry.name, entry.ordinal,
                    same ? "found" : "MISSING");
        if (!same) {
            status = 1;
        }
    }

    if (status == 0) {
        // GetProcAddress returns a generic pointer; the cast restores the real signature.
        auto findFileName = reinterpret_cast<FindFileNameFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, kExports[1].name)));
        auto isUnc = reinterpret_cast<IsUncFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(3))));
        std::printf("path       %s\nfile name  %s\nUNC        %s\n", path, findFileName(path),
                    isUnc(path) ? "yes" : "no");
    }

    FreeLibrary(module);
    return status;
}
