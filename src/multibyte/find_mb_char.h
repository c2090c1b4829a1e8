// The character searches, a machine word at a time: C, inline, so that each fallback gets its own
// copy with the sought byte a constant, and the model checker reads them as they stand.
//
// A word is read only at a multiple of its size and only when one of its bytes belongs to the
// string, so the read never leaves an aligned word that holds a byte of the string, which is
// readable, as memory is protected in whole pages. Bytes of it before the string are overwritten
// or passed over by their position, and bytes past the terminator lie past the first zero byte,
// so they never decide anything. The address sanitizer cannot know this, so the one function
// that reads a word is excluded from it.
#ifndef PATHLYN_FIND_MB_CHAR_H
#define PATHLYN_FIND_MB_CHAR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "multibyte/mb_code_page.h"

// The bytes of the word the searches read: a pointer's by default, so 4 in the 32-bit module, and
// 4 where the compiler does not say, as every machine reads those; the tests, proofs and
// benchmarks set it to build either width.
#ifndef PATHLYN_WORD_BYTES
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
#define PATHLYN_WORD_BYTES 8
#else
#define PATHLYN_WORD_BYTES 4
#endif
#endif
#if PATHLYN_WORD_BYTES == 4
typedef uint32_t Word;
#elif PATHLYN_WORD_BYTES == 8
typedef uint64_t Word;
#else
#error "PATHLYN_WORD_BYTES must be 4 or 8"
#endif
// Lets a word be read from a string of chars without breaking the aliasing rules.
typedef Word __attribute__((may_alias)) AliasedWord;

// 0x01, 0x80 and 0x7F in every byte.
static const Word kOnes = ~(Word)0 / 0xFFU;
static const Word kHighBits = ~(Word)0 / 0xFFU * 0x80U;
static const Word kLowBits = ~(Word)0 / 0xFFU * 0x7FU;
static const uintptr_t kWordMask = sizeof(Word) - 1;

static inline uint8_t ByteAt(const char* position) {
    return (uint8_t)*position;
}

// The searches hand back a position in the caller's own string, which is the caller's to write
// if it was the caller's to write before.
static inline char* Writable(const char* position) {
    const union {
        const char* read;
        char* write;
    } view = {position};
    return view.write;
}

// The one read of the searches that may touch bytes past the terminator (see above).
__attribute__((no_sanitize("address"))) static inline Word WordAt(const char* position) {
    return *(const AliasedWord*)position;
}

// 0x80 in each byte of the word that is zero and 0 in every other: exact per byte, since no
// carry crosses from one byte into the next.
static inline Word ZeroBytes(Word word) {
    return ~(((word & kLowBits) + kLowBits) | word | kLowBits);
}

// 0x80 in the word's first zero byte and in none before it; a borrow may flag bytes after it.
// Enough to find the terminator and to mask off what follows it, in fewer steps than ZeroBytes.
static inline Word FirstZeroFlagged(Word word) {
    return (word - kOnes) & ~word & kHighBits;
}

// Nonzero exactly when a byte of the word is zero or the sought byte, whose copies fill `pattern`
// (only the lowest flag is sure to be a byte's own). A sought byte below 0x80 shares its top bit
// with each byte it is compared to, so one `~word` serves both tests.
static inline Word AnyZeroOrSought(Word word, Word pattern) {
    if ((pattern & kHighBits) == 0) {
        return ((word - kOnes) | ((word ^ pattern) - kOnes)) & ~word & kHighBits;
    }
    return (((word - kOnes) & ~word) | (((word ^ pattern) - kOnes) & ~(word ^ pattern))) &
           kHighBits;
}

// The flags of the bytes up to the first flagged one, itself included: all of them when none is.
static inline Word UpToFirst(Word flags) {
    return ((flags & (0U - flags)) << 1) - 1U;
}

static inline const char* FlaggedByte(const char* word, unsigned flagBit) {
    return word + (flagBit >> 3);  // the lowest byte of a word comes first
}

// The builtins of the word's own width: on a 32-bit machine each is then one instruction.
static inline unsigned HighestBit(Word word) {
#if PATHLYN_WORD_BYTES == 8
    return 63U - (unsigned)__builtin_clzll(word);
#else
    return 31U - (unsigned)__builtin_clz(word);
#endif
}

static inline unsigned LowestBit(Word word) {
#if PATHLYN_WORD_BYTES == 8
    return (unsigned)__builtin_ctzll(word);
#else
    return (unsigned)__builtin_ctz(word);
#endif
}

// The string's first word, with the bytes before the string made ones that are neither zero nor
// `sought`, so that the loop takes it like any other word: 0xFF, or 0x7F when `sought` is 0xFF.
static inline Word FirstWord(const char* string, uint8_t sought) {
    const uintptr_t before = (uintptr_t)string & kWordMask;
    const Word outside = ~(~(Word)0 << (before * 8U));
    const Word word = WordAt(string - before) | outside;
    return sought == 0xFF ? word & ~(outside & kHighBits) : word;
}

