// The mapper asks of the system only what Windows XP has (VirtualAlloc, VirtualProtect,
// FlushInstructionCache, the file read) and works the same beside XP's loader, later Windows'
// and Wine's; where those differ for it, a line below says so. What differs from the loader's
// own instance of the module, on every one of them:
// - Nothing of the loader knows the instance: it is not in the process's module list, so
//   GetModuleHandle, GetModuleFileName and FreeLibrary do not work on its base; its entry point
//   runs outside the loader lock and sees no thread attach or detach (pathlyn ignores those).
// - The memory is private memory from VirtualAlloc, not an image section. Each section gets the
//   protection its characteristics ask for, so data is not executable where the processor can
//   tell (XP SP2 and later, Wine); XP before SP2 takes execute for read.
// - No TLS: a module with a TLS directory is refused, since its callbacks would never run.
// - Exceptions: x86 has no .pdata; the system would refuse SEH handlers in memory that is no
//   image, and pathlyn installs none.
// - Windows on ARM runs the x86 code through its emulator, which translates code written to
//   memory once it is made executable; FlushInstructionCache tells it the code is new.
#include "module_mapper.h"

#include <cstring>

namespace {

using DllEntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// True when [offset, offset + length) lies within [0, size).
bool Within(DWORD offset, DWORD length, DWORD size) {
    // The subtraction cannot wrap once the first test holds. A plain sum could: offset 0xFFFFFFF0
    // plus length 0x20 gives 0x10, which would seem to fit.
    return offset <= size && length <= size - offset;
}

// A NUL-terminated name at `rva` that lies wholly inside the image.
const char* NameAt(const BYTE* base, DWORD size, DWORD rva) {
    // This test also keeps `size - rva` below from wrapping, which would let the search run past
    // the image.
    if (rva >= size) {
        return nullptr;
    }
    const auto* name = reinterpret_cast<const char*>(base + rva);
    return std::memchr(name, 0, size - rva) != nullptr ? name : nullptr;
}

// Windows has no write-only page protection, so a writable section becomes readable too, and an
// executable one is readable whether or not it asks for it.
DWORD Protection(DWORD characteristics) {
    const bool execute = (characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
    const bool write = (characteristics & IMAGE_SCN_MEM_WRITE) != 0;
    const bool read = (characteristics & IMAGE_SCN_MEM_READ) != 0;
    if (execute) {
        return write ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ;
    }
    if (write) {
        return PAGE_READWRITE;
    }
    return read ? PAGE_READONLY : PAGE_NOACCESS;
}

// Checks the file's headers before anything is allocated. The result points into `file`, so it is
// valid only while that vector lives unchanged.
const IMAGE_NT_HEADERS32* Headers(const std::vector<BYTE>& file, std::string& error) {
    if (file.size() < sizeof(IMAGE_DOS_HEADER)) {
        error = "too short for a module";
        return nullptr;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    // The size is narrowed to 32 bits; files from ReadModuleFile are below 0x10000000 bytes, so
    // they lose nothing.
    const auto size = static_cast<DWORD>(file.size());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        !Within(static_cast<DWORD>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS32), size)) {
        error = "no PE header";
        return nullptr;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) {
        error = "not a 32-bit x86 DLL";
        return nullptr;
    }
    // The section table starts where the optional header ends by its stated size, which need not
    // be the size of the structure declared here.
    const DWORD sectionTable = static_cast<DWORD>(dos->e_lfanew) + sizeof(DWORD) +
                               sizeof(IMAGE_FILE_HEADER) + nt->FileHeader.SizeOfOptionalHeader;
    // Directory entries up to the IAT's must exist, because later steps index the import, export,
    // relocation and TLS entries without asking the count again. A zero alignment would be a
    // division by zero in Protect.
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IAT ||
        !Within(sectionTable, nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER),
                size) ||
        nt->OptionalHeader.SizeOfHeaders > nt->OptionalHeader.SizeOfImage ||
        nt->OptionalHeader.SizeOfHeaders > size || nt->OptionalHeader.SectionAlignment == 0) {
        error = "bad headers";
        return nullptr;
    }
    return nt;
}

