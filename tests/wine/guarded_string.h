// A string placed so that its terminator is the last byte before a PAGE_NOACCESS page: a read or
// write past it is caught at once. The bytes around the string are filled with a pattern, so a
// write outside it shows too.
//
// A touch of the guard page does not end the process: a vectored handler records it, opens the
// page just enough for the access (read-only for a read, writable for a write) and lets the code
// go on, so that a function that reads or writes past the terminator can be told apart, and two
// functions can be shown to do the same. The guard page holds zeros until something writes there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

class GuardedString {
public:
    // Room for strings of up to `capacity` bytes before the terminator, at any alignment. One at
    // a time.
    explicit GuardedString(size_t capacity) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        usable_ = (capacity + sizeof(DWORD) + page_ - 1) / page_ * page_;
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, usable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ != nullptr && !Protect(PAGE_NOACCESS)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
        active_ = this;
        handler_ = AddVectoredExceptionHandler(1, OnGuardTouched);
    }
    ~GuardedString() {
        if (handler_ != nullptr) {
            RemoveVectoredExceptionHandler(handler_);
        }
        active_ = nullptr;
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }
    GuardedString(const GuardedString&) = delete;
    GuardedString& operator=(const GuardedString&) = delete;

    bool Ready() const { return base_ != nullptr && handler_ != nullptr; }

    static constexpr size_t kTerminatorLast = SIZE_MAX;

    // Copies `bytes` and their terminator to the end of the usable pages and returns the copy.
    // With an `alignment` (0 to 3) the copy starts that many bytes past a word boundary: its
    // terminator then lies in the last word before the guard page, and up to three bytes of the
    // pattern may follow it.
    char* Place(const std::string& bytes, size_t alignment = kTerminatorLast) {
        TakeTouch();
        std::memset(base_, kFill, usable_);
        const size_t last = usable_ - bytes.size() - 1;
        string_ = base_ + (alignment == kTerminatorLast
                               ? last
                               : last - (last - alignment) % sizeof(DWORD));
        length_ = bytes.size();
        std::memcpy(string_, bytes.c_str(), bytes.size() + 1);
        return string_;
    }

    // What reached past the terminator since the last look: "" for nothing, else "r" for a read
    // or "w" for a write followed by the first bytes written there, in hexadecimal. Closes the
    // guard page again, with zeros in it.
    std::string TakeTouch() {
        std::string touch;
        if (touch_ != 0) {
            Protect(PAGE_READONLY);
        }
        if (touch_ == 'r') {
            touch = "r";
        } else if (touch_ == 'w') {
            touch = "w";
            static const char kDigits[] = "0123456789ABCDEF";
            for (size_t index = 0; index < 8; ++index) {
                const auto byte = static_cast<unsigned char>(Guard()[index]);
                touch += kDigits[byte >> 4];
                touch += kDigits[byte & 15];
            }
        }
        if (touch_ != 0) {
            Protect(PAGE_READWRITE);
            std::memset(Guard(), 0, page_);
            Protect(PAGE_NOACCESS);
            touch_ = 0;
        }
        return touch;
    }

    // True when the byte after the placed string's terminator is in a page that no access may
    // touch: the set-up itself, checked.
    bool GuardFollows() const {
        MEMORY_BASIC_INFORMATION region{};
        const char* after = string_ + std::strlen(string_) + 1;
        return VirtualQuery(after, &region, sizeof region) == sizeof region &&
               region.Protect == PAGE_NOACCESS;
    }

    // True when no byte in front of the placed string, or between its terminator and the guard
    // page, has changed.
    bool SurroundingsIntact() const {
        const char* after = string_ + length_ + 1;
        for (const char* byte = base_; byte != Guard(); ++byte) {
            if ((byte < string_ || byte >= after) && static_cast<unsigned char>(*byte) != kFill) {
                return false;
            }
        }
        return true;
    }

private:
    char* Guard() const { return base_ + usable_; }

    bool Protect(DWORD protection) {
        DWORD previous = 0;
        return VirtualProtect(Guard(), page_, protection, &previous) != FALSE;
    }

    static LONG CALLBACK OnGuardTouched(EXCEPTION_POINTERS* exception) {
        const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
        GuardedString* guard = active_;
        if (guard == nullptr || guard->base_ == nullptr ||
            record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        const auto* address = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
        if (address < guard->Guard() || address >= guard->Guard() + guard->page_) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        const bool write = record.ExceptionInformation[0] == 1;
        if (!guard->Protect(write ? PAGE_READWRITE : PAGE_READONLY)) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        guard->touch_ = write ? 'w' : 'r';
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static constexpr unsigned char kFill = 0xA5;
    static inline GuardedString* active_ = nullptr;
    char* base_ = nullptr;
    char* string_ = nullptr;
    size_t length_ = 0;
    size_t usable_ = 0;
    size_t page_ = 0;
    PVOID handler_ = nullptr;
    volatile char touch_ = 0;
};