// Multibyte mode. A byte that is no lead byte always ends a character (it is one, or the second
// byte of one), so the byte after it always begins one. A byte equal to the sought single-byte
// value, which is no lead byte, therefore begins a character exactly when the run of lead bytes
// right before it has even length: they pair up among themselves. So a search can find its
// candidates a word at a time, as in single-byte mode, and test each one by looking back over
// that run alone. The runs before different candidates do not overlap, so the look-backs read
// each byte at most once more, and the answers are those of a walk from the start. The look-back
// takes the run's lead bytes in pairs, so it needs no count of them.
// The scans take the lead-byte flags once, as `leadBytes`, which is null in single-byte mode.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a string and a position in it
static inline bool StartsCharacter(const char* string, const char* candidate,
                                   const bool* leadBytes) {
    for (const char* run = candidate;; run -= 2) {
        if (run == string || !leadBytes[ByteAt(run - 1)]) {
            return true;
        }
        if (run - 1 == string || !leadBytes[ByteAt(run - 2)]) {
            return false;
        }
    }
}

// What a backward search found: its last match or null, and the terminator (also past a lead).
typedef struct LastMatches {  // NOLINT(modernize-use-using): C
    const char* last;
    const char* end;
} LastMatches;

// The backward search for a byte that is a character of its own wherever it begins one. The
// forward pass seeks nothing but the terminator, as a length count does, so no branch in it
// depends on where the sought byte is; the match is then sought back from the terminator a word
// at a time, and the last match of a path is mostly in its last few words.
__attribute__((always_inline)) static inline LastMatches ScanWordsForLast(const char* string,
                                                                          uint8_t sought,
                                                                          const bool* leadBytes,
                                                                          bool skipLastByte) {
    const Word pattern = sought * kOnes;
    const char* const first = string - ((uintptr_t)string & kWordMask);
    const char* word = first;
    Word bytes = FirstWord(string, sought);
    while (FirstZeroFlagged(bytes) == 0) {
        word += sizeof(Word);
        bytes = WordAt(word);
    }

    const Word zeros = FirstZeroFlagged(bytes);
    LastMatches matches = {NULL, FlaggedByte(word, LowestBit(zeros))};
    const char* const passedOver = skipLastByte ? matches.end - 1 : NULL;
    // Only the bytes up to the terminator, itself included, are the string's.
    for (Word hits = ZeroBytes(bytes ^ pattern) & UpToFirst(zeros);;
         word -= sizeof(Word), hits = ZeroBytes(WordAt(word) ^ pattern)) {
        while (hits != 0) {
            const unsigned flag = HighestBit(hits);
            const char* candidate = FlaggedByte(word, flag);
            if (candidate < string) {
                return matches;  // the first word's bytes before the string, and none after them
            }
            hits &= ~((Word)1 << flag);
            if (candidate != passedOver &&
                (leadBytes == NULL || StartsCharacter(string, candidate, leadBytes))) {
                matches.last = candidate;
                return matches;
            }
        }
        if (word == first) {
            return matches;
        }
    }
}

// Any other value in multibyte mode (two-byte, or a lead byte, which matches nothing): the plain
// walk from the start. No fallback seeks one in a real code page, so they share one copy.
__attribute__((noinline)) static LastMatches WalkCharactersForLast(const char* string,
                                                                   uint32_t value,
                                                                   bool skipLastByte) {
    const char* last = NULL;
    const char* previous = NULL;
    const char* position = string;
    for (;;) {
        const uint8_t current = ByteAt(position);
        uint32_t character = current;
        if (IsLeadByte(current)) {
            if (position[1] == '\0') {
                ++position;
                break;
            }
            character = current * 256U + ByteAt(position + 1);
        }
        if (character == value) {
            previous = last;
            last = position;
        }
        if (character == 0) {
            break;
        }
        position += character > 0xFF ? 2 : 1;
    }
    const bool lastIsLastByte = last != NULL && last + 1 == position;
    const LastMatches matches = {skipLastByte && lastIsLastByte ? previous : last, position};
    return matches;
}

// A value the word scans can seek in multibyte mode: a byte that is no lead byte.
static inline bool IsCandidateValue(uint32_t value) {
    return value <= 0xFF && !IsLeadByte((uint8_t)value);
}

// Each mode gets a scan of its own, so that the single-byte one carries nothing of the other.
__attribute__((always_inline)) static inline LastMatches ScanForLast(const char* string,
                                                                     uint32_t value,
                                                                     bool skipLastByte) {
    if (!g_mbCodePage.isMultibyte) {
        return ScanWordsForLast(string, (uint8_t)value, NULL, skipLastByte);
    }
    if (IsCandidateValue(value)) {
        return ScanWordsForLast(string, (uint8_t)value, g_mbCodePage.leadBytes, skipLastByte);
    }
    return WalkCharactersForLast(string, value, skipLastByte);
}

