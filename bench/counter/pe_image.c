/*
 * Loads a 32-bit PE module into memory from its file bytes, connects its imports and looks up its
 * exports. MapPeImage comes first: it checks the headers, copies headers and sections to their
 * places, and applies base relocations if the preferred base was not obtained. BindPeImports and
 * FindPeExport then work on the mapped copy through the PeImage it filled. Offsets into the file
 * and addresses relative to the image base (RVAs) are distinct, and each is checked against its
 * own limit before use. Functions that can fail return a constant message, or null for success.
 */
#include "pe_image.h"

#include <stdbool.h>

#include "linux.h"

enum {
    kDosSignature = 0x5A4D,        // "MZ"
    kPeSignature = 0x00004550,     // "PE\0\0"
    kMachineI386 = 0x014C,
    kOptionalMagicPe32 = 0x010B,
    kFileHeaderSize = 20,
    kOptionalHeaderFixedSize = 96,  // up to the data directories
    kSectionHeaderSize = 40,
    kMaxSections = 96,
    // The limit also keeps later 32-bit sums, such as rounding the size up to a page, from
    // wrapping.
    kMaxImageSize = 64U << 20,
    kPageSize = 4096,
    kExportEntry = 0,
    kImportEntry = 1,
    kRelocationEntry = 5,
    kRelocationAbsolute = 0,
    kRelocationHighLow = 3,
    kImportByOrdinal = 0x80000000U,
};

// True when [offset, offset + length) lies within [0, limit), without overflowing.
static bool InRange(uint32_t offset, uint32_t length, uint32_t limit) {
    // Subtracting avoids a sum that could wrap: offset 0xFFFFFFF0 plus length 0x20 would give 0x10
    // and seem to fit. An empty range at the very limit passes.
    return offset <= limit && length <= limit - offset;
}

static uint16_t Read16(const uint8_t* at) {
    return (uint16_t)(at[0] | (at[1] << 8));
}

// Assembled byte by byte, since fields may lie at unaligned addresses. The casts come before the
// shifts because a byte of 0x80 or more shifted by 24 would overflow a signed int.
static uint32_t Read32(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
           ((uint32_t)at[3] << 24);
}

static void Write32(uint8_t* at, uint32_t value) {
    for (int index = 0; index < 4; ++index) {
        at[index] = (uint8_t)(value >> (8 * index));
    }
}

// The image's terminated string at `rva`, or null when it runs out of the image.
static const char* ImageString(const PeImage* image, uint32_t rva) {
    // An rva at or past the end skips the loop and gives null. A string that is returned has its
    // terminator inside the image, so callers can scan it without a limit.
    for (uint32_t at = rva; at < image->size; ++at) {
        if (image->base[at] == '\0') {
            return (const char*)image->base + rva;
        }
    }
    return NULL;
}

static void CopyBytes(uint8_t* target, const uint8_t* source, uint32_t size) {
    for (uint32_t index = 0; index < size; ++index) {
        target[index] = source[index];
    }
}

// Filled by ReadHeaders; the offsets may be used without further checks only after it has returned
// null.
typedef struct Headers {
    uint32_t optional;  // file offset of the optional header
    uint32_t optionalSize;
    uint32_t sections;  // file offset of the section table
    uint32_t sectionCount;
    uint32_t directoryCount;
} Headers;