// Works on the headers in the file as well as on their copy in the image, since it uses only the
// distance from `nt`. Headers must have accepted the table first.
const IMAGE_SECTION_HEADER* Sections(const IMAGE_NT_HEADERS32* nt) {
    return reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const BYTE*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
}

// The directory's bytes, or null when it is absent or does not lie within the image.
const BYTE* Directory(const BYTE* base, DWORD size, const IMAGE_NT_HEADERS32* nt, int index,
                      DWORD& length) {
    // `length` is set even when null is returned, so callers have to test the pointer and not the
    // length.
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[index];
    length = entry.Size;
    if (entry.VirtualAddress == 0 || !Within(entry.VirtualAddress, entry.Size, size)) {
        return nullptr;
    }
    return base + entry.VirtualAddress;
}

bool Relocate(BYTE* base, DWORD size, const IMAGE_NT_HEADERS32* nt, std::string& error) {
    // The difference is taken modulo 2^32, so it serves for moves down as well as up. With a
    // preferred base of 0x10000000 and a real one of 0x00350000 it is 0xF0350000, and a stored
    // 0x10001234 becomes 0x00351234.
    const DWORD delta =
        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(base)) - nt->OptionalHeader.ImageBase;
    DWORD length = 0;
    const BYTE* block = Directory(base, size, nt, IMAGE_DIRECTORY_ENTRY_BASERELOC, length);
    if (block == nullptr) {
        // Without relocations the image is usable only at its preferred base, where the stored
        // addresses are already right.
        if (delta != 0) {
            error = "no relocations";
            return false;
        }
        return true;
    }
    const BYTE* end = block + length;
    while (end - block >= static_cast<ptrdiff_t>(sizeof(IMAGE_BASE_RELOCATION))) {
        const auto* header = reinterpret_cast<const IMAGE_BASE_RELOCATION*>(block);
        // A block's size includes its own header. A smaller value, zero above all, would keep the
        // walk from moving on, and a larger one than the rest would carry it past the directory.
        if (header->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) ||
            header->SizeOfBlock > static_cast<DWORD>(end - block)) {
            error = "bad relocation block";
            return false;
        }
        const auto* entries = reinterpret_cast<const WORD*>(header + 1);
        const DWORD count = (header->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / sizeof(WORD);
        for (DWORD index = 0; index < count; ++index) {
            // The upper four bits are the type and the lower twelve the offset in the block's
            // page: entry 0x3123 in the block for 0x2000 is type 3 at RVA 0x2123.
            const unsigned type = entries[index] >> 12U;
            const DWORD rva = header->VirtualAddress + (entries[index] & 0xFFFU);
            // Entries of this type only pad a block and change nothing.
            if (type == IMAGE_REL_BASED_ABSOLUTE) {
                continue;
            }
            if (type != IMAGE_REL_BASED_HIGHLOW || !Within(rva, sizeof(DWORD), size)) {
                error = "unsupported relocation";
                return false;
            }
            // The address to patch need not be aligned, so it is copied out and back instead of
            // being used through a DWORD pointer.
            DWORD value = 0;
            std::memcpy(&value, base + rva, sizeof value);
            value += delta;
            std::memcpy(base + rva, &value, sizeof value);
        }
        block += header->SizeOfBlock;
    }
    return true;
}

