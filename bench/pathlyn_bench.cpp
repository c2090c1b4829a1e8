// Measures the real module under Wine, in one of three modes, and prints its figures as JSON:
//
//   pathlyn_bench system <rounds>    system library present: each export against a direct call
//                                    of the system's own function, and one strlen pass
//   pathlyn_bench fallback <rounds>  run with the system library taken away: each export (now
//                                    the module's fallback) and one strlen pass
//   pathlyn_bench attach <rounds> [hold-system]
//                                    load and unload cycles of the module against those of a
//                                    trivial freestanding DLL; hold-system keeps the system
//                                    library loaded by the program, as a program using it does
//
// The compared cells are interleaved: every round measures each cell once, in an order that
// rotates from round to round, and the figures are per round, so the caller takes medians.
// Every answer is checked before timing starts, and every timed batch is checked again by a
// checksum of its answers, so a fast wrong answer ends the run instead of looking good.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "exports/fallbacks.h"
#include "multibyte/mb_code_page.h"
#include "pathlyn.h"

namespace {

using FindFunction = LPSTR(WINAPI*)(LPCSTR);
using TestFunction = BOOL(WINAPI*)(LPCSTR);
using EditFunction = void(WINAPI*)(LPSTR);
using StripFunction = BOOL(WINAPI*)(LPSTR);
using LengthFunction = size_t(__cdecl*)(const char*);
using CountFunction = int(WINAPI*)(LPCSTR);

enum Operation {
    kFindExtension,
    kFindFileName,
    kIsUnc,
    kRemoveExtension,
    kStripToRoot,
    kStrlen,
    kLstrlen
};
constexpr int kOperationCount = 7;
const char* const kOperationNames[kOperationCount] = {
    "PathFindExtensionA", "PathFindFileNameA", "PathIsUNCA", "PathRemoveExtensionA",
    "PathStripToRootA",   "strlen",            "lstrlenA"};
const char* const kExportNames[5] = {
    PATHLYN_EXPORT_NAME(PathFindExtensionA), PATHLYN_EXPORT_NAME(PathFindFileNameA),
    PATHLYN_EXPORT_NAME(PathIsUNCA), PATHLYN_EXPORT_NAME(PathRemoveExtensionA),
    PATHLYN_EXPORT_NAME(PathStripToRootA)};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "pathlyn_bench: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(2);
}

double NowNanoseconds() {
    static const double ticksPerNanosecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1e9;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerNanosecond;
}

std::string ProgramDirectory() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory = path;
    return directory.substr(0, directory.find_last_of('\\') + 1);
}

std::string SystemLibraryPath() {
    char directory[MAX_PATH] = "";
    GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory) + "\\shlwapi.dll";
}

// One path of the corpus, in a buffer of its own that the edits may cut, with what it takes to
// undo each edit cheaply: the bytes an edit changed, found while checking.
struct Item {
    std::string original;
    std::vector<char> buffer;
    int probe[kOperationCount] = {};  // offset of the byte a checksum reads after an edit
    int changedFrom[kOperationCount] = {};
    int changedCount[kOperationCount] = {};

    void Restore(int operation) {
        for (int index = 0; index < changedCount[operation]; ++index) {
            const int offset = changedFrom[operation] + index;
            buffer[offset] = original[offset];
        }
    }
};

struct Group {
    std::string set;
    PathLength length;
    double meanLength = 0;
    std::vector<Item> items;
};

// The functions a cell calls: the system's, the module's exports, the C runtime's strlen, or the
// lstrlenA that PathStripToRootA must call.
struct Functions {
    void* operations[kOperationCount] = {};
};

