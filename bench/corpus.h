// The benchmark's paths: realistic drive, UNC and relative paths in three lengths, once in plain
// ASCII and once with Shift-JIS names whose two-byte characters include 0x5C second bytes.
#pragma once

#include <string>
#include <vector>

enum class PathLength { kShort, kTypical, kLong };

struct CorpusSet {
    const char* name;  // "ascii" or "sjis"
    PathLength length;
    std::vector<std::string> paths;
};

std::vector<CorpusSet> BuildCorpus();

const char* LengthName(PathLength length);