// What a forward search found: its first match and, when asked for, the one after it; each null
// when there is none.
typedef struct FirstMatches {  // NOLINT(modernize-use-using): C
    const char* first;
    const char* second;
} FirstMatches;

// The forward search: the first candidate that begins a character, before the terminator, and
// the next one after it when `wantSecond`.
__attribute__((always_inline)) static inline FirstMatches ScanWordsForFirst(const char* string,
                                                                            uint8_t sought,
                                                                            const bool* leadBytes,
                                                                            bool wantSecond) {
    const Word pattern = sought * kOnes;
    const char* word = string - ((uintptr_t)string & kWordMask);
    const char* match = NULL;
    for (Word bytes = FirstWord(string, sought);; word += sizeof(Word), bytes = WordAt(word)) {
        if (AnyZeroOrSought(bytes, pattern) == 0) {
            continue;
        }
        const Word zeros = FirstZeroFlagged(bytes);
        for (Word hits = ZeroBytes(bytes ^ pattern) & UpToFirst(zeros); hits != 0;
             hits &= hits - 1) {
            const char* candidate = FlaggedByte(word, LowestBit(hits));
            if (leadBytes != NULL && !StartsCharacter(string, candidate, leadBytes)) {
                continue;
            }
            if (!wantSecond || match != NULL) {
                const FirstMatches matches = {match != NULL ? match : candidate,
                                              match != NULL ? candidate : NULL};
                return matches;
            }
            match = candidate;
        }
        if (zeros != 0) {
            const FirstMatches matches = {match, NULL};
            return matches;
        }
    }
}

__attribute__((noinline)) static const char* WalkCharactersForFirst(const char* string,
                                                                    uint32_t value) {
    for (const char* position = string;;) {
        const uint8_t current = ByteAt(position);
        if (current == 0) {
            return value == 0 ? position : NULL;
        }
        uint32_t character = current;
        if (IsLeadByte(current)) {
            if (position[1] == '\0') {
                return NULL;  // a lead byte right before the terminator is no character
            }
            character = current * 256U + ByteAt(position + 1);
        }
        if (character == value) {
            return position;
        }
        position += character > 0xFF ? 2 : 1;
    }
}

// The last character of the NUL-terminated `string`, terminator included, whose value equals
// `value`, or null. A character's value is its byte, or lead byte * 256 + second byte. A lead byte
// right before the terminator is no character, and neither is that terminator.
__attribute__((always_inline)) static inline char* FindLastMbChar(const char* string,
                                                                  uint32_t value) {
    return Writable(ScanForLast(string, value, false).last);
}

// As FindLastMbChar, but among the characters that begin before the string's last byte: the match
// before the last one when that one is the last byte.
__attribute__((always_inline)) static inline char* FindLastMbCharBeforeLastByte(const char* string,
                                                                                uint32_t value) {
    return Writable(ScanForLast(string, value, true).last);
}

// As FindLastMbChar, but gives the position of the terminator instead of null when nothing
// matches: for a string that ends in a lead byte, the terminator after that lead byte.
__attribute__((always_inline)) static inline char* FindLastMbCharOrEnd(const char* string,
                                                                       uint32_t value) {
    const LastMatches matches = ScanForLast(string, value, false);
    return Writable(matches.last != NULL ? matches.last : matches.end);
}

// The first character of the NUL-terminated `string` whose value equals `value`, or null, and
// when `wantSecond` the first such character after that one.
__attribute__((always_inline)) static inline FirstMatches FindFirstMbChars(const char* string,
                                                                           uint32_t value,
                                                                           bool wantSecond) {
    if (!g_mbCodePage.isMultibyte) {
        return ScanWordsForFirst(string, (uint8_t)value, NULL, wantSecond);
    }
    if (IsCandidateValue(value)) {
        return ScanWordsForFirst(string, (uint8_t)value, g_mbCodePage.leadBytes, wantSecond);
    }
    FirstMatches matches = {WalkCharactersForFirst(string, value), NULL};
    if (wantSecond && matches.first != NULL && value != 0) {
        // The character after the match begins right after it.
        matches.second = WalkCharactersForFirst(matches.first + (value > 0xFF ? 2 : 1), value);
    }
    return matches;
}

// The first character of the NUL-terminated `string` whose value equals `value`, or null.
__attribute__((always_inline)) static inline char* FindFirstMbChar(const char* string,
                                                                   uint32_t value) {
    return Writable(FindFirstMbChars(string, value, false).first);
}

#endif
