/*
 * Links against pathlyn.lib, the import library for the Visual Studio linker, with no C
 * runtime and no Windows headers: the declarations below are those of pathlyn.h, so the
 * same program builds with cl or clang-cl and link or lld-link:
 *
 *   cl /c /O2 /GS- link_msvc.c            (or: clang --target=i686-pc-windows-msvc -c ...,
 *                                          x86_64-pc-windows-msvc for x64)
 *   link /entry:Start /subsystem:console /nodefaultlib link_msvc.obj pathlyn.lib kernel32.lib
 *
 * It prints the file name and the extension of a path, whether it is a UNC path, and the path
 * without its extension, and exits with 0 when the path's root could be stripped.
 */
#define PATHLYN_IMPORT __declspec(dllimport)

PATHLYN_IMPORT char* __stdcall PathFindFileNameA(const char* path);
PATHLYN_IMPORT char* __stdcall PathFindExtensionA(const char* path);
PATHLYN_IMPORT int __stdcall PathIsUNCA(const char* path);
PATHLYN_IMPORT void __stdcall PathRemoveExtensionA(char* path);
PATHLYN_IMPORT int __stdcall PathStripToRootA(char* path);

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void WriteLine(const char* text) {
    unsigned long size = 0;
    unsigned long written = 0;
    void* output = GetStdHandle((unsigned long)-11); /* STD_OUTPUT_HANDLE */
    while (text[size] != '\0') {
        ++size;
    }
    WriteFile(output, text, size, &written, 0);
    WriteFile(output, "\r\n", 2, &written, 0);
}

void __stdcall Start(void) {
    char path[] = "C:\\dir\\report.final.txt";
    const char* name = PathFindFileNameA(path);
    const char* extension = PathFindExtensionA(path);
    WriteLine(name);
    WriteLine(extension);
    WriteLine(PathIsUNCA(path) ? "UNC" : "not UNC");
    PathRemoveExtensionA(path);
    WriteLine(path);
    ExitProcess(PathStripToRootA(path) ? 0 : 1);
}
