// The four fallbacks, with the searches at both widths of word, against a model, in every
// description, over the whole input as one path.
// Besides the answer, every call is checked for what it may write: nothing for the two that
// only read, exactly the model's one NUL (or nothing) for the two that edit.
#include "fuzz_support.h"

using namespace pathlyn_fuzz;

namespace {

long LastOf(const std::vector<Character>& characters, uint32_t value) {
    return ModelFindLast(characters, value);
}

long ModelFindExtension(const std::vector<Character>& characters, size_t length) {
    const long fullStop = LastOf(characters, '.');
    return fullStop == kNone ? static_cast<long>(length) : fullStop;
}

long ModelFindFileName(const std::vector<Character>& characters, size_t length) {
    // The characters before a trailing backslash character, and the last backslash among them.
    long separator = kNone;
    long beforeSeparator = kNone;
    for (const Character& character : characters) {
        if (character.value == '\\') {
            beforeSeparator = separator;
            separator = static_cast<long>(character.offset);
        }
    }
    if (separator != kNone && separator == static_cast<long>(length) - 1) {
        separator = beforeSeparator;
    }
    return separator == kNone ? 0 : separator + 1;
}

// The byte to cut at, or kNone when the path stays as it is.
long ModelRemoveExtension(const std::vector<Character>& characters) {
    const long fullStop = LastOf(characters, '.');
    return fullStop > 0 ? fullStop : kNone;
}

struct StripAnswer {
    BOOL result;
    long cut;
};

StripAnswer ModelStripToRoot(const Description& description, const char* path, size_t length) {
    if (length > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\') {
        // The server and the share are searched for by characters cut from where each search
        // starts, not from the start of the path.
        const long server = ModelFindFirst(Characters(description, path + 2), '\\');
        if (server == kNone) {
            return {FALSE, kNone};
        }
        const size_t serverEnd = 2 + static_cast<size_t>(server);
        if (path[serverEnd + 1] == '\\') {
            return {FALSE, kNone};
        }
        const long share = ModelFindFirst(Characters(description, path + serverEnd + 1), '\\');
        if (share == kNone) {
            return {TRUE, kNone};
        }
        return {TRUE, static_cast<long>(serverEnd + 1 + static_cast<size_t>(share) + 1)};
    }
    const auto first = static_cast<uint8_t>(path[0]);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (length >= 2 && letter && path[1] == ':' && (length == 2 || path[2] == '\\')) {
        return {TRUE, 2};
    }
    return {FALSE, kNone};
}

// The buffer after an edit must equal the original with at most the one NUL at `cut`.
void CheckEdit(const WordBuild& build, const Description& description,
               const std::vector<char>& original, const ExactString& string, long cut,
               const char* what) {
    std::vector<char> expected = original;
    if (cut != kNone) {
        expected[static_cast<size_t>(cut)] = '\0';
    }
    if (std::memcmp(expected.data(), string.c_str(), expected.size()) != 0) {
        Fail(what, build, description);
    }
}

// Every fallback of `build` on the input, restored after each edit.
void CheckFallbacks(const WordBuild& build, const Description& description,
                    const std::vector<Character>& characters, ExactString& string,
                    const std::vector<char>& original) {
    const size_t length = string.length();
    if (OffsetIn(build.pathFindExtensionA(string.c_str()), string.c_str()) !=
        ModelFindExtension(characters, length)) {
        Fail("PathFindExtensionA differs from the model", build, description);
    }
    CheckEdit(build, description, original, string, kNone, "PathFindExtensionA wrote to the path");

    if (OffsetIn(build.pathFindFileNameA(string.c_str()), string.c_str()) !=
        ModelFindFileName(characters, length)) {
        Fail("PathFindFileNameA differs from the model", build, description);
    }
    CheckEdit(build, description, original, string, kNone, "PathFindFileNameA wrote to the path");

    build.pathRemoveExtensionA(string.data());
    CheckEdit(build, description, original, string, ModelRemoveExtension(characters),
              "PathRemoveExtensionA edit differs from the model");
    string.Restore(original);

    const StripAnswer strip = ModelStripToRoot(description, original.data(), length);
    if (build.pathStripToRootA(string.data()) != strip.result) {
        Fail("PathStripToRootA result differs from the model", build, description);
    }
    CheckEdit(build, description, original, string, strip.cut,
              "PathStripToRootA edit differs from the model");
    string.Restore(original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExactString string(data, size);
    const std::vector<char> original = string.Copy();

    for (const Description& description : kDescriptions) {
        Publish(description);
        const std::vector<Character> characters = Characters(description, string.c_str());
        for (const WordBuild* build : kWordBuilds) {
            CheckFallbacks(*build, description, characters, string, original);
        }
    }
    return 0;
}
