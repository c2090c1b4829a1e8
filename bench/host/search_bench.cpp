// Host micro-benchmarks of the searches and the fallbacks, fast forms against the plain
// reference forms, on the Wine benchmark's corpus in code pages 1252 and 932. Run by
// tools/bench-host, also under callgrind for instructions per byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "exports/fallbacks.h"
#include "fake_platform.h"
#include "find_mb_char_reference.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace {

// Picks the one corpus group that matches both name and length, and returns a copy of its paths. A
// set name that matches nothing gives an empty list, not an error, so its benchmark would then
// time an empty loop.
std::vector<std::string> Paths(const char* set, PathLength length) {
    for (const CorpusSet& group : BuildCorpus()) {
        if (std::strcmp(group.name, set) == 0 && group.length == length)
            return group.paths;
    }
    return {};
}

// Search is deduced from the function passed in, so searches that return a pointer and Strlen,
// which returns a size, share this body. Every run selects its code page itself, because
// benchmarks for 1252 and 932 run in one process.
template <typename Search>
void RunSearch(benchmark::State& state, UINT codePage, const char* set, PathLength length,
               Search search) {
    UseCodePage(codePage);
    const std::vector<std::string> paths = Paths(set, length);
    size_t bytes = 0;
    for (const std::string& path : paths)
        bytes += path.size();
    // One iteration is a pass over the whole set, with the corpus already built outside the
    // timing.
    for (auto _ : state) {
        for (const std::string& path : paths) {
            // Keeps the result in use, so the compiler cannot drop the call.
            benchmark::DoNotOptimize(search(path.c_str()));
        }
    }
    // Paths of 100 and 150 bytes count 250 per iteration, terminators left out, however early a
    // search stops.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

char* FastLast(const char* path) {
    return FindLastMbChar(path, '.');
}
char* ReferenceLast(const char* path) {
    return ReferenceFindLastMbChar(path, '.');
}
char* FastBeforeLastByte(const char* path) {
    return FindLastMbCharBeforeLastByte(path, '\\');
}
char* ReferenceBeforeLastByte(const char* path) {
    return ReferenceFindLastMbCharBeforeLastByte(path, '\\');
}
// Stops at the first backslash, offset 2 in C:\dir, so its byte rate also credits bytes it need
// not read.
char* FastFirst(const char* path) {
    return FindFirstMbChar(path, '\\');
}
char* ReferenceFirst(const char* path) {
    return ReferenceFindFirstMbChar(path, '\\');
}
char* FindExtension(const char* path) {
    return FallbackPathFindExtensionA(path);
}
char* FindFileName(const char* path) {
    return FallbackPathFindFileNameA(path);
}
size_t Strlen(const char* path) {
    return std::strlen(path);
}

// The set argument is both pasted into the benchmark's name and turned into the string Paths looks
// up, so it must be spelled as in the corpus: 1252 and ascii give Last_ascii_cp1252.
#define PATHLYN_SEARCH_BENCHMARKS(cp, set)                                                      \
    BENCHMARK_CAPTURE(RunSearch, Last_##set##_cp##cp, cp, #set, PathLength::kLong, FastLast);   \
    BENCHMARK_CAPTURE(RunSearch, ReferenceLast_##set##_cp##cp, cp, #set, PathLength::kLong,     \
                      ReferenceLast);                                                           \
    BENCHMARK_CAPTURE(RunSearch, BeforeLastByte_##set##_cp##cp, cp, #set, PathLength::kLong,    \
                      FastBeforeLastByte);                                                      \
    BENCHMARK_CAPTURE(RunSearch, ReferenceBeforeLastByte_##set##_cp##cp, cp, #set,              \
                      PathLength::kLong, ReferenceBeforeLastByte);                              \
    BENCHMARK_CAPTURE(RunSearch, First_##set##_cp##cp, cp, #set, PathLength::kLong, FastFirst); \
    BENCHMARK_CAPTURE(RunSearch, ReferenceFirst_##set##_cp##cp, cp, #set, PathLength::kLong,    \
                      ReferenceFirst);                                                          \
    BENCHMARK_CAPTURE(RunSearch, FindExtension_##set##_cp##cp, cp, #set, PathLength::kLong,     \
                      FindExtension);                                                           \
    BENCHMARK_CAPTURE(RunSearch, FindFileName_##set##_cp##cp, cp, #set, PathLength::kLong,      \
                      FindFileName);                                                            \
    BENCHMARK_CAPTURE(RunSearch, Strlen_##set##_cp##cp, cp, #set, PathLength::kLong, Strlen)

// The same ascii paths run under both pages, so those results differ only by code page.
PATHLYN_SEARCH_BENCHMARKS(1252, ascii);
PATHLYN_SEARCH_BENCHMARKS(932, ascii);
PATHLYN_SEARCH_BENCHMARKS(932, sjis);

}  // namespace

// Supplies main, whose --benchmark_filter option matches the names built above.
BENCHMARK_MAIN();