// One pass over a group: the sum of the answers, which a correct implementation makes equal to
// the checked pass's, times the repetitions.
uint64_t RunPass(int operation, void* function, Group& group, int repetitions) {
    uint64_t sum = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (Item& item : group.items) {
            char* path = item.buffer.data();
            switch (operation) {
            case kFindExtension:
                sum += static_cast<uint64_t>(reinterpret_cast<FindFunction>(function)(path) - path);
                break;
            case kFindFileName:
                sum += static_cast<uint64_t>(reinterpret_cast<FindFunction>(function)(path) - path);
                break;
            case kIsUnc:
                sum += reinterpret_cast<TestFunction>(function)(path) != 0 ? 1U : 0U;
                break;
            case kRemoveExtension:
                reinterpret_cast<EditFunction>(function)(path);
                sum += static_cast<unsigned char>(path[item.probe[operation]]) + 1U;
                item.Restore(operation);
                break;
            case kStripToRoot:
                sum += reinterpret_cast<StripFunction>(function)(path) != 0 ? 1U : 0U;
                sum += static_cast<unsigned char>(path[item.probe[operation]]) + 1U;
                item.Restore(operation);
                break;
            case kLstrlen:
                sum += static_cast<uint64_t>(reinterpret_cast<CountFunction>(function)(path));
                break;
            default:
                sum += reinterpret_cast<LengthFunction>(function)(path);
                break;
            }
        }
    }
    return sum;
}

// What one call of an operation gave: the result as an offset or BOOL, and the edited path.
struct Answer {
    long long result;
    std::string after;

    bool operator==(const Answer& other) const {
        return result == other.result && after == other.after;
    }
};

Answer Call(int operation, void* function, Item& item) {
    char* path = item.buffer.data();
    Answer answer{0, ""};
    switch (operation) {
    case kFindExtension:
    case kFindFileName:
        answer.result = reinterpret_cast<FindFunction>(function)(path) - path;
        break;
    case kIsUnc:
        answer.result = reinterpret_cast<TestFunction>(function)(path) != 0;
        break;
    case kRemoveExtension:
        reinterpret_cast<EditFunction>(function)(path);
        break;
    case kStripToRoot:
        answer.result = reinterpret_cast<StripFunction>(function)(path) != 0;
        break;
    default:
        answer.result = static_cast<long long>(reinterpret_cast<LengthFunction>(function)(path));
        break;
    }
    answer.after.assign(item.buffer.data(), item.original.size() + 1);
    std::memcpy(item.buffer.data(), item.original.c_str(), item.original.size() + 1);
    return answer;
}

// Records which bytes an edit changes, so the timed passes can undo it.
void LearnEdit(int operation, void* function, Item& item) {
    const Answer answer = Call(operation, function, item);
    int first = -1;
    int last = -1;
    for (size_t offset = 0; offset <= item.original.size(); ++offset) {
        if (answer.after[offset] != item.original[offset]) {
            if (first < 0)
                first = static_cast<int>(offset);
            last = static_cast<int>(offset);
        }
    }
    item.probe[operation] = first < 0 ? 0 : first;
    item.changedFrom[operation] = first < 0 ? 0 : first;
    item.changedCount[operation] = first < 0 ? 0 : last - first + 1;
}

std::string Printable(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        }
    }
    return text;
}

std::vector<Group> PrepareGroups() {
    std::vector<Group> groups;
    for (const CorpusSet& set : BuildCorpus()) {
        Group group;
        group.set = set.name;
        group.length = set.length;
        double total = 0;
        for (const std::string& path : set.paths) {
            Item item;
            item.original = path;
            item.buffer.assign(path.c_str(), path.c_str() + path.size() + 1);
            group.items.push_back(item);
            total += static_cast<double>(path.size());
        }
        group.meanLength = total / static_cast<double>(set.paths.size());
        groups.push_back(group);
    }
    return groups;
}

// A cell: one operation through one kind of function over one group.
struct Cell {
    std::string kind;  // "system", "export", "strlen" or "lstrlenA"
    int operation;
    void* function;
    size_t group;
    int repetitions = 1;
    uint64_t expectedSum = 0;
    std::vector<double> nanosecondsPerCall;
};