static const char* ReadHeaders(const uint8_t* file, uint32_t fileSize, Headers* headers) {
    // The 64 bytes include the field at 60 that is read next, the file offset of the PE header.
    if (!InRange(0, 64, fileSize) || Read16(file) != kDosSignature) {
        return "not a PE file: no MZ header";
    }
    const uint32_t pe = Read32(file + 60);
    // The offset comes from the file and can be any 32-bit value, so the range test must stand
    // before the read. Once it passes, the sums with pe below cannot wrap.
    if (!InRange(pe, 4 + kFileHeaderSize, fileSize) || Read32(file + pe) != kPeSignature) {
        return "not a PE file: the PE header is missing or outside the file";
    }
    const uint8_t* fileHeader = file + pe + 4;
    if (Read16(fileHeader) != kMachineI386) {
        return "not an i386 module";
    }
    headers->sectionCount = Read16(fileHeader + 2);
    headers->optionalSize = Read16(fileHeader + 16);
    headers->optional = pe + 4 + kFileHeaderSize;
    if (headers->optionalSize < kOptionalHeaderFixedSize ||
        !InRange(headers->optional, headers->optionalSize, fileSize) ||
        Read16(file + headers->optional) != kOptionalMagicPe32) {
        return "no PE32 optional header within the file";
    }
    headers->directoryCount = Read32(file + headers->optional + 92);
    // Capping the count first keeps the product small. Sixteen directories take 128 bytes, which
    // needs an optional header of at least 96 + 128 = 224 bytes.
    if (headers->directoryCount > 16 ||
        headers->directoryCount * 8 > headers->optionalSize - kOptionalHeaderFixedSize) {
        return "the data directories do not fit the optional header";
    }
    headers->sections = headers->optional + headers->optionalSize;
    if (headers->sectionCount == 0 || headers->sectionCount > kMaxSections ||
        !InRange(headers->sections, headers->sectionCount * kSectionHeaderSize, fileSize)) {
        return "the section table is empty, too long, or outside the file";
    }
    return NULL;
}

// Moves each section from its file offset to its RVA. Bytes of a section beyond its file data are
// not written; they stay zero because the mapping is fresh anonymous memory.
static const char* CopySections(const uint8_t* file, uint32_t fileSize, const Headers* headers,
                                const PeImage* image) {
    for (uint32_t index = 0; index < headers->sectionCount; ++index) {
        const uint8_t* section = file + headers->sections + index * kSectionHeaderSize;
        const uint32_t virtualSize = Read32(section + 8);
        const uint32_t address = Read32(section + 12);
        uint32_t rawSize = Read32(section + 16);
        const uint32_t rawOffset = Read32(section + 20);
        // A virtual size of 0x1234 with 0x1400 bytes in the file copies 0x1234. A virtual size of
        // zero gives no bound, so the file's size stands and the range test below uses it.
        if (virtualSize != 0 && rawSize > virtualSize) {
            rawSize = virtualSize;  // the file's padding after the section's bytes
        }
        if (!InRange(rawOffset, rawSize, fileSize)) {
            return "a section's bytes lie outside the file";
        }
        if (!InRange(address, rawSize > virtualSize ? rawSize : virtualSize, image->size)) {
            return "a section lies outside the image";
        }
        CopyBytes(image->base + address, file + rawOffset, rawSize);
    }
    return NULL;
}

// The directory's range in the image, or a message when it lies outside.
static const char* Directory(const uint8_t* file, const Headers* headers, const PeImage* image,
                             uint32_t entry, uint32_t* rva, uint32_t* size) {
    *rva = 0;
    *size = 0;
    // An entry beyond the table counts as absent, not as a fault: range and size stay zero, and
    // callers test for that.
    if (entry >= headers->directoryCount) {
        return NULL;
    }
    const uint8_t* slot = file + headers->optional + kOptionalHeaderFixedSize + 8 * entry;
    *rva = Read32(slot);
    *size = Read32(slot + 4);
    if (*rva == 0 && *size == 0) {
        return NULL;
    }
    return InRange(*rva, *size, image->size) ? NULL : "a data directory lies outside the image";
}