// Fills the import address table while the image is still writable, so it has to run before
// Protect. The first import that cannot be resolved ends it with false; slots filled until then
// stay filled, and Map discards the image.
bool ResolveImports(BYTE* base, DWORD size, const IMAGE_NT_HEADERS32* nt, ImportResolver resolver,
                    void* context, std::string& error) {
    DWORD length = 0;
    const BYTE* directory = Directory(base, size, nt, IMAGE_DIRECTORY_ENTRY_IMPORT, length);
    if (directory == nullptr) {
        return true;
    }
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(directory);;
         ++descriptor) {
        // The list is ended by a descriptor without a name, not by the directory's size, so each
        // descriptor is checked against the image before it is read.
        if (!Within(static_cast<DWORD>(reinterpret_cast<const BYTE*>(descriptor) - base),
                    sizeof *descriptor, size)) {
            error = "bad import directory";
            return false;
        }
        if (descriptor->Name == 0) {
            return true;
        }
        const char* library = NameAt(base, size, descriptor->Name);
        // The lookup table is preferred. Without one, names and addresses share the same slots,
        // which works because each entry is read before its address is written over it.
        const DWORD namesRva = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                                   : descriptor->FirstThunk;
        if (library == nullptr) {
            error = "bad import directory";
            return false;
        }
        for (DWORD index = 0;; ++index) {
            const DWORD nameSlot = namesRva + index * sizeof(DWORD);
            const DWORD addressSlot = descriptor->FirstThunk + index * sizeof(DWORD);
            if (!Within(nameSlot, sizeof(DWORD), size) ||
                !Within(addressSlot, sizeof(DWORD), size)) {
                error = "bad import table";
                return false;
            }
            DWORD entry = 0;
            std::memcpy(&entry, base + nameSlot, sizeof entry);
            if (entry == 0) {
                break;
            }
            // The top bit marks an import by number, which has no name to hand to the resolver.
            if ((entry & IMAGE_ORDINAL_FLAG32) != 0) {
                error = std::string("an import by ordinal from ") + library;
                return false;
            }
            // The entry leads to a two-byte hint with the name right behind it, so entry 0x3000
            // has its name at 0x3002.
            const char* function = NameAt(base, size, entry + sizeof(WORD));
            if (function == nullptr) {
                error = "bad import name";
                return false;
            }
            const FARPROC address = resolver(context, library, function);
            if (address == nullptr) {
                error = std::string("cannot resolve ") + library + "!" + function;
                return false;
            }
            const auto value = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(address));
            std::memcpy(base + addressSlot, &value, sizeof value);
        }
    }
}

// Comes last of the steps that prepare the image: relocations and import addresses are written
// into sections that may become read-only here. The headers stay readable, as `nt` points into
// them and Export reads them later.
bool Protect(BYTE* base, const IMAGE_NT_HEADERS32* nt, std::string& error) {
    DWORD old = 0;
    if (!VirtualProtect(base, nt->OptionalHeader.SizeOfHeaders, PAGE_READONLY, &old)) {
        error = "cannot protect the headers";
        return false;
    }
    const IMAGE_SECTION_HEADER* section = Sections(nt);
    const DWORD alignment = nt->OptionalHeader.SectionAlignment;
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index, ++section) {
        // A virtual size of zero means that the raw size is the section's extent; if both are zero
        // there are no pages to protect.
        const DWORD extent =
            section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (extent == 0) {
            continue;
        }
        // Rounds up to whole alignment units: an extent of 0x1234 with alignment 0x1000 gives
        // 0x2233 / 0x1000 = 2 units, so 0x2000 bytes.
        const DWORD rounded = (extent + alignment - 1) / alignment * alignment;
        if (!VirtualProtect(base + section->VirtualAddress, rounded,
                            Protection(section->Characteristics), &old)) {
            error = "cannot protect a section";
            return false;
        }
    }
    FlushInstructionCache(GetCurrentProcess(), base, nt->OptionalHeader.SizeOfImage);
    return true;
}

}  // namespace

// The entry point must be told of the detach while its code is still mapped, so the memory goes
// last.
MappedModule::~MappedModule() {
    Detach();
    Unmap();
}