void Calibrate(Cell& cell, std::vector<Group>& groups) {
    Group& group = groups[cell.group];
    cell.expectedSum = RunPass(cell.operation, cell.function, group, 1);
    double elapsed = 0;
    int repetitions = 1;
    for (;;) {
        const double start = NowNanoseconds();
        RunPass(cell.operation, cell.function, group, repetitions);
        elapsed = NowNanoseconds() - start;
        if (elapsed > 50000 || repetitions > (1 << 20))
            break;
        repetitions *= 2;
    }
    // About a fifth of a millisecond per batch: long against the clock's resolution, short
    // against the machine's drifts.
    const double perRepetition = elapsed / repetitions;
    cell.repetitions = std::max(1, static_cast<int>(200000.0 / perRepetition));
}

void Measure(std::vector<Cell>& cells, std::vector<Group>& groups, int rounds) {
    for (Cell& cell : cells) {
        Calibrate(cell, groups);
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < cells.size(); ++step) {
            Cell& cell = cells[(step + static_cast<size_t>(round) * 7) % cells.size()];
            Group& group = groups[cell.group];
            const double start = NowNanoseconds();
            const uint64_t sum = RunPass(cell.operation, cell.function, group, cell.repetitions);
            const double elapsed = NowNanoseconds() - start;
            if (sum != cell.expectedSum * static_cast<uint64_t>(cell.repetitions)) {
                Fail("wrong answers in a timed pass: " + cell.kind + " " +
                     kOperationNames[cell.operation] + " on " + group.set + " " +
                     LengthName(group.length));
            }
            cell.nanosecondsPerCall.push_back(
                elapsed / (static_cast<double>(cell.repetitions) * group.items.size()));
        }
    }
}

void PrintCells(const char* mode, const std::vector<Cell>& cells,
                const std::vector<Group>& groups) {
    std::printf("{\"mode\": \"%s\", \"codePage\": %u, \"cells\": [\n", mode, GetACP());
    for (size_t index = 0; index < cells.size(); ++index) {
        const Cell& cell = cells[index];
        const Group& group = groups[cell.group];
        std::printf(
            "  {\"kind\": \"%s\", \"function\": \"%s\", \"set\": \"%s\", \"length\": "
            "\"%s\", \"meanBytes\": %.1f, \"ns\": [",
            cell.kind.c_str(), kOperationNames[cell.operation], group.set.c_str(),
            LengthName(group.length), group.meanLength);
        for (size_t round = 0; round < cell.nanosecondsPerCall.size(); ++round) {
            std::printf("%s%.3f", round ? ", " : "", cell.nanosecondsPerCall[round]);
        }
        std::printf("]}%s\n", index + 1 < cells.size() ? "," : "");
    }
    std::printf("]}\n");
}

Functions BindExports(HMODULE module) {
    Functions functions;
    for (int operation = 0; operation < 5; ++operation) {
        functions.operations[operation] =
            reinterpret_cast<void*>(GetProcAddress(module, kExportNames[operation]));
        if (functions.operations[operation] == nullptr) {
            Fail(std::string("the module lacks ") + kExportNames[operation]);
        }
    }
    return functions;
}

void* RuntimeStrlen() {
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    void* function = runtime ? reinterpret_cast<void*>(GetProcAddress(runtime, "strlen")) : nullptr;
    if (function == nullptr)
        Fail("the C runtime's strlen is missing");
    return function;
}

HMODULE LoadModule() {
    HMODULE module = LoadLibraryA((ProgramDirectory() + "pathlyn.dll").c_str());
    if (module == nullptr)
        Fail("pathlyn.dll does not load");
    return module;
}

// The fallbacks of a reference build: the module's own fallback sources over the plain
// reference searches, in this process's code page.
LPSTR WINAPI ReferenceFindExtension(LPCSTR path) {
    return FallbackPathFindExtensionA(path);
}
LPSTR WINAPI ReferenceFindFileName(LPCSTR path) {
    return FallbackPathFindFileNameA(path);
}
BOOL WINAPI ReferenceIsUnc(LPCSTR) {
    return FALSE;
}
void WINAPI ReferenceRemoveExtension(LPSTR path) {
    FallbackPathRemoveExtensionA(path);
}
BOOL WINAPI ReferenceStripToRoot(LPSTR path) {
    return FallbackPathStripToRootA(path);
}

