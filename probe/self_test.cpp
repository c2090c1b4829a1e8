// The self-test. Three groups of checks:
// - forwarding: the module as the loader loads it, in the process's code page. Each function
//   that it binds to the system library must give exactly what a direct call of the system's
//   function gives; each other one what its fallback must give.
// - fallbacks: private instances of the same module file that find no system library and see
//   a code page of our choosing, among them one that only GetCPInfo describes. Each must give
//   what the behaviour tables and a plain model of the fallbacks say.
// - binding: private instances whose library lacks one function bind the other four, make no
//   other look-up, and release the library exactly once, at their detach; one whose library
//   cannot be loaded looks nothing up and releases nothing.
// Answers are compared as text that is equal exactly when the answers are: a pointer as null or
// its offset, a BOOL as its number, an edit as every byte of the buffer around the path.
#include <windows.h>

#include "self_test.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fallback_model.h"
#include "module_mapper.h"
#include "path_cases.h"
#include "path_functions.h"
#include "scripted_platform.h"

namespace {

using pathlyn_cases::EditCase;
using pathlyn_cases::PointerCase;

enum Group { kForwarding, kFallbacks, kBinding, kGroupCount };
const char* const kGroupNames[kGroupCount] = {"forwarding", "fallbacks", "binding"};

// Bytes after the path's terminator that an edit must leave alone.
constexpr size_t kGuardBytes = 8;
constexpr char kGuardByte = '\xA5';

std::string Hex(const char* bytes, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t index = 0; index < size; ++index) {
        const auto byte = static_cast<unsigned char>(bytes[index]);
        hex += kDigits[byte >> 4U];
        hex += kDigits[byte & 15U];
    }
    return hex;
}

// A path in a buffer of its own, followed by its NUL and the guard bytes.
struct PathBuffer {
    explicit PathBuffer(const std::string& path) : used(path.size() + 1 + kGuardBytes) {
        std::memset(bytes, kGuardByte, sizeof bytes);
        std::memcpy(bytes, path.c_str(), path.size() + 1);
    }
    std::string Shown() const { return "path " + Hex(bytes, used); }

    char bytes[MAX_PATH + kGuardBytes];
    size_t used;
};

// Text as a JSON string's contents.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char character : text) {
        if (character == '"' || character == '\\') {
            escaped += '\\';
        }
        escaped += character;
    }
    return escaped;
}

std::string Pointer(const char* result, const char* path) {
    if (result == nullptr) {
        return "null";
    }
    if (result == kSpyResult) {
        return "spy result";
    }
    if (path == nullptr) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%08lX",
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(result)));
        return text;
    }
    return "+" + std::to_string(result - path);
}

std::string Bool(BOOL value) {
    return std::to_string(value);
}

// One function's answer for `path` (null for a null path). A function that must not write
// shows the buffer only when it did; with `record`, a call that reached a spy says so.
std::string Call(const PathFunctions& functions, PathFunction function, const std::string* path,
                 const PlatformRecord* record = nullptr) {
    const int spyCallsBefore = record != nullptr ? record->spyCalls[function] : 0;
    PathBuffer buffer(path != nullptr ? *path : std::string());
    char* argument = path != nullptr ? buffer.bytes : nullptr;
    const std::string before = buffer.Shown();
    std::string answer;
    switch (function) {
    case kFindExtension:
        answer = Pointer(functions.pfnPathFindExtensionA(argument), argument);
        break;
    case kFindFileName:
        answer = Pointer(functions.pfnPathFindFileNameA(argument), argument);
        break;
    case kIsUnc:
        answer = Bool(functions.pfnPathIsUNCA(argument));
        break;
    case kRemoveExtension:
        functions.pfnPathRemoveExtensionA(argument);
        answer = path != nullptr ? "" : "returned";
        break;
    default:
        answer = Bool(functions.pfnPathStripToRootA(argument)) + (path != nullptr ? ", " : "");
        break;
    }
    if (path != nullptr) {
        const bool edits = function == kRemoveExtension || function == kStripToRoot;
        if (edits) {
            answer += buffer.Shown();
        } else if (buffer.Shown() != before) {
            answer += ", wrote " + buffer.Shown();
        }
    }
    if (record != nullptr && record->spyCalls[function] != spyCallsBefore) {
        answer += record->spyArgument == argument ? "; spied" : "; spied, another argument";
    }
    return answer;
}

