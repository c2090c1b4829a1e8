// Reads a module that the system loader has mapped, trusting nothing in it: every offset is
// checked against the image's extent, and every byte read lies in memory that is committed and
// readable, so a damaged module gives "no" here, never a fault. The image is of this program's
// machine: PE32 on x86, PE32+ on x64, whose import slots are pointers of that width.
#pragma once

#include <windows.h>

#include <cstring>

class ImageView {
public:
    // The image at `module`; empty when its headers cannot be read.
    explicit ImageView(HMODULE module);

    bool Empty() const { return base_ == nullptr; }
    const BYTE* Base() const { return base_; }
    DWORD Size() const { return size_; }
    const IMAGE_NT_HEADERS& Headers() const { return headers_; }

    // True when [rva, rva + length) lies in the image and can be read.
    bool Readable(DWORD rva, DWORD length) const;

    template <typename Value>
    bool Read(DWORD rva, Value& value) const {
        if (!Readable(rva, sizeof value)) {
            return false;
        }
        std::memcpy(&value, base_ + rva, sizeof value);
        return true;
    }

    // The NUL-terminated name at `rva`, of at most `longest` bytes, or null.
    const char* NameAt(DWORD rva, DWORD longest = 512) const;

    // The directory's place, or false when the headers have no such entry or it is empty.
    bool Directory(unsigned index, DWORD& rva, DWORD& size) const;

private:
    const BYTE* base_ = nullptr;
    DWORD size_ = 0;
    IMAGE_NT_HEADERS headers_{};
};

// True when [address, address + length) is committed memory that can be read.
bool MemoryReadable(const void* address, size_t length);
