// The self-test. Three groups of checks, each part of them in a child process of its own:
// - forwarding: the module as the loader loads it, in the process's code page. Each export
//   must send its calls where the module's binding says (read from its code and its slot):
//   to the system library's function wherever the system has one. Each function that it binds
//   to the system library must give exactly what a direct call of the system's function gives;
//   each other one what its fallback must give.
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

#include "binding_reader.h"
#include "child_process.h"
#include "fallback_model.h"
#include "path_cases.h"
#include "path_functions.h"
#include "private_module.h"
#include "scripted_platform.h"
#include "self_test_report.h"
#include "text_format.h"

namespace {

using pathlyn_cases::EditCase;
using pathlyn_cases::PointerCase;

// Bytes after the path's terminator that an edit must leave alone.
constexpr size_t kGuardBytes = 8;
constexpr char kGuardByte = '\xA5';

// A path in a buffer of its own, followed by its NUL and the guard bytes.
struct PathBuffer {
    explicit PathBuffer(const std::string& path) : used(path.size() + 1 + kGuardBytes) {
        std::memset(bytes, kGuardByte, sizeof bytes);
        std::memcpy(bytes, path.c_str(), path.size() + 1);
    }
    std::string Shown() const { return "path " + Hex(std::string(bytes, used)); }

    char bytes[MAX_PATH + kGuardBytes];
    size_t used;
};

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
    return path->empty() ? "empty" : Hex(*path);
}

// Says what the child tries next, so that a crash or a hang is named, then checks it.
template <typename Expected, typename Received>
void Try(Report& report, Group group, const std::string& context, const std::string& function,
         const std::string* input, Expected expected, Received received) {
    const std::string inputText = InputText(input);
    Trying(group, context, function.c_str(), inputText);
    const std::string wanted = expected();
    report.Check(group, context, function, inputText, wanted, received());
}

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
            Try(
                report, group, context + ", table row " + row.name,
                kPathFunctionNames[function].plain, &row.path,
                [&] { return ExpectedPointer(offset == pathlyn_cases::kNull ? -1 : offset); },
                [&] { return Call(functions, function, &row.path); });
        }
    };
    const auto edits = [&](PathFunction function, const std::vector<EditCase>& rows) {
        for (const EditCase& row : rows) {
            Try(
                report, group, context + ", table row " + row.name,
                kPathFunctionNames[function].plain, &row.path,
                [&] {
                    std::string expected = ExpectedEdit(row.path, row.ExpectedAfter(doubleByte));
                    return function == kStripToRoot
                               ? Bool(row.ExpectedResult(doubleByte)) + ", " + expected
                               : expected;
                },
                [&] { return Call(functions, function, &row.path); });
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
            Try(
                report, group, context, kPathFunctionNames[which].plain, path,
                [&] { return expected(which, path); },
                [&] { return Call(functions, which, path); });
        }
    }
}

ModelCodePage ProcessCodePage() {
    const UINT codePage = GetACP();
    CPINFO info{};
    const BOOL infoResult = GetCPInfo(codePage, &info);
    return ExpectedCodePage(codePage, IsValidCodePage(codePage), infoResult, info);
}

// A check of something other than a function's answer to a path.
void CheckState(Report& report, Group group, const std::string& context, const char* what,
                const std::string& expected, const std::string& received) {
    report.Check(group, context, what, InputText(&kNoPath), expected, received);
}