std::string ExpectedPointer(int offset) {
    return offset < 0 ? "null" : "+" + std::to_string(offset);
}

// The buffer after an edit that cut `path` to `after`.
std::string ExpectedEdit(const std::string& path, const std::string& after) {
    PathBuffer buffer(path);
    if (after.size() < path.size()) {
        buffer.bytes[after.size()] = '\0';
    }
    return buffer.Shown();
}

std::string ModelAnswer(const ModelCodePage& page, PathFunction function, const std::string* path) {
    const char* text = path != nullptr ? path->c_str() : nullptr;
    switch (function) {
    case kFindExtension:
        return ExpectedPointer(ModelFindExtension(page, text));
    case kFindFileName:
        return ExpectedPointer(ModelFindFileName(page, text));
    case kIsUnc:
        return Bool(FALSE);
    case kRemoveExtension:
        return path != nullptr ? ExpectedEdit(*path, ModelRemoveExtension(page, text)) : "returned";
    default: {
        std::string after;
        const BOOL result = ModelStripToRoot(page, text, after);
        return path != nullptr ? Bool(result) + ", " + ExpectedEdit(*path, after) : Bool(result);
    }
    }
}

// What a spy that stands for the system function answers, the path (null: a null path) left
// as it was.
std::string SpyAnswer(PathFunction function, const std::string* path) {
    switch (function) {
    case kFindExtension:
    case kFindFileName:
        return "spy result; spied";
    case kIsUnc:
        return Bool(kSpyBool) + "; spied";
    case kRemoveExtension:
        return (path != nullptr ? PathBuffer(*path).Shown() : "returned") + "; spied";
    default:
        return Bool(kSpyBool) + (path != nullptr ? ", " + PathBuffer(*path).Shown() : "") +
               "; spied";
    }
}

// Stands for the input of a check that gives no path to a function.
const std::string kNoPath;

// How a mismatch shows the path it was found with.
std::string InputText(const std::string* path) {
    if (path == &kNoPath) {
        return "-";
    }
    if (path == nullptr) {
        return "null";
    }
    return path->empty() ? "empty" : Hex(path->data(), path->size());
}

struct Mismatch {
    Group group;
    std::string context;
    std::string function;
    std::string input;
    std::string expected;
    std::string received;
};

class Report {
public:
    // `input` is the path a function was given, or kNoPath for a check of something else.
    void Check(Group group, const std::string& context, const std::string& function,
               const std::string* input, const std::string& expected, const std::string& received) {
        ++checks_[group];
        if (expected != received) {
            mismatches_.push_back({group, context, function, InputText(input), expected, received});
        }
    }

    void Print(const std::string& module, bool json) const {
        int failing[kGroupCount] = {};
        for (const Mismatch& mismatch : mismatches_) {
            ++failing[mismatch.group];
        }
        if (json) {
            std::printf("{\"module\": \"%s\",\n \"codePage\": %u,\n \"groups\": {",
                        Escaped(module).c_str(), GetACP());
            for (int group = 0; group < kGroupCount; ++group) {
                std::printf("%s\"%s\": {\"checks\": %d, \"mismatches\": %d}",
                            group == 0 ? "" : ", ", kGroupNames[group], checks_[group],
                            failing[group]);
            }
            std::printf("},\n \"mismatches\": [");
            for (size_t index = 0; index < mismatches_.size(); ++index) {
                const Mismatch& mismatch = mismatches_[index];
                std::printf(
                    "%s\n  {\"group\": \"%s\", \"context\": \"%s\", \"function\": \"%s\", "
                    "\"input\": \"%s\", \"expected\": \"%s\", \"received\": \"%s\"}",
                    index == 0 ? "" : ",", kGroupNames[mismatch.group],
                    Escaped(mismatch.context).c_str(), mismatch.function.c_str(),
                    mismatch.input.c_str(), Escaped(mismatch.expected).c_str(),
                    Escaped(mismatch.received).c_str());
            }
            std::printf("],\n \"passed\": %s}\n", mismatches_.empty() ? "true" : "false");
            return;
        }
        std::printf("pathlyn self-test of %s, code page %u\n", module.c_str(), GetACP());
        for (int group = 0; group < kGroupCount; ++group) {
            std::printf("%-11s %6d checks, %d mismatches\n", kGroupNames[group], checks_[group],
                        failing[group]);
        }
        for (const Mismatch& mismatch : mismatches_) {
            std::printf("MISMATCH %s, %s, %s, input %s: expected %s, received %s\n",
                        kGroupNames[mismatch.group], mismatch.context.c_str(),
                        mismatch.function.c_str(), mismatch.input.c_str(),
                        mismatch.expected.c_str(), mismatch.received.c_str());
        }
        std::printf(mismatches_.empty() ? "passed\n" : "FAILED\n");
    }

