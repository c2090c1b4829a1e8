/*
 * Gives bounds-checked access to a mapped PE image. The constructor copies the headers out of the
 * image and sets base_ and size_ only after its checks pass, so a null base_ marks an empty view.
 * Readable joins the check against size_ with MemoryReadable's query of the pages, and NameAt
 * reads through it, while Directory needs only the copied headers.
 */
#include "image_view.h"

namespace {

bool ReadableProtection(DWORD protection) {
    // Touching a guard page raises an exception, so it counts as unreadable whatever its other
    // bits say.
    if ((protection & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
        return false;
    }
    return (protection & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

bool MemoryReadable(const void* address, size_t length) {
    const auto* at = static_cast<const BYTE*>(address);
    const auto start = reinterpret_cast<ULONG_PTR>(at);
    // A range that wraps round the address space is refused; an empty one passes at any address,
    // null included.
    if (length == 0 || start + length < start) {
        return length == 0;
    }
    const ULONG_PTR end = start + length;
    ULONG_PTR next = start;
    while (next < end) {
        MEMORY_BASIC_INFORMATION region{};
        // Each query covers one run of pages with equal attributes, so a range that crosses
        // sections takes several turns.
        if (VirtualQuery(reinterpret_cast<const void*>(next), &region, sizeof region) !=
                sizeof region ||
            region.State != MEM_COMMIT || !ReadableProtection(region.Protect)) {
            return false;
        }
        const ULONG_PTR regionEnd =
            reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
        // Without progress, as when the region's end wraps to 0, the loop would not end.
        if (regionEnd <= next) {
            return false;
        }
        next = regionEnd;
    }
    return true;
}

ImageView::ImageView(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    IMAGE_DOS_HEADER dos{};
    if (base == nullptr || !MemoryReadable(base, sizeof dos)) {
        return;
    }
    std::memcpy(&dos, base, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 || dos.e_lfanew > 0x10000000 ||
        !MemoryReadable(base + dos.e_lfanew, sizeof headers_)) {
        return;
    }
    std::memcpy(&headers_, base + dos.e_lfanew, sizeof headers_);
    // The Magic test confirms that the optional header has the layout headers_ was compiled with.
    if (headers_.Signature != IMAGE_NT_SIGNATURE ||
        headers_.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
        static_cast<DWORD>(dos.e_lfanew) >= headers_.OptionalHeader.SizeOfImage) {
        return;
    }
    base_ = base;
    size_ = headers_.OptionalHeader.SizeOfImage;
}

bool ImageView::Readable(DWORD rva, DWORD length) const {
    // Subtracting avoids the overflow of rva + length, and testing rva first keeps the difference
    // from wrapping. With size_ 0x1000 and rva 0xFFF, a length of 2 fails because only 1 byte is
    // left.
    return base_ != nullptr && rva <= size_ && length <= size_ - rva &&
           MemoryReadable(base_ + rva, length);
}

// `longest` counts the NUL, so the default of 512 allows 511 characters. The result points into
// the image and is valid only while that stays mapped.
const char* ImageView::NameAt(DWORD rva, DWORD longest) const {
    for (DWORD length = 0; length < longest; ++length) {
        char character = 0;
        if (rva + length < rva || !Read(rva + length, character)) {
            return nullptr;
        }
        if (character == '\0') {
            return reinterpret_cast<const char*>(base_ + rva);
        }
    }
    return nullptr;
}

bool ImageView::Directory(unsigned index, DWORD& rva, DWORD& size) const {
    const IMAGE_OPTIONAL_HEADER& optional = headers_.OptionalHeader;
    // The header's count may exceed the fixed array, so both limits are needed.
    if (base_ == nullptr || index >= optional.NumberOfRvaAndSizes ||
        index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES) {
        return false;
    }
    rva = optional.DataDirectory[index].VirtualAddress;
    size = optional.DataDirectory[index].Size;
    return rva != 0 && size != 0;
}