static const char* Relocate(const PeImage* image, uint32_t rva, uint32_t size) {
    // Unsigned wrapping makes moves in both directions work. From 0x10000000 to 0x00500000 the
    // delta is 0xF0500000, and adding it to 0x10001234 gives 0x00501234.
    const uint32_t delta = (uint32_t)image->base - image->preferredBase;
    uint32_t at = rva;
    while (at - rva + 8 <= size) {
        const uint32_t page = Read32(image->base + at);
        const uint32_t blockSize = Read32(image->base + at + 4);
        // A block smaller than its own 8-byte header could keep the loop from advancing, and an
        // odd size would let the last two-byte entry reach past the block.
        if (blockSize < 8 || blockSize > size - (at - rva) || blockSize % 2 != 0) {
            return "a base relocation block has a bad size";
        }
        for (uint32_t entry = at + 8; entry < at + blockSize; entry += 2) {
            const uint16_t relocation = Read16(image->base + entry);
            const uint32_t offset = relocation & 0x0FFFU;
            // The top four bits are the type and the low twelve the offset in the page: 0x3010 in
            // the block for page 0x2000 patches the four bytes at 0x2010.
            switch (relocation >> 12) {
            // Such entries only pad a block and change nothing.
            case kRelocationAbsolute:
                break;
            case kRelocationHighLow:
                if (page > image->size || !InRange(page + offset, 4, image->size)) {
                    return "a base relocation lies outside the image";
                }
                Write32(image->base + page + offset, Read32(image->base + page + offset) + delta);
                break;
            default:
                return "a base relocation of a type other than HIGHLOW";
            }
        }
        at += blockSize;
    }
    return NULL;
}

const char* MapPeImage(const uint8_t* file, uint32_t fileSize, bool elsewhere, PeImage* image) {
    Headers headers;
    const char* fault = ReadHeaders(file, fileSize, &headers);
    if (fault != NULL) {
        return fault;
    }
    const uint8_t* optional = file + headers.optional;
    image->preferredBase = Read32(optional + 28);
    image->size = Read32(optional + 56);
    image->entryPoint = Read32(optional + 16);
    const uint32_t headersSize = Read32(optional + 60);
    if (image->size == 0 || image->size > kMaxImageSize) {
        return "the image is empty or larger than 64 MiB";
    }
    if (headersSize > image->size || headersSize > fileSize) {
        return "the headers are larger than the image or the file";
    }
    if (image->entryPoint == 0 || image->entryPoint >= image->size) {
        return "the entry point is missing or outside the image";
    }
    // Rounds up to whole pages: 0x12345 becomes 0x13000.
    const uint32_t mapped = (image->size + kPageSize - 1) & ~(uint32_t)(kPageSize - 1);
    // This page is never released, so it still occupies the preferred base when the image is
    // mapped next, and the kernel has to choose another place.
    if (elsewhere && LinuxMapMemory(image->preferredBase, kPageSize) == NULL) {
        return "no memory to take the preferred base with";
    }
    image->base = LinuxMapMemory(image->preferredBase, mapped);
    if (image->base == NULL) {
        return "no memory for the image";
    }
    CopyBytes(image->base, file, headersSize);
    // Must come before Relocate, which reads its blocks from the mapped image and patches the
    // copied bytes.
    fault = CopySections(file, fileSize, &headers, image);
    if (fault == NULL) {
        fault = Directory(file, &headers, image, kExportEntry, &image->exportDirectory,
                          &image->exportDirectorySize);
    }
    if (fault == NULL) {
        fault = Directory(file, &headers, image, kImportEntry, &image->importDirectory,
                          &image->importDirectorySize);
    }
    uint32_t rva;
    uint32_t size;
    if (fault == NULL) {
        fault = Directory(file, &headers, image, kRelocationEntry, &rva, &size);
    }
    // At the preferred base the stored addresses are already right, so a module without
    // relocations is refused only when it landed elsewhere.
    if (fault == NULL && (uint32_t)image->base != image->preferredBase) {
        fault = size != 0 ? Relocate(image, rva, size)
                          : "the module cannot have its preferred base and has no relocations";
    }
    return fault;
}