    bool Passed() const { return mismatches_.empty(); }

private:
    int checks_[kGroupCount] = {};
    std::vector<Mismatch> mismatches_;
};

// The table's answer for `function` on `row`, where the table knows the code page: its
// single-byte answers hold where every byte is a character, its double-byte ones where 0x81 and
// 0x83, the lead bytes its rows use, begin two-byte characters.
bool TableKnows(const ModelCodePage& page, bool& doubleByte) {
    doubleByte = page.isMultibyte;
    return !page.isMultibyte || (page.leadBytes[0x81] && page.leadBytes[0x83]);
}

void CheckTables(Report& report, Group group, const std::string& context,
                 const PathFunctions& functions, const ModelCodePage& page,
                 const bool (&checked)[kPathFunctionCount]) {
    bool doubleByte = false;
    if (!TableKnows(page, doubleByte)) {
        return;
    }
    const auto pointers = [&](PathFunction function, const std::vector<PointerCase>& rows) {
        for (const PointerCase& row : rows) {
            const int offset = row.Expected(doubleByte);
            report.Check(group, context + ", table row " + row.name,
                         kPathFunctionNames[function].plain, &row.path,
                         ExpectedPointer(offset == pathlyn_cases::kNull ? -1 : offset),
                         Call(functions, function, &row.path));
        }
    };
    const auto edits = [&](PathFunction function, const std::vector<EditCase>& rows) {
        for (const EditCase& row : rows) {
            std::string expected = ExpectedEdit(row.path, row.ExpectedAfter(doubleByte));
            if (function == kStripToRoot) {
                expected = Bool(row.ExpectedResult(doubleByte)) + ", " + expected;
            }
            report.Check(group, context + ", table row " + row.name,
                         kPathFunctionNames[function].plain, &row.path, expected,
                         Call(functions, function, &row.path));
        }
    };
    if (checked[kFindExtension]) {
        pointers(kFindExtension, pathlyn_cases::FindExtensionCases());
    }
    if (checked[kFindFileName]) {
        pointers(kFindFileName, pathlyn_cases::FindFileNameCases());
    }
    if (checked[kRemoveExtension]) {
        edits(kRemoveExtension, pathlyn_cases::RemoveExtensionCases());
    }
    if (checked[kStripToRoot]) {
        edits(kStripToRoot, pathlyn_cases::StripToRootCases());
    }
}

// Every path of the tables, then generated ones: backslashes, full stops, colons and letters
// mixed with the code page's two-byte characters (their second byte often one of those three),
// lone lead bytes and runs of them. The same every run.
std::vector<std::string> TestPaths(const ModelCodePage& page) {
    std::vector<std::string> paths = pathlyn_cases::TablePaths();

    // The bytes on either side of every edge between lead bytes and others, as characters of
    // their own, and the lead bytes among them (and 0x83) before a backslash, a full stop, a
    // colon or a letter.
    std::vector<std::string> pieces = {"\\", "\\", ".", ":", "a", "C", " ", "/", "5"};
    const auto isLead = [&page](unsigned value) {
        return page.isMultibyte && value <= 0xFF && page.leadBytes[value];
    };
    for (unsigned value = 0x80; value <= 0xFF; ++value) {
        const bool edge = value == 0x80 || value == 0xFF || isLead(value) != isLead(value - 1) ||
                          isLead(value) != isLead(value + 1);
        if (!edge && value != 0x83) {
            continue;
        }
        pieces.emplace_back(1, static_cast<char>(value));
        if (isLead(value)) {
            for (const char trail : {'\\', '.', ':', 'a'}) {
                pieces.push_back(std::string(1, static_cast<char>(value)) + trail);
            }
        }
    }
    unsigned state = 0x2545F491U;
    const auto next = [&state](unsigned bound) {
        state ^= state << 13U;
        state ^= state >> 17U;
        state ^= state << 5U;
        return state % bound;
    };
    for (int count = 0; count < 2000; ++count) {
        std::string path;
        const unsigned start = next(4);
        if (start == 0) {
            path = "\\\\";
        } else if (start == 1) {
            path = "C:";
        }
        for (unsigned piece = next(10); piece > 0; --piece) {
            path += pieces[next(static_cast<unsigned>(pieces.size()))];
        }
        paths.push_back(path);
    }
    return paths;
}

