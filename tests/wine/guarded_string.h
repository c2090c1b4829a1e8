// A string placed so that its terminator is the last byte before a PAGE_NOACCESS page, or so that
// its first word is the first of a page after a PAGE_NOACCESS one: a read or write past the
// terminator, or in front of the string's first word, is caught at once. The bytes around the
// string are filled with a pattern, so a write outside it shows too.
//
// A touch of a guard page does not end the process: a vectored handler records it, opens the
// page just enough for the access (read-only for a read, writable for a write) and lets the code
// go on, so that a function that reads or writes outside the string can be told apart, and two
// functions can be shown to do the same. The guard pages hold zeros until something writes there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "multibyte/find_mb_char.h"

class GuardedString {
public:
    // Room for strings of up to `capacity` bytes before the terminator, at any alignment. One at
    // a time.
    explicit GuardedString(size_t capacity) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        usable_ = (capacity + kWordBytes + page_ - 1) / page_ * page_;
        auto* allocation = static_cast<char*>(VirtualAlloc(
            nullptr, page_ + usable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        base_ = allocation != nullptr ? allocation + page_ : nullptr;
        if (base_ != nullptr &&
            (!Protect(Front(), PAGE_NOACCESS) || !Protect(Guard(), PAGE_NOACCESS))) {
            VirtualFree(allocation, 0, MEM_RELEASE);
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
            VirtualFree(Front(), 0, MEM_RELEASE);
        }
    }
    GuardedString(const GuardedString&) = delete;
    GuardedString& operator=(const GuardedString&) = delete;

    bool Ready() const { return base_ != nullptr && handler_ != nullptr; }

    static constexpr size_t kTerminatorLast = SIZE_MAX;
    // The bytes of the word the module's searches read, each of whose start alignments a path
    // takes another road at.
    static constexpr size_t kWordBytes = sizeof(Word);

    // Copies `bytes` and their terminator to the end of the usable pages and returns the copy.
    // With an `alignment` (below kWordBytes) the copy starts that many bytes past a word boundary:
    // its terminator then lies in the last word before the guard page, and the rest of that word
    // holds the pattern.
    char* Place(const std::string& bytes, size_t alignment = kTerminatorLast) {
        const size_t last = usable_ - bytes.size() - 1;
        return PlaceAt(bytes, alignment == kTerminatorLast
                                  ? last
                                  : last - (last - alignment) % kWordBytes);
    }

    // Copies `bytes` and their terminator `alignment` (below kWordBytes) bytes into the first usable page,
    // so the word that holds the string's first byte is the first after the front guard page: a
    // way back that reads a word before the string's first word touches it.
    char* PlaceAtPageStart(const std::string& bytes, size_t alignment) {
        return PlaceAt(bytes, alignment);
    }

    // What reached outside the string since the last look: "" for nothing, else for each guard
    // page touched ("<" for the one in front), "r" for a read or "w" for a write followed by the
    // first bytes written there, in hexadecimal. Closes the guard pages again, with zeros in them.
    std::string TakeTouch() {
        return TakeTouch(frontTouch_, Front(), "<") + TakeTouch(touch_, Guard(), "");
    }

    // True when the byte after the placed string's terminator is in a page that no access may
    // touch: the set-up itself, checked.
    bool GuardFollows() const { return NoAccess(string_ + std::strlen(string_) + 1); }

    // True when the byte before the word that holds the placed string's first byte is in a page
    // that no access may touch.
    bool GuardPrecedesFirstWord() const {
        return NoAccess(string_ - reinterpret_cast<uintptr_t>(string_) % kWordBytes - 1);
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
    char* Front() const { return base_ - page_; }
    char* Guard() const { return base_ + usable_; }

    char* PlaceAt(const std::string& bytes, size_t offset) {
        TakeTouch();
        std::memset(base_, kFill, usable_);
        string_ = base_ + offset;
        length_ = bytes.size();
        std::memcpy(string_, bytes.c_str(), bytes.size() + 1);
        return string_;
    }

    std::string TakeTouch(volatile char& touched, char* page, const char* which) {
        std::string touch;
        if (touched == 0) {
            return touch;
        }
        Protect(page, PAGE_READONLY);
        touch = which;
        touch += touched;
        if (touched == 'w') {
            static const char kDigits[] = "0123456789ABCDEF";
            for (size_t index = 0; index < 8; ++index) {
                const auto byte = static_cast<unsigned char>(page[index]);
                touch += kDigits[byte >> 4];
                touch += kDigits[byte & 15];
            }
        }
        Protect(page, PAGE_READWRITE);
        std::memset(page, 0, page_);
        Protect(page, PAGE_NOACCESS);
        touched = 0;
        return touch;
    }

    static bool NoAccess(const char* byte) {
        MEMORY_BASIC_INFORMATION region{};
        return VirtualQuery(byte, &region, sizeof region) == sizeof region &&
               region.Protect == PAGE_NOACCESS;
    }

    bool Protect(char* page, DWORD protection) {
        DWORD previous = 0;
        return VirtualProtect(page, page_, protection, &previous) != FALSE;
    }

    static LONG CALLBACK OnGuardTouched(EXCEPTION_POINTERS* exception) {
        const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
        GuardedString* guard = active_;
        if (guard == nullptr || guard->base_ == nullptr ||
            record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        const auto* address = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
        const bool behind = address >= guard->Guard() && address < guard->Guard() + guard->page_;
        const bool inFront = address >= guard->Front() && address < guard->base_;
        if (!behind && !inFront) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        const bool write = record.ExceptionInformation[0] == 1;
        if (!guard->Protect(behind ? guard->Guard() : guard->Front(),
                            write ? PAGE_READWRITE : PAGE_READONLY)) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        (behind ? guard->touch_ : guard->frontTouch_) = write ? 'w' : 'r';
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
    volatile char frontTouch_ = 0;
};
