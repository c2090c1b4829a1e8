// The character searches, a 32-bit word at a time.
//
// The plain one-character-per-step forms are kept in tests/reference, and the host tests hold
// these to them over every short string of the bytes that matter and many long ones. Under
// Wine, on the benchmark's corpus, the word forms take the four fallbacks from 1.4-3.1 to
// 0.8-1.5 times the cost of one strlen pass in code page 1252, and from 1.5-3.0 to 0.8-1.5 in
// code page 932 (README, Performance).
//
// Reading whole words: a word is read only at an address that is a multiple of 4, and only when
// one of its bytes belongs to the string (its first byte, or, for the first word, the string's
// own first byte), so the read never leaves a 4-byte block holding a byte of the string. Memory
// is mapped and protected in whole pages, which are multiples of 4 bytes, so that block is
// readable whenever that byte is. Bytes of the block past the terminator, and bytes of the first
// block before the string, may be read, but they are masked off or lie past the first zero
// byte, so their values never decide anything. The address sanitizer cannot know this, so the
// one function that reads a word is excluded from it, and only it.
#include <stddef.h>
#include <stdint.h>

#include "multibyte/mb_code_page.h"

namespace {

using Word = uint32_t;
// Lets a word be read from a string of chars without breaking the aliasing rules.
using AliasedWord __attribute__((may_alias)) = uint32_t;

constexpr Word kOnes = 0x01010101U;
constexpr Word kHighBits = 0x80808080U;
constexpr Word kLowBits = 0x7F7F7F7FU;
constexpr uintptr_t kWordMask = sizeof(Word) - 1;

inline uint8_t ByteAt(const char* position) {
    return static_cast<uint8_t>(*position);
}

inline char* Writable(const char* position) {
    // The searches hand back a position in the caller's own string, which is the caller's to
    // write if it was the caller's to write before.
    return const_cast<char*>(position);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

// The one read of the searches that may touch bytes past the terminator (see above).
__attribute__((no_sanitize("address"))) inline Word WordAt(const char* position) {
    return *reinterpret_cast<const AliasedWord*>(position);
}

// Nonzero exactly when some byte of the word is zero.
inline Word AnyZeroByte(Word word) {
    return (word - kOnes) & ~word & kHighBits;
}

// 0x80 in each byte of the word that is zero and 0 in every other: exact per byte, since no
// carry crosses from one byte into the next.
inline Word ZeroBytes(Word word) {
    return ~(((word & kLowBits) + kLowBits) | word | kLowBits);
}

// The byte of the word at `word` whose flag (the top bit of that byte, as ZeroBytes gives it) is
// bit `flagBit`. On a little-endian machine the lowest byte comes first.
inline const char* FlaggedByte(const char* word, unsigned flagBit) {
    return word + (flagBit >> 3);
}

inline unsigned HighestBit(Word word) {
    return 31U - static_cast<unsigned>(__builtin_clz(word));
}

inline unsigned LowestBit(Word word) {
    return static_cast<unsigned>(__builtin_ctz(word));
}

inline const char* AlignedDown(const char* position) {
    return position - (reinterpret_cast<uintptr_t>(position) & kWordMask);
}

// Flags (as ZeroBytes gives them) for the bytes of the word at AlignedDown(string) that belong to
// the string: the bytes before its start are the previous object's.
inline Word StartMask(const char* string) {
    return ~Word{0} << ((reinterpret_cast<uintptr_t>(string) & kWordMask) * 8U);
}

// What a scan for the last matches found: the last two matches and where the terminator is.
struct Matches {
    const char* last;
    const char* previous;
    const char* end;
};

// A walk from the start meets the last match last.
inline void AddLater(Matches* matches, const char* match) {
    matches->previous = matches->last;
    matches->last = match;
}

// A scan from the end meets the last match first. Gives how many of the two are known.
inline int AddEarlier(Matches* matches, const char* match) {
    if (matches->last == nullptr) {
        matches->last = match;
        return 1;
    }
    matches->previous = match;
    return 2;
}

// Single-byte mode: every byte is a character. Whole words are tested for the sought byte and
// for the terminator, and only the word holding the first of them is taken apart.
const char* ScanBytesForFirst(const char* string, uint8_t sought) {
    const Word pattern = sought * kOnes;
    const char* word = AlignedDown(string);
    Word mask = StartMask(string);
    for (;; word += sizeof(Word), mask = ~Word{0}) {
        const Word bytes = WordAt(word);
        if (((AnyZeroByte(bytes) | AnyZeroByte(bytes ^ pattern)) & mask) == 0) {
            continue;
        }
        const Word zeros = ZeroBytes(bytes) & mask;
        const Word hits = ZeroBytes(bytes ^ pattern) & mask;
        const Word either = zeros | hits;
        if (either == 0) {
            continue;
        }
        // The match or the terminator, whichever comes first.
        const unsigned first = LowestBit(either);
        return (hits >> first & 1U) != 0 ? FlaggedByte(word, first) : nullptr;
    }
}

// Multibyte mode. A byte that is no lead byte always ends a character (it is one, or the second
// byte of one), so the byte after it always begins one. A byte equal to the sought single-byte
// value, which is no lead byte, therefore begins a character exactly when the run of lead bytes
// right before it has even length: they pair up among themselves. So a search can find its
// candidates a word at a time, as in single-byte mode, and test each one by looking back over
// that run alone. The runs before different candidates do not overlap, so the look-backs read
// each byte at most once more, and the answers are those of a walk from the start.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a string and a position in it
bool StartsCharacter(const char* string, const char* candidate) {
    const char* run = candidate;
    while (run != string && IsLeadByte(ByteAt(run - 1))) {
        --run;
    }
    return ((candidate - run) & 1) == 0;
}

const char* ScanCandidatesForFirst(const char* string, uint8_t sought) {
    const Word pattern = sought * kOnes;
    const char* word = AlignedDown(string);
    Word mask = StartMask(string);
    for (;; word += sizeof(Word), mask = ~Word{0}) {
        const Word bytes = WordAt(word);
        if (((AnyZeroByte(bytes) | AnyZeroByte(bytes ^ pattern)) & mask) == 0) {
            continue;
        }
        const Word zeros = ZeroBytes(bytes) & mask;
        Word hits = ZeroBytes(bytes ^ pattern) & mask;
        if (zeros != 0) {
            const Word firstZero = zeros & (0U - zeros);
            hits &= (firstZero << 1) - 1;
        }
        for (; hits != 0; hits &= hits - 1) {
            const char* candidate = FlaggedByte(word, LowestBit(hits));
            if (StartsCharacter(string, candidate)) {
                return candidate;
            }
        }
        if (zeros != 0) {
            return nullptr;
        }
    }
}

// Any other value in multibyte mode (a two-byte one, or one that is a lead byte and so matches
// no character): the plain walk from the start, character by character.
Matches WalkCharactersForLast(const char* string, uint32_t value) {
    Matches matches{};
    const char* position = string;
    for (;;) {
        const uint8_t current = ByteAt(position);
        if (IsLeadByte(current)) {
            const uint8_t trail = ByteAt(position + 1);
            if (trail == 0) {
                matches.end = position + 1;
                return matches;
            }
            if (current * 256U + trail == value) {
                AddLater(&matches, position);
            }
            position += 2;
        } else {
            if (current == value) {
                AddLater(&matches, position);
            }
            if (current == 0) {
                matches.end = position;
                return matches;
            }
            ++position;
        }
    }
}

const char* WalkCharactersForFirst(const char* string, uint32_t value) {
    for (const char* position = string;;) {
        const uint8_t current = ByteAt(position);
        if (current == 0) {
            return value == 0 ? position : nullptr;
        }
        if (IsLeadByte(current)) {
            const uint8_t trail = ByteAt(position + 1);
            if (trail == 0) {
                return nullptr;  // a lead byte right before the terminator is no character
            }
            if (current * 256U + trail == value) {
                return position;
            }
            position += 2;
        } else {
            if (current == value) {
                return position;
            }
            ++position;
        }
    }
}

inline bool IsCandidateValue(uint32_t value) {
    return value <= 0xFF && !IsLeadByte(static_cast<uint8_t>(value));
}

// The backward search for a single-byte value that, in multibyte mode, is no lead byte. One pass
// of whole words finds the terminator and remembers only the last word before it that holds the
// sought byte, so a word costs the same few operations whether it holds that byte or not. The
// matches are then confirmed from the end: first in the terminator's word, then from the end of the
// remembered word back towards the start, until `wanted` matches are found, which takes a byte
// or two in the common case, where the last candidate is a match. In multibyte mode a candidate
// is confirmed by its run of lead bytes (above).
Matches ScanWordsForLast(const char* string, uint8_t sought, bool multibyte, int wanted) {
    const Word pattern = sought * kOnes;
    const char* word = AlignedDown(string);
    const char* lastHitWord = nullptr;
    Word bytes = WordAt(word);
    const Word mask = StartMask(string);
    Word zeros = ZeroBytes(bytes) & mask;
    Word hits = ZeroBytes(bytes ^ pattern) & mask;
    if (zeros == 0) {
        if (hits != 0) {
            lastHitWord = word;
        }
        for (;;) {
            word += sizeof(Word);
            bytes = WordAt(word);
            if (AnyZeroByte(bytes) != 0) {
                break;
            }
            if (AnyZeroByte(bytes ^ pattern) != 0) {
                lastHitWord = word;
            }
        }
        zeros = ZeroBytes(bytes);
        hits = ZeroBytes(bytes ^ pattern);
    }
    // Only the bytes up to the terminator, itself included, are the string's.
    const Word firstZero = zeros & (0U - zeros);
    hits &= (firstZero << 1) - 1;

    Matches matches{};
    // The terminator, also when it follows a lead byte that is therefore no character.
    matches.end = FlaggedByte(word, LowestBit(zeros));
    for (; hits != 0; hits &= ~(Word{1} << HighestBit(hits))) {
        const char* candidate = FlaggedByte(word, HighestBit(hits));
        if ((!multibyte || StartsCharacter(string, candidate)) &&
            AddEarlier(&matches, candidate) == wanted) {
            return matches;
        }
    }
    if (lastHitWord != nullptr) {
        // Every byte from the remembered word's last back to the string's first.
        for (ptrdiff_t offset = (lastHitWord + 3) - string; offset >= 0; --offset) {
            const char* candidate = string + offset;
            if (ByteAt(candidate) == sought && (!multibyte || StartsCharacter(string, candidate)) &&
                AddEarlier(&matches, candidate) == wanted) {
                return matches;
            }
        }
    }
    return matches;
}

inline Matches ScanForLast(const char* string, uint32_t value, int wanted) {
    if (!g_mbCodePage.isMultibyte) {
        return ScanWordsForLast(string, static_cast<uint8_t>(value), false, wanted);
    }
    if (IsCandidateValue(value)) {
        return ScanWordsForLast(string, static_cast<uint8_t>(value), true, wanted);
    }
    return WalkCharactersForLast(string, value);
}

}  // namespace

char* FindLastTwoMbChars(const char* string, uint32_t value, char** previous) {
    const Matches matches = ScanForLast(string, value, previous != nullptr ? 2 : 1);
    if (previous != nullptr) {
        *previous = Writable(matches.previous);
    }
    return Writable(matches.last);
}

char* FindLastMbChar(const char* string, uint32_t value) {
    return Writable(ScanForLast(string, value, 1).last);
}

char* FindLastMbCharOrEnd(const char* string, uint32_t value) {
    const Matches matches = ScanForLast(string, value, 1);
    return Writable(matches.last != nullptr ? matches.last : matches.end);
}

char* FindFirstMbChar(const char* string, uint32_t value) {
    if (!g_mbCodePage.isMultibyte) {
        return Writable(ScanBytesForFirst(string, static_cast<uint8_t>(value)));
    }
    if (IsCandidateValue(value)) {
        return Writable(ScanCandidatesForFirst(string, static_cast<uint8_t>(value)));
    }
    return Writable(WalkCharactersForFirst(string, value));
}
