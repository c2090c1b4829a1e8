#include "find_mb_char_reference.h"

#include <stddef.h>

#include "multibyte/mb_code_page.h"

static uint8_t ByteAt(const char* position) {
    return (uint8_t)*position;
}

// The searches hand back a position in the caller's own string, which is the caller's to write
// if it was the caller's to write before.
static char* Writable(const char* position) {
    const union {
        const char* read;
        char* write;
    } view = {position};
    return view.write;
}

char* ReferenceFindLastTwoMbChars(const char* string, uint32_t value, char** previous) {
    const char* last = NULL;
    const char* beforeLast = NULL;

    if (!g_mbCodePage.isMultibyte) {
        const uint8_t sought = (uint8_t)value;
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

    if (previous != NULL) {
        *previous = Writable(beforeLast);
    }
    return Writable(last);
}

char* ReferenceFindLastMbChar(const char* string, uint32_t value) {
    return ReferenceFindLastTwoMbChars(string, value, NULL);
}

char* ReferenceFindLastMbCharBeforeLastByte(const char* string, uint32_t value) {
    char* previous = NULL;
    char* last = ReferenceFindLastTwoMbChars(string, value, &previous);
    return last != NULL && last[0] != '\0' && last[1] == '\0' ? previous : last;
}

char* ReferenceFindLastMbCharOrEnd(const char* string, uint32_t value) {
    char* last = ReferenceFindLastMbChar(string, value);
    if (last != NULL) {
        return last;
    }
    // The terminator, also when a lead byte right before it kept the walk from reaching it.
    const char* end = string;
    while (*end != '\0') {
        ++end;
    }
    return Writable(end);
}

char* ReferenceFindFirstMbChars(const char* string, uint32_t value, char** next) {
    const char* first = NULL;
    if (next != NULL) {
        *next = NULL;
    }

    if (!g_mbCodePage.isMultibyte) {
        const uint8_t sought = (uint8_t)value;
        for (const char* position = string;; ++position) {
            if (ByteAt(position) == sought) {
                if (first != NULL) {
                    *next = Writable(position);
                    break;
                }
                first = position;
                if (next == NULL) {
                    break;
                }
            }
            if (*position == '\0') {
                break;
            }
        }
        return Writable(first);
    }

    for (const char* position = string;;) {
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
            if (first != NULL) {
                *next = Writable(position);
                break;
            }
            first = position;
            if (next == NULL) {
                break;
            }
        }
        if (character == 0) {
            break;
        }
        position += width;
    }
    return Writable(first);
}

char* ReferenceFindFirstMbChar(const char* string, uint32_t value) {
    return ReferenceFindFirstMbChars(string, value, NULL);
}