Functions ReferenceFallbacks() {
    Functions functions;
    functions.operations[kFindExtension] = reinterpret_cast<void*>(&ReferenceFindExtension);
    functions.operations[kFindFileName] = reinterpret_cast<void*>(&ReferenceFindFileName);
    functions.operations[kIsUnc] = reinterpret_cast<void*>(&ReferenceIsUnc);
    functions.operations[kRemoveExtension] = reinterpret_cast<void*>(&ReferenceRemoveExtension);
    functions.operations[kStripToRoot] = reinterpret_cast<void*>(&ReferenceStripToRoot);
    return functions;
}

// Checks every answer of `tested` against `reference` before anything is timed, and learns the
// edits from the reference.
void CheckAnswers(const Functions& tested, const Functions& reference, std::vector<Group>& groups,
                  const char* testedName, const char* referenceName) {
    for (Group& group : groups) {
        for (Item& item : group.items) {
            for (int operation = 0; operation < 5; ++operation) {
                const Answer expected = Call(operation, reference.operations[operation], item);
                const Answer actual = Call(operation, tested.operations[operation], item);
                if (!(expected == actual)) {
                    Fail(std::string(kOperationNames[operation]) + "(" + Printable(item.original) +
                         "): " + testedName + " gives " + std::to_string(actual.result) + " " +
                         Printable(actual.after) + ", " + referenceName + " " +
                         std::to_string(expected.result) + " " + Printable(expected.after));
                }
                if (operation == kRemoveExtension || operation == kStripToRoot) {
                    LearnEdit(operation, reference.operations[operation], item);
                }
            }
        }
    }
}

void AddCells(std::vector<Cell>& cells, const char* kind, const Functions& functions,
              const std::vector<Group>& groups) {
    for (size_t group = 0; group < groups.size(); ++group) {
        for (int operation = 0; operation < 5; ++operation) {
            cells.push_back({kind, operation, functions.operations[operation], group});
        }
    }
}

void AddStrlenCells(std::vector<Cell>& cells, const std::vector<Group>& groups) {
    void* const kernelLstrlen =
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "lstrlenA"));
    if (kernelLstrlen == nullptr)
        Fail("the system's lstrlenA is missing");
    for (size_t group = 0; group < groups.size(); ++group) {
        cells.push_back({"strlen", kStrlen, RuntimeStrlen(), group});
        cells.push_back({"lstrlenA", kLstrlen, kernelLstrlen, group});
    }
}

int RunSystem(int rounds) {
    HMODULE systemLibrary = LoadLibraryA(SystemLibraryPath().c_str());
    if (systemLibrary == nullptr)
        Fail("the system library does not load");
    Functions system;
    for (int operation = 0; operation < 5; ++operation) {
        system.operations[operation] =
            reinterpret_cast<void*>(GetProcAddress(systemLibrary, kOperationNames[operation]));
        if (system.operations[operation] == nullptr)
            Fail("the system library is incomplete");
    }
    const Functions exports = BindExports(LoadModule());

    std::vector<Group> groups = PrepareGroups();
    CheckAnswers(exports, system, groups, "the export", "the system function");
    std::vector<Cell> cells;
    AddCells(cells, "system", system, groups);
    AddCells(cells, "export", exports, groups);
    AddStrlenCells(cells, groups);
    Measure(cells, groups, rounds);
    PrintCells("system", cells, groups);
    return 0;
}

