// A private instance of a DLL, mapped from its file without the system loader: the sections
// placed, the relocations applied, the imports filled by the caller's resolver, each section
// protected as its characteristics say. The loader would hand back the instance it already has
// for the same file; this one is independent of it, with its own data and its own imports.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The address to put into one import slot, or null when the import cannot be had (the mapping
// then fails).
using ImportResolver = FARPROC (*)(void* context, const char* library, const char* function);

class MappedModule {
public:
    MappedModule() = default;
    // Detaches the instance if it is attached, and frees its memory.
    ~MappedModule();
    MappedModule(const MappedModule&) = delete;
    MappedModule& operator=(const MappedModule&) = delete;

    // Maps the DLL image held in `file` (the bytes of the module file). False, with `error`
    // set, for anything that is not a 32-bit x86 DLL this mapper can place: bad headers,
    // sections or relocations outside the image, imports by ordinal, a TLS directory, or an
    // import the resolver refuses.
    bool Map(const std::vector<BYTE>& file, ImportResolver resolver, void* context,
             std::string& error);

    // Calls the entry point with the process attach; its result. At most once per mapping.
    bool Attach();
    // Calls the entry point with the process detach, as an unload does, if attached.
    void Detach();

    // The export of that name, or null. Forwarded exports are not followed.
    FARPROC Export(const char* name) const;

private:
    void Unmap();

    BYTE* base_ = nullptr;
    DWORD size_ = 0;
    DWORD entryPoint_ = 0;
    bool attached_ = false;
};

// The whole file into `bytes`; false, with `error` set, when it cannot be read. Nothing is
// written anywhere.
bool ReadModuleFile(const std::string& path, std::vector<BYTE>& bytes, std::string& error);