void MappedModule::Unmap() {
    if (base_ != nullptr) {
        // MEM_RELEASE demands a size of 0 and the very address that VirtualAlloc returned.
        // Clearing the pointer afterwards makes a second call do nothing.
        VirtualFree(base_, 0, MEM_RELEASE);
        base_ = nullptr;
    }
}

// Builds the instance in a fixed order: check, allocate, copy, relocate, resolve imports, protect.
// The module's code is not run until Attach. On failure `error` is set and nothing stays mapped.
bool MappedModule::Map(const std::vector<BYTE>& file, ImportResolver resolver, void* context,
                       std::string& error) {
    // An earlier instance is given up before the new file is looked at, so it is gone even when
    // the new one is refused.
    Detach();
    Unmap();
    const IMAGE_NT_HEADERS32* fileHeaders = Headers(file, error);
    if (fileHeaders == nullptr) {
        return false;
    }
    const DWORD size = fileHeaders->OptionalHeader.SizeOfImage;
    const auto fileSize = static_cast<DWORD>(file.size());
    const IMAGE_SECTION_HEADER* section = Sections(fileHeaders);
    for (WORD index = 0; index < fileHeaders->FileHeader.NumberOfSections; ++index) {
        const IMAGE_SECTION_HEADER& entry = section[index];
        // The larger of the two sizes must fit, because copying may use the raw size while
        // protection goes by the virtual one.
        const DWORD extent = entry.Misc.VirtualSize > entry.SizeOfRawData ? entry.Misc.VirtualSize
                                                                          : entry.SizeOfRawData;
        if (!Within(entry.VirtualAddress, extent, size) ||
            !Within(entry.PointerToRawData, entry.SizeOfRawData, fileSize)) {
            error = "a section lies outside the image or the file";
            return false;
        }
    }
    if (fileHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress != 0) {
        error = "a TLS directory";
        return false;
    }

    // The system chooses the address, so the image will seldom lie at its preferred base and
    // usually needs its relocations. The pages start writable for the steps that patch them.
    base_ =
        static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) {
        error = "no memory for the image";
        return false;
    }
    size_ = size;
    std::memcpy(base_, file.data(), fileHeaders->OptionalHeader.SizeOfHeaders);
    for (WORD index = 0; index < fileHeaders->FileHeader.NumberOfSections; ++index) {
        const IMAGE_SECTION_HEADER& entry = section[index];
        // A section's bytes beyond its raw data stay zero, as VirtualAlloc gave them.
        const DWORD copied =
            entry.Misc.VirtualSize != 0 && entry.Misc.VirtualSize < entry.SizeOfRawData
                ? entry.Misc.VirtualSize
                : entry.SizeOfRawData;
        // With a virtual size of 0x1234 and 0x1400 raw bytes, 0x1234 are copied and the file's
        // padding is left out; with 0x3000 and 0x200, only the 0x200 that the file has.
        std::memcpy(base_ + entry.VirtualAddress, file.data() + entry.PointerToRawData, copied);
    }
    // The headers were copied to the start of the image, so the offset they have in the file finds
    // them there too. From here on the steps use this copy.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base_ + (reinterpret_cast<const BYTE*>(fileHeaders) - file.data()));
    if (!Relocate(base_, size, nt, error) ||
        !ResolveImports(base_, size, nt, resolver, context, error) || !Protect(base_, nt, error)) {
        Unmap();
        return false;
    }
    entryPoint_ = nt->OptionalHeader.AddressOfEntryPoint;
    // Attach calls this address without a further test, so a module with no entry point, or one
    // outside the image, is refused here.
    if (entryPoint_ == 0 || entryPoint_ >= size) {
        error = "no entry point";
        Unmap();
        return false;
    }
    return true;
}