int RunFallback(int rounds) {
    if (GetModuleHandleA("shlwapi.dll") != nullptr)
        Fail("the system library is loaded");
    const Functions exports = BindExports(LoadModule());
    if (GetModuleHandleA("shlwapi.dll") != nullptr) {
        Fail("the system library is present; run with it taken away");
    }
    InitAnsiCodePage();
    std::vector<Group> groups = PrepareGroups();
    CheckAnswers(exports, ReferenceFallbacks(), groups, "the fallback", "the reference build");
    std::vector<Cell> cells;
    AddCells(cells, "export", exports, groups);
    AddStrlenCells(cells, groups);
    Measure(cells, groups, rounds);
    PrintCells("fallback", cells, groups);
    return 0;
}

// Loads and unloads one DLL `cycles` times; checks each load, and for the module that it answers.
void CycleLibrary(const std::string& path, int cycles, bool isModule) {
    for (int cycle = 0; cycle < cycles; ++cycle) {
        HMODULE module = LoadLibraryA(path.c_str());
        if (module == nullptr)
            Fail("cannot load " + path);
        if (isModule && cycle == 0) {
            auto findFileName =
                reinterpret_cast<FindFunction>(GetProcAddress(module, PATHLYN_EXPORT_NAME(PathFindFileNameA)));
            char path2[] = "C:\\dir\\file.txt";
            if (findFileName == nullptr || findFileName(path2) != path2 + 7) {
                Fail("the module loaded but does not answer");
            }
        }
        FreeLibrary(module);
    }
}

int RunAttach(int rounds, bool holdSystem) {
    // The module imports USER32, which a program with a window has loaded anyway; loading it is
    // the program's cost, not the module's attach.
    LoadLibraryA("user32.dll");
    const bool systemAvailable = LoadLibraryA(SystemLibraryPath().c_str()) != nullptr;
    if (systemAvailable && !holdSystem) {
        FreeLibrary(GetModuleHandleA("shlwapi.dll"));
    }
    const std::string modulePath = ProgramDirectory() + "pathlyn.dll";
    const std::string trivialPath = ProgramDirectory() + "bench_trivial.dll";

    struct AttachCell {
        const char* kind;
        const std::string* path;
        bool isModule;
        std::vector<double> nanosecondsPerCycle;
    };
    std::vector<AttachCell> cells = {{"module", &modulePath, true, {}},
                                     {"trivial", &trivialPath, false, {}}};
    constexpr int kCycles = 40;
    for (AttachCell& cell : cells) {
        CycleLibrary(*cell.path, kCycles, cell.isModule);  // warm the file cache and the loader
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < cells.size(); ++step) {
            AttachCell& cell = cells[(step + static_cast<size_t>(round)) % cells.size()];
            const double start = NowNanoseconds();
            CycleLibrary(*cell.path, kCycles, cell.isModule);
            cell.nanosecondsPerCycle.push_back((NowNanoseconds() - start) / kCycles);
        }
    }
    std::printf(
        "{\"mode\": \"attach\", \"codePage\": %u, \"systemLibrary\": \"%s\", \"cells\": [\n",
        GetACP(),
        !systemAvailable ? "absent"
        : holdSystem     ? "held"
                         : "present");
    for (size_t index = 0; index < cells.size(); ++index) {
        std::printf("  {\"kind\": \"%s\", \"ns\": [", cells[index].kind);
        for (size_t round = 0; round < cells[index].nanosecondsPerCycle.size(); ++round) {
            std::printf("%s%.1f", round ? ", " : "", cells[index].nanosecondsPerCycle[round]);
        }
        std::printf("]}%s\n", index + 1 < cells.size() ? "," : "");
    }
    std::printf("]}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: pathlyn_bench system|fallback|attach <rounds> [hold-system]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int rounds = std::atoi(argv[2]);
    if (mode == "system")
        return RunSystem(rounds);
    if (mode == "fallback")
        return RunFallback(rounds);
    if (mode == "attach")
        return RunAttach(rounds, argc > 3 && std::string(argv[3]) == "hold-system");
    std::fprintf(stderr, "pathlyn_bench: unknown mode %s\n", mode.c_str());
    return 2;
}
