// What every proof harness starts from: any code-page description the module can build, and any
// string of up to PATHLYN_PROOF_BYTES bytes at any alignment, alone in its aligned block of the
// searches' words (PATHLYN_WORD_BYTES, which the build sets for each width it proves).
//
// The harnesses are C for the model checker, over the core's own C sources as they stand. A
// function named nondet_... has no body: the checker lets it return any value, and the harness
// narrows that down with __CPROVER_assume.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "multibyte/find_mb_char.h"
#include "multibyte/mb_code_page.h"

#ifndef PATHLYN_PROOF_BYTES
#error "PATHLYN_PROOF_BYTES, the longest string the harness covers, is not set"
#endif

MbCodePage nondet_code_page(void);
size_t nondet_size(void);
uint32_t nondet_uint32(void);

// Any description, single-byte or multibyte, with any set of lead bytes but 0x00, which no build
// flags: every code page the module can meet.
static inline void AnyCodePage(void) {
    g_mbCodePage = nondet_code_page();
    __CPROVER_assume(!g_mbCodePage.leadBytes[0]);
}

// Any character value, one-byte, two-byte or neither.
static inline uint32_t AnyValue(void) {
    return nondet_uint32();
}

// A string and the block of memory it lies in.
typedef struct ProofString {
    char* block;    // the aligned words that hold a byte of the string, and nothing else
    size_t size;    // a multiple of the word's size
    char* string;   // `alignment` bytes into the block
    size_t length;  // bytes before the terminator
} ProofString;

// The blocks of a harness: each an object of its own, exactly PATHLYN_PROOF_WORDS words long, so
// the checker's pointer checks fail any read or write outside it. A fixed array solves faster
// than a heap object of the same size.
static char g_stringBlock[PATHLYN_PROOF_WORDS * sizeof(Word)];
static char g_firstCopyBlock[PATHLYN_PROOF_WORDS * sizeof(Word)];
static char g_secondCopyBlock[PATHLYN_PROOF_WORDS * sizeof(Word)];

// Any string of up to PATHLYN_PROOF_BYTES nonzero bytes and its terminator, starting at any
// offset in a word. Its block ends with the word holding the terminator: in a real process, the
// next word may lie on an unreadable page. The bytes of the block before the string and after
// its terminator are arbitrary too.
static inline ProofString AnyString(void) {
    ProofString proof;
    const size_t alignment = nondet_size();
    __CPROVER_assume(alignment < sizeof(Word));
    proof.length = nondet_size();
    __CPROVER_assume(proof.length <= PATHLYN_PROOF_BYTES);
    proof.size = PATHLYN_PROOF_WORDS * sizeof(Word);
    __CPROVER_assume(((alignment + proof.length + 1 + kWordMask) & ~kWordMask) == proof.size);
    proof.block = g_stringBlock;
    __CPROVER_havoc_object(g_stringBlock);
    __CPROVER_assume(((uintptr_t)proof.block & kWordMask) == 0);
    proof.string = proof.block + alignment;
    for (size_t index = 0; index < proof.length; ++index) {
        __CPROVER_assume(proof.string[index] != 0);
    }
    __CPROVER_assume(proof.string[proof.length] == 0);
    return proof;
}

// A copy of the block in `block`, one of the copy blocks above, with the string at the same
// offset.
static inline ProofString CopyOf(ProofString proof, char* block) {
    ProofString copy = proof;
    copy.block = block;
    __CPROVER_assume(((uintptr_t)copy.block & kWordMask) == 0);
    for (size_t index = 0; index < proof.size; ++index) {
        copy.block[index] = proof.block[index];
    }
    copy.string = copy.block + (proof.string - proof.block);
    return copy;
}

// The position in `to` that `position` has in `from`; null for null.
static inline const char* SamePlace(const char* position, ProofString from, ProofString to) {
    return position == NULL ? NULL : to.string + (position - from.string);
}

// The fallbacks' side of the proofs: the module's fallbacks, built a second time over the plain
// searches under the names Plain... in place of Fallback..., and the platform's letter
// test, which proof_platform.c answers from g_alphabetic.
#include "exports/fallbacks.h"

LPSTR WINAPI PlainPathFindExtensionA(LPCSTR path);
LPSTR WINAPI PlainPathFindFileNameA(LPCSTR path);
void WINAPI PlainPathRemoveExtensionA(LPSTR path);
BOOL WINAPI PlainPathStripToRootA(LPSTR path);

extern bool g_alphabetic[256];

// Any answer of the letter test for each byte, the same for both builds.
static inline void AnyAlphabet(void) {
    __CPROVER_havoc_object(g_alphabetic);
}

// Both builds of a fallback have left their blocks byte for byte alike.
static inline void ExpectSameBytes(ProofString module, ProofString plain) {
    for (size_t index = 0; index < module.size; ++index) {
        __CPROVER_assert(module.block[index] == plain.block[index],
                         "the block holds what the plain build leaves in its own");
    }
}

// `after` differs from `before` in at most `most` bytes (0 or 1), each a NUL written inside the
// string, its terminator included.
static inline void ExpectAtMostNuls(ProofString before, ProofString after, size_t most) {
    size_t written = 0;
    for (size_t index = 0; index < before.size; ++index) {
        if (after.block[index] != before.block[index]) {
            ++written;
            __CPROVER_assert(after.block[index] == '\0', "the one byte written is a NUL");
            __CPROVER_assert(after.block + index >= after.string &&
                                 after.block + index <= after.string + after.length,
                             "the one byte written lies inside the string");
        }
    }
    __CPROVER_assert(written <= most, "no more bytes are written than the fallback may write");
}