// Walks the 20-byte import descriptors up to one whose tested fields are all zero, and writes each
// resolved address into the module's address table. The name in missing is set only for an ordinal
// import or an unresolved function; with other messages it stays null.
const char* BindPeImports(const PeImage* image, ImportResolver resolve, const char** missing) {
    *missing = NULL;
    if (image->importDirectory == 0) {
        return NULL;
    }
    for (uint32_t descriptor = image->importDirectory;; descriptor += 20) {
        if (!InRange(descriptor, 20, image->size)) {
            return "the import descriptors run out of the image";
        }
        const uint8_t* fields = image->base + descriptor;
        const uint32_t lookup = Read32(fields);
        const uint32_t nameRva = Read32(fields + 12);
        const uint32_t table = Read32(fields + 16);
        if (lookup == 0 && nameRva == 0 && table == 0) {
            return NULL;
        }
        const char* library = ImageString(image, nameRva);
        if (library == NULL) {
            return "an imported library's name runs out of the image";
        }
        // Names come from the lookup table if there is one. Otherwise the address table holds
        // them, which works because each entry is read before its slot is overwritten.
        const uint32_t names = lookup != 0 ? lookup : table;
        for (uint32_t index = 0;; ++index) {
            // The first test bounds the index so that 4 * (index + 1) cannot wrap in the two range
            // tests. They also cover the write to the address table further down.
            if (index >= image->size / 4 || !InRange(names, 4 * (index + 1), image->size) ||
                !InRange(table, 4 * (index + 1), image->size)) {
                return "an import table runs out of the image";
            }
            const uint32_t entry = Read32(image->base + names + 4 * index);
            if (entry == 0) {
                break;
            }
            if ((entry & kImportByOrdinal) != 0) {
                *missing = library;
                return "the module imports by ordinal from";
            }
            // A two-byte hint comes before the name.
            const char* function =
                InRange(entry, 2, image->size) ? ImageString(image, entry + 2) : NULL;
            if (function == NULL) {
                return "an imported function's name runs out of the image";
            }
            void* address = resolve(library, function);
            if (address == NULL) {
                *missing = function;
                return "the counter has no stand-in for the import";
            }
            Write32(image->base + table + 4 * index, (uint32_t)address);
        }
    }
}

// Goes through three tables: a name's position selects an entry in the ordinal table, and that
// value indexes the function table. If the match is name 3 and ordinals[3] is 7, the address is
// functions[7]. The caller's address is set only on success.
const char* FindPeExport(const PeImage* image, const char* name, void** address) {
    const uint32_t directory = image->exportDirectory;
    if (directory == 0 || image->exportDirectorySize < 40) {
        return "the module exports nothing";
    }
    const uint8_t* fields = image->base + directory;
    const uint32_t functionCount = Read32(fields + 20);
    const uint32_t nameCount = Read32(fields + 24);
    const uint32_t functions = Read32(fields + 28);
    const uint32_t names = Read32(fields + 32);
    const uint32_t ordinals = Read32(fields + 36);
    // The counts are bounded before they are multiplied, so the products cannot wrap.
    if (functionCount > image->size / 4 || nameCount > image->size / 4 ||
        !InRange(functions, 4 * functionCount, image->size) ||
        !InRange(names, 4 * nameCount, image->size) ||
        !InRange(ordinals, 2 * nameCount, image->size)) {
        return "the export tables lie outside the image";
    }
    for (uint32_t index = 0; index < nameCount; ++index) {
        const char* exported = ImageString(image, Read32(image->base + names + 4 * index));
        if (exported == NULL) {
            return "an export's name runs out of the image";
        }
        if (!TextEquals(exported, name)) {
            continue;
        }
        const uint16_t slot = Read16(image->base + ordinals + 2 * index);
        if (slot >= functionCount) {
            return "an export's ordinal has no function";
        }
        const uint32_t function = Read32(image->base + functions + 4 * slot);
        if (function == 0 || function >= image->size) {
            return "an export's address lies outside the image";
        }
        // An address inside the export directory refers to a forwarder's text, not to code. With
        // the directory at 0x3000 and size 0x200, 0x3050 gives 0x50 and is refused, while 0x1000
        // wraps to 0xFFFFE000 and passes as a real function.
        if (function - directory < image->exportDirectorySize) {
            return "the export is forwarded to another module";
        }
        *address = image->base + function;
        return NULL;
    }
    return "the module has no such export";
}