// Every function on every path, and a null path to those that `withNull` names: `expected`
// gives the answer for each.
template <typename Expected>
void CheckAll(Report& report, Group group, const std::string& context,
              const PathFunctions& functions, const std::vector<std::string>& paths,
              Expected expected, const bool (&withNull)[kPathFunctionCount]) {
    for (size_t index = 0; index <= paths.size(); ++index) {
        const std::string* path = index < paths.size() ? &paths[index] : nullptr;
        for (int function = 0; function < kPathFunctionCount; ++function) {
            const auto which = static_cast<PathFunction>(function);
            if (path == nullptr && !withNull[which]) {
                continue;
            }
            report.Check(group, context, kPathFunctionNames[which].plain, path,
                         expected(which, path), Call(functions, which, path));
        }
    }
}

ModelCodePage ProcessCodePage() {
    const UINT codePage = GetACP();
    CPINFO info{};
    const BOOL infoResult = GetCPInfo(codePage, &info);
    return ExpectedCodePage(codePage, IsValidCodePage(codePage), infoResult, info);
}

void RunForwarding(Report& report, const PathFunctions& module) {
    const std::string libraryPath = SystemDirectoryLibraryPath();
    HMODULE library = libraryPath.empty() ? nullptr : LoadLibraryA(libraryPath.c_str());
    const PathFunctions system =
        library == nullptr
            ? PathFunctions{}
            : FindPathFunctions(
                  [library](const char* name) { return GetProcAddress(library, name); }, true);
    const bool bound[kPathFunctionCount] = {
        system.pfnPathFindExtensionA != nullptr, system.pfnPathFindFileNameA != nullptr,
        system.pfnPathIsUNCA != nullptr, system.pfnPathRemoveExtensionA != nullptr,
        system.pfnPathStripToRootA != nullptr};
    const bool fallsBack[kPathFunctionCount] = {!bound[0], !bound[1], !bound[2], !bound[3],
                                                !bound[4]};

    const ModelCodePage page = ProcessCodePage();
    const std::string context = "code page " + std::to_string(GetACP());
    // A null path goes only to the fallbacks: what a system function does with one is the
    // system's affair, and the binding group shows that the module passes it on.
    CheckAll(
        report, kForwarding, context, module, TestPaths(page),
        [&](PathFunction function, const std::string* path) {
            return bound[function] ? Call(system, function, path)
                                   : ModelAnswer(page, function, path);
        },
        fallsBack);
    CheckTables(report, kForwarding, context + ", fallback", module, page, fallsBack);
    if (library != nullptr) {
        FreeLibrary(library);
    }
}

// The code pages a private instance is given: the built-in ones, one the system describes
// (1252), one that only GetCPInfo knows, with an inverted pair that sets nothing and a pair
// after the end of the list, and UTF-8, which the fallbacks read as single bytes.
struct CodePageScript {
    UINT codePage;
    bool scripted;
    CPINFO info;
};

const CodePageScript kCodePageScripts[] = {
    {1252, false, {}},
    {932, false, {}},
    {936, false, {}},
    {949, false, {}},
    {950, false, {}},
    {1361, false, {}},
    {59999,
     true,
     {2, {0x3F, 0}, {0x90, 0x80, 0x81, 0x84, 0xA0, 0xA1, 0xF0, 0xF0, 0, 0, 0x30, 0x39}}},
    {65001, false, {}},
};

