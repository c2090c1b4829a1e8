// A private instance of a DLL in this process, made by the system loader but run by us: the
// loader maps and relocates the file with DONT_RESOLVE_DLL_REFERENCES, which loads nothing else
// and calls no entry point (so documented for Windows XP and later, and so under Wine); its
// import table is then filled by the caller's resolver, and its entry point called with the
// attach and the detach. It is the loader's instance of that file in the process, so a process
// holds one at a time: the probe makes each in a child of its own.
#pragma once

#include <windows.h>

#include <string>

// The address to put into one import slot, or null when the import cannot be had (the load
// then fails).
using ImportResolver = FARPROC (*)(void* context, const char* library, const char* function);

class PrivateModule {
public:
    PrivateModule() = default;
    // Detaches the instance if it is attached, and gives it back to the loader.
    ~PrivateModule();
    PrivateModule(const PrivateModule&) = delete;
    PrivateModule& operator=(const PrivateModule&) = delete;

    // Maps the DLL at `path` (a full path) and fills its imports. False, with `error` set, when
    // the loader refuses it, or its import table is damaged, imports by ordinal or names an
    // import the resolver refuses, or it has a TLS directory (whose callbacks would not run).
    bool Load(const std::string& path, ImportResolver resolver, void* context,
              std::string& error);

    // Calls the entry point with the process attach; its result. At most once per load.
    bool Attach();
    // Calls the entry point with a thread's attach or detach (DLL_THREAD_ATTACH or
    // DLL_THREAD_DETACH), as the loader does for each thread that starts or ends, if attached.
    void NotifyThread(DWORD reason) const;
    // Calls the entry point with the process detach, if attached: as an unload does, or with
    // `processEnding` as the end of the process does.
    void Detach(bool processEnding = false);

    // The export of that name, or null.
    FARPROC Export(const char* name) const;

    HMODULE Handle() const { return module_; }

private:
    void Unload();
    BOOL CallEntry(DWORD reason, LPVOID reserved) const;

    HMODULE module_ = nullptr;
    DWORD entryPoint_ = 0;
    bool attached_ = false;
};
