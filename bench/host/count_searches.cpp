// Calls one search over the long paths of one corpus set, for callgrind to count: the
// instructions spent inside CountedCalls, divided by the bytes searched, are stable on a noisy
// machine where times are not.
//
//   pathlyn_host_count <search> <code page> <set> <repetitions>
//
// <search>: reference-last, reference-before-last-byte, reference-first, or last,
// before-last-byte, first with -word4 or -word8.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "fake_platform.h"
#include "find_mb_char_reference.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace {

using Search = const char* (*)(const char*);

struct NamedSearch {
    const char* name;
    Search search;
};

// The word forms read the width's table; a search at one width is named e.g. "last-word8".
const WordBuild* g_build = nullptr;

const NamedSearch kSearches[] = {
    {"last", [](const char* path) -> const char* { return g_build->findLastMbChar(path, '.'); }},
    {"reference-last",
     [](const char* path) -> const char* { return ReferenceFindLastMbChar(path, '.'); }},
    {"before-last-byte",
     [](const char* path) -> const char* {
         return g_build->findLastMbCharBeforeLastByte(path, '\\');
     }},
    {"reference-before-last-byte",
     [](const char* path) -> const char* {
         return ReferenceFindLastMbCharBeforeLastByte(path, '\\');
     }},
    {"first", [](const char* path) -> const char* { return g_build->findFirstMbChar(path, 0); }},
    {"reference-first",
     [](const char* path) -> const char* { return ReferenceFindFirstMbChar(path, 0); }},
};

// The search named `name`, and for a word form the width its name ends in; null when unknown.
Search FindSearch(const std::string& name) {
    for (const NamedSearch& candidate : kSearches) {
        if (name == candidate.name)
            return name.rfind("reference-", 0) == 0 ? candidate.search : nullptr;
        for (const WordBuild* build : kWordBuilds) {
            if (name == candidate.name + std::string("-word") + std::to_string(build->wordBytes)) {
                g_build = build;
                return candidate.search;
            }
        }
    }
    return nullptr;
}

}  // namespace

// Kept out of line so that callgrind can count exactly what runs inside it.
extern "C" __attribute__((noinline)) size_t CountedCalls(Search search,
                                                         const std::vector<std::string>& paths,
                                                         int repetitions) {
    size_t sum = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (const std::string& path : paths) {
            sum += static_cast<size_t>(search(path.c_str()) - path.c_str());
        }
    }
    return sum;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: pathlyn_host_count <search> <code page> <set> <repetitions>\n");
        return 2;
    }
    const Search search = FindSearch(argv[1]);
    UseCodePage(static_cast<UINT>(std::atoi(argv[2])));
    std::vector<std::string> paths;
    for (const CorpusSet& group : BuildCorpus()) {
        if (std::strcmp(group.name, argv[3]) == 0 && group.length == PathLength::kLong) {
            paths = group.paths;
        }
    }
    if (search == nullptr || paths.empty()) {
        std::fprintf(stderr, "pathlyn_host_count: unknown search or set\n");
        return 2;
    }
    size_t bytes = 0;
    for (const std::string& path : paths)
        bytes += path.size() + 1;
    const int repetitions = std::atoi(argv[4]);
    const size_t sum = CountedCalls(search, paths, repetitions);
    std::printf("bytes %zu sum %zu\n", bytes * static_cast<size_t>(repetitions), sum);
    return 0;
}