// The module as the loader loads it. False, with `error` set, when it cannot be loaded or lacks
// an export.
bool RunForwarding(Report& report, const std::string& modulePath, std::string& error) {
    Trying(kForwarding, "the module's load", "attach", "-");
    HMODULE module = LoadLibraryA(modulePath.c_str());
    if (module == nullptr) {
        error = "cannot load " + modulePath + ": " + LoadFailure(modulePath, GetLastError());
        return false;
    }
    TryingInstance(module);
    const PathFunctions functions =
        FindPathFunctions([module](const char* name) { return GetProcAddress(module, name); });
    for (const PathFunctionName& name : kPathFunctionNames) {
        if (GetProcAddress(module, name.decorated) == nullptr) {
            error = modulePath + " does not export " + name.decorated;
            return false;
        }
    }

    const std::string libraryPath = SystemDirectoryLibraryPath();
    HMODULE library = libraryPath.empty() ? nullptr : LoadLibraryA(libraryPath.c_str());
    report.SetSystemLibrary(libraryPath.empty() ? "(no system directory)" : libraryPath,
                            library != nullptr ? "loaded"
                                               : "cannot be loaded: " + ErrorText(GetLastError()));
    const PathFunctions system =
        library == nullptr
            ? PathFunctions{}
            : FindPathFunctions(
                  [library](const char* name) { return GetProcAddress(library, name); }, true);
    bool bound[kPathFunctionCount] = {};
    bool fallsBack[kPathFunctionCount] = {};
    for (int function = 0; function < kPathFunctionCount; ++function) {
        const auto which = static_cast<PathFunction>(function);
        const void* address = AddressOf(system, which);
        bound[which] = address != nullptr;
        fallsBack[which] = !bound[which];
        Try(
            report, kForwarding, "binding", kPathFunctionNames[which].plain, &kNoPath,
            [&] { return address != nullptr ? DescribeAddress(address) : std::string("fallback"); },
            [&] { return ReadBinding(module, which, functions, system).where; });
    }

    const ModelCodePage page = ProcessCodePage();
    const std::string context = "code page " + std::to_string(GetACP());
    // A null path goes only to the fallbacks: what a system function does with one is the
    // system's affair, and the binding group shows that the module passes it on.
    CheckAll(
        report, kForwarding, context, functions, TestPaths(page),
        [&](PathFunction function, const std::string* path) {
            return bound[function] ? Call(system, function, path)
                                   : ModelAnswer(page, function, path);
        },
        fallsBack);
    CheckTables(report, kForwarding, context + ", fallback", functions, page, fallsBack);
    return true;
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

// Makes a private instance of the module on `platform`, attaches it (a check of its own) and
// finds its exports. False, with `error` set, when the module cannot be mapped or lacks one.
bool StartInstance(Report& report, Group group, const std::string& context,
                   const std::string& modulePath, ScriptedPlatform& platform,
                   PrivateModule& instance, PathFunctions& functions, std::string& error) {
    platform.Activate();
    Trying(group, context, "load", "-");
    if (!instance.Load(modulePath, ScriptedPlatform::Resolve, &platform, error)) {
        error = "cannot make a private instance: " + error;
        return false;
    }
    TryingInstance(instance.Handle());
    Trying(group, context, "attach", "-");
    CheckState(report, group, context, "attach", "TRUE", instance.Attach() ? "TRUE" : "FALSE");
    functions = FindPathFunctions([&instance](const char* name) { return instance.Export(name); });
    for (const PathFunctionName& name : kPathFunctionNames) {
        if (instance.Export(name.decorated) == nullptr) {
            error = "a private instance does not export " + std::string(name.decorated);
            return false;
        }
    }
    return true;
}

bool RunFallbacks(Report& report, const std::string& modulePath, const CodePageScript& entry,
                  std::string& error) {
    ScriptedPlatform platform;
    platform.script.ansiCodePage = entry.codePage;
    platform.script.library = ScriptedLibrary::kMissing;
    platform.script.scriptedCodePageInfo = entry.scripted;
    platform.script.codePageInfo = entry.info;
    const std::string context = "code page " + std::to_string(entry.codePage);
    PrivateModule instance;
    PathFunctions functions;
    if (!StartInstance(report, kFallbacks, context, modulePath, platform, instance, functions,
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
        CheckState(report, kFallbacks, context, "code-page queries", "0",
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
    Trying(kFallbacks, context, "detach", "-");
    instance.Detach();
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

bool RunBinding(Report& report, const std::string& modulePath, const BindingScenario& scenario,
                std::string& error) {
    const ModelCodePage page = ProcessCodePage();
    const std::string path = "\\\\srv\\share\\dir\\f.txt";
    ScriptedPlatform platform;
    platform.script.library = scenario.library;
    platform.script.spies = true;
    platform.script.missingFunction =
        scenario.missing >= 0 ? kPathFunctionNames[scenario.missing].plain : nullptr;
    if (!scenario.systemDirectory.empty()) {
        platform.script.systemDirectory = scenario.systemDirectory.c_str();
    }
    PrivateModule instance;
    PathFunctions functions;
    if (!StartInstance(report, kBinding, scenario.name, modulePath, platform, instance, functions,
                       error)) {
        return false;
    }
    const PlatformRecord& record = platform.record;
    const std::string libraryPath = scenario.systemDirectory.empty()
                                        ? SystemDirectoryLibraryPath()
                                        : scenario.systemDirectory + "\\shlwapi.dll";
    const bool loads = scenario.loads && !libraryPath.empty();
    const bool loaded = loads && scenario.library != ScriptedLibrary::kMissing;
    CheckState(report, kBinding, scenario.name, "LoadLibraryA",
               loads ? Calls(1, " of " + libraryPath) : Calls(0, ""),
               Calls(record.loads, record.loads != 0 ? " of " + record.loadedPath : ""));
    CheckState(report, kBinding, scenario.name, "GetProcAddress",
               Calls(loaded ? kPathFunctionCount : 0, " in the library") + ", 0 elsewhere",
               Calls(record.lookups - record.lookupsElsewhere, " in the library") + ", " +
                   std::to_string(record.lookupsElsewhere) + " elsewhere");
    for (int function = 0; function < kPathFunctionCount; ++function) {
        const auto which = static_cast<PathFunction>(function);
        const bool bound = loaded && function != scenario.missing;
        for (const std::string* input : {&path, static_cast<const std::string*>(nullptr)}) {
            Try(
                report, kBinding, scenario.name, kPathFunctionNames[which].plain, input,
                [&] { return bound ? SpyAnswer(which, input) : ModelAnswer(page, which, input); },
                [&] { return Call(functions, which, input, &record); });
        }
    }
    CheckState(report, kBinding, scenario.name, "FreeLibrary before the detach",
               "releases 0, other frees 0", Releases(record));
    Trying(kBinding, scenario.name, "detach", "-");
    instance.Detach();
    CheckState(report, kBinding, scenario.name, "FreeLibrary at the detach",
               loaded ? "releases 1, other frees 0" : "releases 0, other frees 0",
               Releases(record));
    return true;
}

// One part of the self-test: a group and the index of its instance.
struct Part {
    Group group;
    int index;
};

// The parts with private instances, which one child makes one after another, each given back
// to the loader before the next is made.
std::vector<Part> PrivateParts() {
    std::vector<Part> parts;
    for (size_t index = 0; index < sizeof kCodePageScripts / sizeof kCodePageScripts[0]; ++index) {
        parts.push_back({kFallbacks, static_cast<int>(index)});
    }
    const size_t scenarios = BindingScenarios().size();
    for (size_t index = 0; index < scenarios; ++index) {
        parts.push_back({kBinding, static_cast<int>(index)});
    }
    return parts;
}

constexpr char kForwardingRun[] = "forwarding";
constexpr char kPrivateRun[] = "private";

// A child's report that the module cannot be used.
constexpr char kUnusableRecord[] = "unusable\t";

void PrintUnusable(const std::string& module, const std::string& error, bool json) {
    if (json) {
        std::printf("{\"module\": %s, \"unusable\": %s, \"passed\": false}\n",
                    JsonString(module).c_str(), JsonString(error).c_str());
    }
    std::fprintf(stderr, "pathlyn-probe: %s\n", error.c_str());
}

}  // namespace

bool RunSelfTestPart(const std::string& module, const std::string& run, int first, bool all) {
    const std::vector<Part> privateParts = PrivateParts();
    std::vector<Part> parts;
    if (run == kForwardingRun && first == 0) {
        parts.push_back({kForwarding, 0});
    } else if (run == kPrivateRun && first >= 0 &&
               static_cast<size_t>(first) < privateParts.size()) {
        parts.assign(privateParts.begin() + first, privateParts.end());
    } else {
        return false;
    }
    // Each part's records go out as soon as it is done, so that a crash in a later one loses
    // nothing of it.
    for (const Part& part : parts) {
        Report report(all);
        std::string error;
        bool usable = false;
        if (part.group == kForwarding) {
            usable = RunForwarding(report, module, error);
        } else if (part.group == kFallbacks) {
            usable = RunFallbacks(report, module, kCodePageScripts[part.index], error);
        } else {
            usable = RunBinding(report, module,
                                BindingScenarios()[static_cast<size_t>(part.index)], error);
        }
        const std::string records = usable ? report.Records() : kUnusableRecord + error + "\n";
        std::fwrite(records.data(), 1, records.size(), stdout);
        std::fflush(stdout);
        if (!usable) {
            break;
        }
    }
    return true;
}

SelfTestStatus RunSelfTest(const SelfTestOptions& options) {
    Report report(options.all);
    const int privateParts = static_cast<int>(PrivateParts().size());
    // The forwarding part, then the private ones from `next` on; a child that crashes or hangs
    // is followed by one that goes on after the part it ended in.
    bool forwarding = true;
    int next = 0;
    while (forwarding || next < privateParts) {
        const char* run = forwarding ? kForwardingRun : kPrivateRun;
        const int first = forwarding ? 0 : next;
        const int parts = forwarding ? 1 : privateParts - next;
        const ChildResult child =
            RunChild(std::string("self-test ") + run + " " + std::to_string(first) +
                         (options.all ? " all" : " first") + " \"" + options.module + "\"",
                     options.timeLimitMs);
        if (child.end == ChildEnd::kNotStarted) {
            PrintUnusable(options.module, "cannot start a child process: " + ErrorText(child.error),
                          options.json);
            return kSelfTestUnusable;
        }
        const size_t unusable = child.output.find(kUnusableRecord);
        if (child.end == ChildEnd::kAnswered && unusable != std::string::npos) {
            std::string error = child.output.substr(unusable + sizeof kUnusableRecord - 1);
            error = error.substr(0, error.find_first_of("\r\n"));
            PrintUnusable(options.module, error, options.json);
            return kSelfTestUnusable;
        }
        const int done = report.AddRecords(child.output);
        const bool wasForwarding = forwarding;
        forwarding = false;
        if (!wasForwarding) {
            next = first + done;
        }
        if (child.end == ChildEnd::kAnswered && done == parts) {
            continue;
        }
        // A crash, a hang or no report: the failure names what the child was trying.
        const ChildStep& step = child.step;
        const std::string what = ChildEndText(child, options.timeLimitMs);
        if (std::strcmp(step.function, "load") == 0 || std::strcmp(step.function, "attach") == 0 ||
            step.group < 0 || step.group >= kGroupCount) {
            PrintUnusable(options.module,
                          std::string("the module cannot be attached: ") +
                              (step.group >= 0 && step.group < kGroupCount
                                   ? kGroupNames[step.group]
                                   : "a child") +
                              (step.context[0] != '\0' ? std::string(", ") + step.context : "") +
                              " ended with " + what,
                          options.json);
            return kSelfTestUnusable;
        }
        report.Add({static_cast<int>(step.group), step.context, step.function, step.input,
                    "an answer", what});
        if (!wasForwarding) {
            ++next;  // past the part that ended it
        }
        if (child.end == ChildEnd::kHung) {
            // The remaining parts would each wait as long.
            if (next < privateParts) {
                report.SetStopped("the parts after the one that hung were not run");
            }
            break;
        }
    }
    report.Print(options.module, options.json);
    return report.Passed() ? kSelfTestPassed : kSelfTestFailed;
}
