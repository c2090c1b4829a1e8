#include "find_mb_char_reference.h"

#include "multibyte/mb_code_page.h"

namespace {

inline uint8_t ByteAt(const char* position) {
    return static_cast<uint8_t>(*position);
}

inline char* Writable(const char* position) {
    // The searches hand back a position in the caller's own string, which is the caller's to
    // write if it was the caller's to write before.
    return const_cast<char*>(position);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

}  // namespace

char* ReferenceFindLastTwoMbChars(const char* string, uint32_t value, char** previous) {
    const char* last = nullptr;
    const char* beforeLast = nullptr;

    if (!g_mbCodePage.isMultibyte) {
        const auto sought = static_cast<uint8_t>(value);
        for (const char* position = string;; ++position) {
            if (ByteAt(position) == sought) {
                beforeLast = last;
                last = position;
            }
            if (*position == '\0') {
                break;
            }
        }
    } else {
        // Only a walk from the start knows where characters begin, so the backward search is a
        // forward pass that remembers its matches.
        const char* position = string;
        for (;;) {
            const uint8_t current = ByteAt(position);
            uint32_t character = current;
            unsigned width = 1;
            if (IsLeadByte(current)) {
                const uint8_t trail = ByteAt(position + 1);
                if (trail == 0) {
                    break;  // a lead byte right before the terminator is no character
                }
                character = current * 256U + trail;
                width = 2;
            }
            if (character == value) {
                beforeLast = last;
                last = position;
            }
            if (character == 0) {
                break;
            }
            position += width;
        }
    }

    if (previous != nullptr) {
        *previous = Writable(beforeLast);
    }
    return Writable(last);
}

char* ReferenceFindLastMbChar(const char* string, uint32_t value) {
    return ReferenceFindLastTwoMbChars(string, value, nullptr);
}

char* ReferenceFindLastMbCharOrEnd(const char* string, uint32_t value) {
    char* last = ReferenceFindLastMbChar(string, value);
    if (last != nullptr) {
        return last;
    }
    // The terminator, also when a lead byte right before it kept the walk from reaching it.
    const char* end = string;
    while (*end != '\0') {
        ++end;
    }
    return Writable(end);
}

char* ReferenceFindFirstMbChar(const char* string, uint32_t value) {
    if (!g_mbCodePage.isMultibyte) {
        const auto sought = static_cast<uint8_t>(value);
        for (const char* position = string;; ++position) {
            if (ByteAt(position) == sought) {
                return Writable(position);
            }
            if (*position == '\0') {
                return nullptr;
            }
        }
    }

    for (const char* position = string;;) {
        const uint8_t current = ByteAt(position);
        if (current == 0) {
            return value == 0 ? Writable(position) : nullptr;
        }
        if (IsLeadByte(current)) {
            const uint8_t trail = ByteAt(position + 1);
            if (trail == 0) {
                return nullptr;  // a lead byte right before the terminator is no character
            }
            if (current * 256U + trail == value) {
                return Writable(position);
            }
            position += 2;
        } else {
            if (current == value) {
                return Writable(position);
            }
            position += 1;
        }
    }
}