// Maps a private instance of the module on `platform`, attaches it (a check of its own) and
// finds its exports. False, with `error` set, when the module cannot be mapped or lacks one.
bool StartInstance(Report& report, Group group, const std::string& context,
                   const std::vector<BYTE>& file, ScriptedPlatform& platform,
                   MappedModule& instance, PathFunctions& functions, std::string& error) {
    platform.Activate();
    if (!instance.Map(file, ScriptedPlatform::Resolve, &platform, error)) {
        return false;
    }
    report.Check(group, context, "attach", &kNoPath, "TRUE", instance.Attach() ? "TRUE" : "FALSE");
    functions = FindPathFunctions([&instance](const char* name) { return instance.Export(name); });
    if (!functions.Complete()) {
        error = "a private instance lacks an export";
        return false;
    }
    return true;
}

bool RunFallbacks(Report& report, const std::vector<BYTE>& file, std::string& error) {
    for (const CodePageScript& entry : kCodePageScripts) {
        ScriptedPlatform platform;
        platform.script.ansiCodePage = entry.codePage;
        platform.script.library = ScriptedLibrary::kMissing;
        platform.script.scriptedCodePageInfo = entry.scripted;
        platform.script.codePageInfo = entry.info;
        const std::string context = "code page " + std::to_string(entry.codePage);
        MappedModule instance;
        PathFunctions functions;
        if (!StartInstance(report, kFallbacks, context, file, platform, instance, functions,
                           error)) {
            return false;
        }
        CPINFO info = entry.info;
        BOOL isValid = TRUE;
        BOOL infoResult = TRUE;
        if (!entry.scripted) {
            isValid = IsValidCodePage(entry.codePage);
            infoResult = GetCPInfo(entry.codePage, &info);
        }
        const ModelCodePage page = ExpectedCodePage(entry.codePage, isValid, infoResult, info);
        if (page.isMultibyte && !entry.scripted) {
            // The module knows these code pages itself and asks the system nothing about them.
            report.Check(kFallbacks, context, "code-page queries", &kNoPath, "0",
                         std::to_string(platform.record.codePageQueries));
        }
        const bool all[kPathFunctionCount] = {true, true, true, true, true};
        CheckAll(
            report, kFallbacks, context, functions, TestPaths(page),
            [&page](PathFunction function, const std::string* path) {
                return ModelAnswer(page, function, path);
            },
            all);
        CheckTables(report, kFallbacks, context, functions, page, all);
    }
    return true;
}

std::string Calls(int count, const std::string& what) {
    return std::to_string(count) + (count == 1 ? " call" : " calls") + what;
}

std::string Releases(const PlatformRecord& record) {
    return "releases " + std::to_string(record.releases) + ", other frees " +
           std::to_string(record.otherFrees);
}

// The ways the library can be had: each is one private instance.
struct BindingScenario {
    std::string name;
    ScriptedLibrary library;
    int missing;                  // the function the library lacks, or -1
    std::string systemDirectory;  // "" for the real one
    bool loads;                   // whether the module must try to load the library
};

std::vector<BindingScenario> BindingScenarios() {
    std::vector<BindingScenario> scenarios = {
        {"library with all five functions", ScriptedLibrary::kFake, -1, "", true}};
    for (int missing = 0; missing < kPathFunctionCount; ++missing) {
        scenarios.push_back({std::string("library without ") + kPathFunctionNames[missing].plain,
                             ScriptedLibrary::kFake, missing, "", true});
    }
    scenarios.push_back({"no library", ScriptedLibrary::kMissing, -1, "", true});
    // "<directory>\shlwapi.dll" and its NUL fill MAX_PATH exactly from a 247-byte directory.
    const std::string directory = "C:\\" + std::string(243, 'd');
    scenarios.push_back(
        {"a system directory of 247 bytes", ScriptedLibrary::kFake, -1, directory + "e", true});
    scenarios.push_back(
        {"a system directory of 248 bytes", ScriptedLibrary::kFake, -1, directory + "ef", false});
    return scenarios;
}