// False means there is no image, it is attached already, or the entry point refused. After a
// refusal `attached_` stays false, so Detach will not call the entry point.
bool MappedModule::Attach() {
    if (base_ == nullptr || attached_) {
        return false;
    }
    const auto entry =
        reinterpret_cast<DllEntryPoint>(reinterpret_cast<void*>(base_ + entryPoint_));
    attached_ = entry(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_ATTACH, nullptr) != FALSE;
    return attached_;
}

void MappedModule::Detach() {
    if (!attached_) {
        return;
    }
    // Cleared before the call, so that a Detach reached again from within the entry point returns
    // at once.
    attached_ = false;
    const auto entry =
        reinterpret_cast<DllEntryPoint>(reinterpret_cast<void*>(base_ + entryPoint_));
    entry(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_DETACH, nullptr);
}

// Needs only a mapped image, attached or not. `name` must not be null, and the pointer returned is
// good only until the image is unmapped.
FARPROC MappedModule::Export(const char* name) const {
    if (base_ == nullptr) {
        return nullptr;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base_ + reinterpret_cast<const IMAGE_DOS_HEADER*>(base_)->e_lfanew);
    DWORD length = 0;
    const BYTE* directory = Directory(base_, size_, nt, IMAGE_DIRECTORY_ENTRY_EXPORT, length);
    if (directory == nullptr || length < sizeof(IMAGE_EXPORT_DIRECTORY)) {
        return nullptr;
    }
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(directory);
    const DWORD names = exports->AddressOfNames;
    const DWORD ordinals = exports->AddressOfNameOrdinals;
    const DWORD functions = exports->AddressOfFunctions;
    if (!Within(names, exports->NumberOfNames * sizeof(DWORD), size_) ||
        !Within(ordinals, exports->NumberOfNames * sizeof(WORD), size_) ||
        !Within(functions, exports->NumberOfFunctions * sizeof(DWORD), size_)) {
        return nullptr;
    }
    // The names are compared one after another, so the result does not depend on the table being
    // sorted. An entry whose name lies outside the image is passed over, not treated as an error.
    for (DWORD index = 0; index < exports->NumberOfNames; ++index) {
        DWORD nameRva = 0;
        std::memcpy(&nameRva, base_ + names + index * sizeof(DWORD), sizeof nameRva);
        const char* candidate = NameAt(base_, size_, nameRva);
        if (candidate == nullptr || std::strcmp(candidate, name) != 0) {
            continue;
        }
        // The name and ordinal tables run in parallel: the entry at the same position gives the
        // index into the function table.
        WORD ordinal = 0;
        std::memcpy(&ordinal, base_ + ordinals + index * sizeof(WORD), sizeof ordinal);
        if (ordinal >= exports->NumberOfFunctions) {
            return nullptr;
        }
        DWORD rva = 0;
        std::memcpy(&rva, base_ + functions + ordinal * sizeof(DWORD), sizeof rva);
        // A forwarder's RVA leads to text within the export directory instead of code. Calling it
        // would run that text, so addresses in the directory's range are turned away.
        const DWORD directoryRva =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
        if (rva == 0 || rva >= size_ || (rva >= directoryRva && rva - directoryRva < length)) {
            return nullptr;  // missing, or a forwarder
        }
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(base_ + rva));
    }
    return nullptr;
}

// On failure `bytes` may already have been resized or partly filled, so only a true result makes
// its content usable.
bool ReadModuleFile(const std::string& path, std::vector<BYTE>& bytes, std::string& error) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // The upper limit of 0x10000000 bytes, 256 MB, keeps the later casts of the size to DWORD
    // exact.
    bool read = size != INVALID_FILE_SIZE && high == 0 && size < 0x10000000U;
    if (read) {
        bytes.resize(size);
        DWORD done = 0;
        // ReadFile may succeed with fewer bytes than were asked for, so the count is compared as
        // well.
        read = ReadFile(file, bytes.data(), size, &done, nullptr) && done == size;
    }
    CloseHandle(file);
    if (!read) {
        error = "cannot read " + path;
    }
    return read;
}
