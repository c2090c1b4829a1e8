/*
 * Maps a DLL without its dependencies, fills its import slots through a resolver and calls its
 * entry point by hand. Load must succeed before Attach; NotifyThread and Detach act only while
 * attached_ is set. Detach has to come before Unload, because the entry point's code lies in the
 * mapping that Unload gives up. FillImports and WriteSlot reach the image through ImageView, and a
 * failure in them makes Load drop the mapping.
 */
#include "private_module.h"

#include "image_view.h"

namespace {

using DllEntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// Writes one import slot; the loader keeps the table read-only, as it would after its own fill.
bool WriteSlot(const ImageView& image, DWORD rva, ULONG_PTR value) {
    DWORD old = 0;
    auto* slot = const_cast<BYTE*>(image.Base()) + rva;
    if (!image.Readable(rva, sizeof value) ||
        !VirtualProtect(slot, sizeof value, PAGE_READWRITE, &old)) {
        return false;
    }
    std::memcpy(slot, &value, sizeof value);
    // Puts the former protection back; VirtualProtect needs somewhere to store the one it
    // replaces, so `old` serves twice.
    VirtualProtect(slot, sizeof value, old, &old);
    return true;
}

// Returns false with `error` set at the first import that fails. Slots written before that stay
// written, which does no harm because Load then unmaps the image.
bool FillImports(const ImageView& image, ImportResolver resolver, void* context,
                 std::string& error) {
    DWORD directory = 0;
    DWORD size = 0;
    // A DLL without an import directory has nothing to fill, which is a success.
    if (!image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, directory, size)) {
        return true;
    }
    for (DWORD offset = 0;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        // The table is ended by its last descriptor, not by `size`, so each step is checked for
        // wrap-round and for lying in the image.
        if (directory + offset < directory || !image.Read(directory + offset, descriptor)) {
            error = "its import table lies outside the image";
            return false;
        }
        // The loader ends the table at a descriptor without a name or without slots.
        if (descriptor.Name == 0 || descriptor.FirstThunk == 0) {
            return true;
        }
        const char* library = image.NameAt(descriptor.Name);
        if (library == nullptr) {
            error = "an import's library name lies outside the image";
            return false;
        }
        // Without a separate name table, the address slots themselves hold the name entries until
        // they are overwritten. The loop therefore reads an entry before it writes the slot of the
        // same index.
        const DWORD names = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk
                                                               : descriptor.FirstThunk;
        for (DWORD index = 0;; ++index) {
            // An image cannot hold more slots than this, and the limit also keeps the
            // multiplications below from overflowing. An x64 image of 0x10000 bytes allows indexes
            // up to 0x2000.
            if (index > image.Size() / sizeof(ULONG_PTR)) {
                error = std::string("the imports from ") + library + " have no end";
                return false;
            }
            const DWORD nameSlot = names + index * DWORD{sizeof(ULONG_PTR)};
            const DWORD addressSlot = descriptor.FirstThunk + index * DWORD{sizeof(ULONG_PTR)};
            ULONG_PTR entry = 0;
            if (nameSlot < names || !image.Read(nameSlot, entry)) {
                error = std::string("the imports from ") + library + " lie outside the image";
                return false;
            }
            if (entry == 0) {
                break;
            }
            // An ordinal entry carries a flag in its top bit and no name, so it must be sorted out
            // before the entry is used as an RVA.
            if (IMAGE_SNAP_BY_ORDINAL(entry)) {
                error = std::string("it imports by ordinal from ") + library;
                return false;
            }
            // A name's RVA fills the slot's low 31 bits; the rest is zero in a valid table.
            if (entry > MAXDWORD - sizeof(WORD)) {
                error = std::string("an import's name from ") + library + " lies outside the image";
                return false;
            }
            // The name follows a WORD-sized hint, which is skipped.
            const char* function = image.NameAt(static_cast<DWORD>(entry + sizeof(WORD)));
            if (function == nullptr) {
                error = std::string("an import's name from ") + library + " lies outside the image";
                return false;
            }
            const FARPROC address = resolver(context, library, function);
            if (address == nullptr) {
                error = std::string("it imports ") + library + "!" + function +
                        ", which cannot be had";
                return false;
            }
            if (!WriteSlot(image, addressSlot, reinterpret_cast<ULONG_PTR>(address))) {
                error = std::string("an import slot for ") + library + " lies outside the image";
                return false;
            }
        }
    }
}

}  // namespace

PrivateModule::~PrivateModule() {
    // This order is required: detaching runs code in the module that unloading may remove.
    Detach();
    Unload();
}

void PrivateModule::Unload() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

bool PrivateModule::Load(const std::string& path, ImportResolver resolver, void* context,
                         std::string& error) {
    // An instance from an earlier Load is detached and released first, so one object never holds
    // two.
    Detach();
    Unload();
    module_ = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module_ == nullptr) {
        error = "cannot map " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    const ImageView image(module_);
    DWORD tls = 0;
    DWORD tlsSize = 0;
    // Every branch that fails leaves its reason in `error` and falls through to Unload;
    // FillImports sets the text itself.
    if (image.Empty()) {
        error = "its headers cannot be read";
    } else if ((image.Headers().FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) {
        error = "it is no DLL";
    } else if (image.Directory(IMAGE_DIRECTORY_ENTRY_TLS, tls, tlsSize)) {
        error = "it has a TLS directory";
    } else if (FillImports(image, resolver, context, error)) {
        entryPoint_ = image.Headers().OptionalHeader.AddressOfEntryPoint;
        // An entry point of 0 means that the DLL has none and is accepted; any other must point at
        // a readable byte.
        if (entryPoint_ == 0 || image.Readable(entryPoint_, 1)) {
            return true;
        }
        error = "its entry point lies outside the image";
    }
    Unload();
    return false;
}

BOOL PrivateModule::CallEntry(DWORD reason, LPVOID reserved) const {
    // With no entry point there is nothing that could refuse, so Attach succeeds.
    if (entryPoint_ == 0) {
        return TRUE;
    }
    const auto entry = reinterpret_cast<DllEntryPoint>(
        reinterpret_cast<void*>(reinterpret_cast<BYTE*>(module_) + entryPoint_));
    return entry(reinterpret_cast<HINSTANCE>(module_), reason, reserved);
}

bool PrivateModule::Attach() {
    if (module_ == nullptr || attached_) {
        return false;
    }
    // If the entry point returns FALSE, attached_ stays false, and no thread or detach call
    // follows.
    attached_ = CallEntry(DLL_PROCESS_ATTACH, nullptr) != FALSE;
    return attached_;
}

void PrivateModule::NotifyThread(DWORD reason) const {
    if (attached_) {
        CallEntry(reason, nullptr);
    }
}

void PrivateModule::Detach(bool processEnding) {
    if (!attached_) {
        return;
    }
    // Cleared before the call, so a Detach or NotifyThread made from within the entry point does
    // nothing.
    attached_ = false;
    // The loader passes a non-null reserved argument when the process is ending.
    static char processEndMark;
    // Only the reserved argument differs between the two kinds of detach; the module stays mapped
    // until Unload either way.
    CallEntry(DLL_PROCESS_DETACH, processEnding ? &processEndMark : nullptr);
}

FARPROC PrivateModule::Export(const char* name) const {
    return module_ != nullptr ? GetProcAddress(module_, name) : nullptr;
}