bool RunBinding(Report& report, const std::vector<BYTE>& file, std::string& error) {
    const ModelCodePage page = ProcessCodePage();
    const std::string path = "\\\\srv\\share\\dir\\f.txt";
    for (const BindingScenario& scenario : BindingScenarios()) {
        ScriptedPlatform platform;
        platform.script.library = scenario.library;
        platform.script.spies = true;
        platform.script.missingFunction =
            scenario.missing >= 0 ? kPathFunctionNames[scenario.missing].plain : nullptr;
        if (!scenario.systemDirectory.empty()) {
            platform.script.systemDirectory = scenario.systemDirectory.c_str();
        }
        MappedModule instance;
        PathFunctions functions;
        if (!StartInstance(report, kBinding, scenario.name, file, platform, instance, functions,
                           error)) {
            return false;
        }
        const PlatformRecord& record = platform.record;
        const std::string libraryPath = scenario.systemDirectory.empty()
                                            ? SystemDirectoryLibraryPath()
                                            : scenario.systemDirectory + "\\shlwapi.dll";
        const bool loads = scenario.loads && !libraryPath.empty();
        const bool loaded = loads && scenario.library != ScriptedLibrary::kMissing;
        report.Check(kBinding, scenario.name, "LoadLibraryA", &kNoPath,
                     loads ? Calls(1, " of " + libraryPath) : Calls(0, ""),
                     Calls(record.loads, record.loads != 0 ? " of " + record.loadedPath : ""));
        report.Check(kBinding, scenario.name, "GetProcAddress", &kNoPath,
                     Calls(loaded ? kPathFunctionCount : 0, " in the library") + ", 0 elsewhere",
                     Calls(record.lookups - record.lookupsElsewhere, " in the library") + ", " +
                         std::to_string(record.lookupsElsewhere) + " elsewhere");
        for (int function = 0; function < kPathFunctionCount; ++function) {
            const auto which = static_cast<PathFunction>(function);
            const bool bound = loaded && function != scenario.missing;
            for (const std::string* input : {&path, static_cast<const std::string*>(nullptr)}) {
                report.Check(kBinding, scenario.name, kPathFunctionNames[which].plain, input,
                             bound ? SpyAnswer(which, input) : ModelAnswer(page, which, input),
                             Call(functions, which, input, &record));
            }
        }
        report.Check(kBinding, scenario.name, "FreeLibrary before the detach", &kNoPath,
                     "releases 0, other frees 0", Releases(record));
        instance.Detach();
        report.Check(kBinding, scenario.name, "FreeLibrary at the detach", &kNoPath,
                     loaded ? "releases 1, other frees 0" : "releases 0, other frees 0",
                     Releases(record));
    }
    return true;
}

void PrintUnusable(const std::string& module, const std::string& error, bool json) {
    if (json) {
        std::printf("{\"module\": \"%s\", \"unusable\": \"%s\"}\n", Escaped(module).c_str(),
                    Escaped(error).c_str());
    }
    std::fprintf(stderr, "pathlyn-probe: %s: %s\n", module.c_str(), error.c_str());
}

}  // namespace

SelfTestStatus RunSelfTest(const std::string& module, bool json) {
    std::vector<BYTE> file;
    std::string error;
    if (!ReadModuleFile(module, file, error)) {
        PrintUnusable(module, error, json);
        return kSelfTestUnusable;
    }
    HMODULE loaded = LoadLibraryA(module.c_str());
    if (loaded == nullptr) {
        PrintUnusable(module, "cannot load it (error " + std::to_string(GetLastError()) + ")",
                      json);
        return kSelfTestUnusable;
    }
    const PathFunctions functions =
        FindPathFunctions([loaded](const char* name) { return GetProcAddress(loaded, name); });
    if (!functions.Complete()) {
        FreeLibrary(loaded);
        PrintUnusable(module, "it lacks an export", json);
        return kSelfTestUnusable;
    }

    Report report;
    RunForwarding(report, functions);
    FreeLibrary(loaded);
    if (!RunFallbacks(report, file, error) || !RunBinding(report, file, error)) {
        PrintUnusable(module, "cannot map a private instance: " + error, json);
        return kSelfTestUnusable;
    }
    report.Print(module, json);
    return report.Passed() ? kSelfTestPassed : kSelfTestFailed;
}
