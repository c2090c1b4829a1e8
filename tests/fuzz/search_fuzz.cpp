// Both character searches at both widths of word against the model, in every description, for
// the input's own sought value and for every value that occurs in the string. The first four
// input bytes are the sought value; the rest is the string.
#include <algorithm>

#include "fuzz_support.h"

using namespace pathlyn_fuzz;

namespace {

void CheckValue(const WordBuild& build, const Description& description, const ExactString& string,
                const std::vector<Character>& characters, uint32_t value) {
    const char* text = string.c_str();
    // A single-byte search compares bytes, so only the low byte of the sought value counts.
    const uint32_t compared = description.multibyte ? value : value & 0xFFU;
    const long first = ModelFindFirst(characters, compared);
    const long last = ModelFindLast(characters, compared);
    if (OffsetIn(build.findFirstMbChar(text, value), text) != first) {
        Fail("FindFirstMbChar differs from the model", build, description, value);
    }
    if (OffsetIn(build.findLastMbChar(text, value), text) != last) {
        Fail("FindLastMbChar differs from the model", build, description, value);
    }

    // The last match that does not begin at the string's last byte.
    const long lastByte = static_cast<long>(string.length()) - 1;
    long beforeLastByte = kNone;
    for (const Character& character : characters) {
        if (character.value == compared && static_cast<long>(character.offset) != lastByte) {
            beforeLastByte = static_cast<long>(character.offset);
        }
    }
    if (OffsetIn(build.findLastMbCharBeforeLastByte(text, value), text) != beforeLastByte) {
        Fail("FindLastMbCharBeforeLastByte differs from the model", build, description, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t sought = 0;
    const size_t soughtBytes = size < 4 ? size : 4;
    for (size_t index = 0; index < soughtBytes; ++index) {
        sought |= uint32_t{data[index]} << (8 * index);
    }
    ExactString string(data + soughtBytes, size - soughtBytes);
    const std::vector<char> original = string.Copy();

    for (const Description& description : kDescriptions) {
        Publish(description);
        const std::vector<Character> characters = Characters(description, string.c_str());

        std::vector<uint32_t> values = {sought, sought & 0xFFU, sought & 0xFFFFU, 0, '.', '\\'};
        for (const Character& character : characters) {
            values.push_back(character.value);
            // The lead byte of a two-byte character, sought on its own, never matches it.
            values.push_back(character.value >> 8);
        }
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (const WordBuild* build : kWordBuilds) {
            for (const uint32_t value : values) {
                CheckValue(*build, description, string, characters, value);
            }
            if (std::memcmp(original.data(), string.c_str(), original.size()) != 0) {
                Fail("a search changed the string", *build, description);
            }
        }
    }
    return 0;
}
