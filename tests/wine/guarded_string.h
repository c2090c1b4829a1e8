// A string placed so that its terminator is the last byte before a PAGE_NOACCESS page: a read or
// write past it faults at once. The bytes in front of the string are filled with a pattern, so
// a write before it shows too.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

class GuardedString {
public:
    // Room for strings of up to `capacity` bytes before the terminator.
    explicit GuardedString(size_t capacity) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        usable_ = (capacity + 1 + page - 1) / page * page;
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, usable_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (base_ != nullptr && !VirtualProtect(base_ + usable_, page, PAGE_NOACCESS, &previous)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
    }
    ~GuardedString() {
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }
    GuardedString(const GuardedString&) = delete;
    GuardedString& operator=(const GuardedString&) = delete;

    bool Ready() const { return base_ != nullptr; }

    // Copies `bytes` and their terminator to the end of the usable pages and returns the copy.
    char* Place(const std::string& bytes) {
        std::memset(base_, kFill, usable_);
        string_ = base_ + usable_ - bytes.size() - 1;
        std::memcpy(string_, bytes.c_str(), bytes.size() + 1);
        return string_;
    }

    // True when the byte after the placed string's terminator is in a page that no access may
    // touch: the set-up itself, checked.
    bool GuardFollows() const {
        MEMORY_BASIC_INFORMATION region{};
        const char* after = string_ + std::strlen(string_) + 1;
        return VirtualQuery(after, &region, sizeof region) == sizeof region &&
               region.Protect == PAGE_NOACCESS;
    }

    // True when no byte in front of the placed string has changed.
    bool FrontIntact() const {
        for (const char* byte = base_; byte != string_; ++byte) {
            if (static_cast<unsigned char>(*byte) != kFill) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr unsigned char kFill = 0xA5;
    char* base_ = nullptr;
    char* string_ = nullptr;
    size_t usable_ = 0;
};
