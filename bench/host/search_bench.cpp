// Host micro-benchmarks of the searches and the fallbacks on the Wine benchmark's corpus in code
// pages 1252 and 932: each at both widths of word, and the searches' plain reference forms. Run
// by tools/bench-host, which sets each 8-byte figure against the 4-byte one of the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "fake_platform.h"
#include "find_mb_char_reference.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace {

// One measured call on one path; `build` is null for the forms that have no width.
using Call = const char* (*)(const WordBuild* build, const char* path);

// The flag decides how many benchmarks a row yields: with it, RegisterAll makes one for each entry
// of kWordBuilds and passes that entry as `build`; without it, a single one whose `build` is null,
// so such a row's lambda must not touch its first argument.
struct Measured {
    const char* name;
    Call call;
    bool hasWidth;
};

const Measured kMeasured[] = {
    {"FindExtension",
     [](const WordBuild* build, const char* path) -> const char* {
         return build->pathFindExtensionA(path);
     },
     true},
    {"FindFileName",
     [](const WordBuild* build, const char* path) -> const char* {
         return build->pathFindFileNameA(path);
     },
     true},
    {"Last",
     [](const WordBuild* build, const char* path) -> const char* {
         return build->findLastMbChar(path, '.');
     },
     true},
    {"BeforeLastByte",
     [](const WordBuild* build, const char* path) -> const char* {
         return build->findLastMbCharBeforeLastByte(path, '\\');
     },
     true},
    // The two backslashes of a UNC root, as PathStripToRootA seeks them.
    {"FirstTwo",
     [](const WordBuild* build, const char* path) -> const char* {
         // Both results feed the returned pointer, so neither half of the search is wasted work:
         // on a path starting with two backslashes, `first` is offset 0 and the value returned is
         // offset 1.
         char* second = nullptr;
         const char* first = build->findFirstMbChars(path, '\\', &second);
         return second != nullptr ? second : first;
     },
     true},
    {"ReferenceLast",
     [](const WordBuild*, const char* path) -> const char* {
         return ReferenceFindLastMbChar(path, '.');
     },
     false},
    {"ReferenceBeforeLastByte",
     [](const WordBuild*, const char* path) -> const char* {
         return ReferenceFindLastMbCharBeforeLastByte(path, '\\');
     },
     false},
    {"ReferenceFirstTwo",
     [](const WordBuild*, const char* path) -> const char* {
         char* second = nullptr;
         const char* first = ReferenceFindFirstMbChars(path, '\\', &second);
         return second != nullptr ? second : first;
     },
     false},
    {"Strlen",
     [](const WordBuild*, const char* path) -> const char* { return path + std::strlen(path); },
     false},
};

struct Run {
    UINT codePage;
    const char* set;
};

// The ASCII paths run under both code pages, so the same bytes show what a page with lead bytes
// costs; the Shift-JIS names make sense only under 932.
const Run kRuns[] = {{1252, "ascii"}, {932, "ascii"}, {932, "sjis"}};
const PathLength kLengths[] = {PathLength::kShort, PathLength::kTypical, PathLength::kLong};

void RunCalls(benchmark::State& state, UINT codePage, const std::vector<std::string>& paths,
              const WordBuild* build, Call call) {
    // The searches take no code page argument, so it is shared state, set here at run time:
    // registration finishes before any benchmark runs, and runs for 1252 and 932 share one
    // process.
    UseCodePage(codePage);
    // One iteration is a pass over the whole group, so the reported time is per group, while the
    // byte rate uses the summed lengths, terminators left out.
    size_t bytes = 0;
    for (const std::string& path : paths)
        bytes += path.size();
    for (auto _ : state) {
        for (const std::string& path : paths) {
            // Without this the unused pointer would let the compiler drop a call it can see
            // through.
            benchmark::DoNotOptimize(call(build, path.c_str()));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Names read <measured>/<width>/<set>_cp<code page>/<length>, the width "word4", "word8" or
// "plain".
void RegisterAll() {
    const std::vector<CorpusSet> corpus = BuildCorpus();
    for (const Run& run : kRuns) {
        for (PathLength length : kLengths) {
            std::vector<std::string> paths;
            for (const CorpusSet& group : corpus) {
                if (std::strcmp(group.name, run.set) == 0 && group.length == length)
                    paths = group.paths;
            }
            const std::string where = std::string(run.set) + "_cp" + std::to_string(run.codePage) +
                                      "/" + LengthName(length);
            for (const Measured& measured : kMeasured) {
                // The single null entry makes the loop below run once for a plain form; a row with
                // widths replaces it.
                std::vector<const WordBuild*> builds = {nullptr};
                if (measured.hasWidth)
                    builds.assign(std::begin(kWordBuilds), std::end(kWordBuilds));
                for (const WordBuild* build : builds) {
                    const std::string width =
                        build == nullptr ? "plain" : "word" + std::to_string(build->wordBytes);
                    // For example, Last at 8 bytes on the Shift-JIS set gives
                    // "Last/word8/sjis_cp932/" and then the length's name.
                    const std::string name = std::string(measured.name) + "/" + width + "/" + where;
                    // The library keeps its own copies of the name and the arguments, so the
                    // locals may go out of scope before the benchmark runs.
                    benchmark::RegisterBenchmark(name.c_str(), RunCalls, run.codePage, paths, build,
                                                 measured.call);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever the next check finds is a
    // mistake.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
