// What the fuzz targets share: the code-page descriptions they run under, a model of the
// character stepping written apart from the module's searches, and an exact-size copy of the
// input so that a read past its terminator lands in memory the sanitizer guards.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_platform.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace pathlyn_fuzz {

// A code page the targets run under, with its lead bytes written out again here rather than
// taken from the module's table.
struct Description {
    UINT codePage;
    bool multibyte;
    // Inclusive lead-byte ranges; {0, 0} ends the list.
    uint8_t ranges[3][2];
};

constexpr UINT kMultibyteWithoutLeadBytes = 20000;

constexpr Description kDescriptions[] = {
    {1252, false, {}},
    {932, true, {{0x81, 0x9F}, {0xE0, 0xFC}}},
    {936, true, {{0x81, 0xFE}}},
    {949, true, {{0x81, 0xFE}}},
    {950, true, {{0x81, 0xFE}}},
    {1361, true, {{0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
    {kMultibyteWithoutLeadBytes, true, {}},
};
constexpr size_t kDescriptionCount = sizeof kDescriptions / sizeof kDescriptions[0];

inline bool ModelIsLeadByte(const Description& description, uint8_t byte) {
    for (const auto& range : description.ranges) {
        if (range[0] == 0) {
            break;
        }
        if (byte >= range[0] && byte <= range[1]) {
            return true;
        }
    }
    return false;
}

// Publishes `description` in g_mbCodePage the way the module's start-up would build it, through
// the scripted platform: the code pages outside the built-in table ask GetCPInfo.
inline void Publish(const Description& description) {
    g_fakePlatform = FakePlatform{};
    g_fakePlatform.ansiCodePage = description.codePage;
    if (description.codePage == kMultibyteWithoutLeadBytes) {
        g_fakePlatform.cpInfo = DoubleByteCpInfo({});
    }
    MbCodePage built{};
    if (!BuildAnsiCodePage(&built)) {
        std::abort();  // every description here can be built
    }
    g_mbCodePage = built;
}

// One character of a string: where it starts, how many bytes it has and its value.
struct Character {
    size_t offset;
    size_t width;
    uint32_t value;
};

// Cuts the NUL-terminated `string` into characters, first byte first. The terminator is the last
// character, unless a lead byte stands right before it: then neither is a character.
inline std::vector<Character> Characters(const Description& description, const char* string) {
    std::vector<Character> characters;
    const auto* bytes = reinterpret_cast<const uint8_t*>(string);
    size_t offset = 0;
    for (;;) {
        const uint8_t first = bytes[offset];
        if (description.multibyte && ModelIsLeadByte(description, first)) {
            if (bytes[offset + 1] == 0) {
                return characters;
            }
            characters.push_back({offset, 2, first * 256U + bytes[offset + 1]});
            offset += 2;
            continue;
        }
        characters.push_back({offset, 1, first});
        if (first == 0) {
            return characters;
        }
        offset += 1;
    }
}

constexpr long kNone = -1;

inline long ModelFindFirst(const std::vector<Character>& characters, uint32_t value) {
    for (const Character& character : characters) {
        if (character.value == value) {
            return static_cast<long>(character.offset);
        }
    }
    return kNone;
}

inline long ModelFindLast(const std::vector<Character>& characters, uint32_t value) {
    long last = kNone;
    for (const Character& character : characters) {
        if (character.value == value) {
            last = static_cast<long>(character.offset);
        }
    }
    return last;
}

inline long OffsetIn(const char* result, const char* string) {
    return result == nullptr ? kNone : static_cast<long>(result - string);
}

// The fuzz input as a NUL-terminated string in a heap block of exactly its size, so the byte
// after the terminator belongs to no allocation. Bytes after an embedded NUL are dropped.
class ExactString {
public:
    ExactString(const uint8_t* data, size_t size) {
        size_t length = 0;
        while (length < size && data[length] != 0) {
            ++length;
        }
        length_ = length;
        bytes_ = static_cast<char*>(std::malloc(length + 1));
        if (bytes_ == nullptr) {
            std::abort();
        }
        if (length > 0) {
            std::memcpy(bytes_, data, length);
        }
        bytes_[length] = '\0';
    }
    ~ExactString() { std::free(bytes_); }
    ExactString(const ExactString&) = delete;
    ExactString& operator=(const ExactString&) = delete;

    char* data() { return bytes_; }
    const char* c_str() const { return bytes_; }
    size_t length() const { return length_; }

    // Puts the original bytes back after an edit.
    void Restore(const std::vector<char>& original) {
        std::memcpy(bytes_, original.data(), length_ + 1);
    }
    std::vector<char> Copy() const { return std::vector<char>(bytes_, bytes_ + length_ + 1); }

private:
    char* bytes_;
    size_t length_;
};

// Stops the run with a message a reader of the crash log can act on.
[[noreturn]] inline void Fail(const char* what, const WordBuild& build,
                              const Description& description, uint32_t value = 0) {
    std::fprintf(stderr, "fuzz: %s (%u-byte words, code page %u, value 0x%X)\n", what,
                 build.wordBytes, description.codePage, value);
    std::abort();
}

}  // namespace pathlyn_fuzz
