/*
 * Produces the report in two processes, so that a crash or hang of the module cannot take the
 * probe with it. RunReport passes the module and the paths to a child on its command line; there
 * RunReportChild loads the module, reads its bindings, collects the answers and prints the
 * finished report, which the parent passes on. The child notes each step with Trying before it
 * takes it, and from the last one noted the parent can say where a failed child stopped. An error
 * the child finds itself comes back as a line beginning with kErrorRecord, together with its exit
 * status.
 */
#include "report.h"

#include <cstdio>
#include <cstring>

#include "binding_reader.h"
#include "child_process.h"
#include "path_functions.h"
#include "scripted_platform.h"
#include "text_format.h"

namespace {

constexpr char kReportGroup[] = "report";

// A pointer result: null, or an offset into the path.
struct Offset {
    // Kept apart from the offset because 0 is a real answer: the file name of "a.txt" starts at
    // offset 0.
    bool isNull = true;
    size_t offset = 0;
};

// The answers for one path: pointer results as offsets into it, BOOLs as they came, edits as
// the edited bytes.
struct PathAnswers {
    std::string path;
    Offset extension;
    Offset fileName;
    BOOL isUnc = FALSE;
    std::string withoutExtension;
    BOOL stripped = FALSE;
    std::string root;
};

// What the module binds, and what the system library has.
struct Bindings {
    std::string libraryPath;
    std::string libraryState;  // "loaded", or why it is not
    Binding binding[kPathFunctionCount];
    std::string kind[kPathFunctionCount];  // "system", "fallback" or "other"
};

// `result` must point into the buffer of this very `path`, not of a copy, or the difference means
// nothing. For "a.txt" a pointer to the dot gives 1.
Offset OffsetOf(const char* result, const std::string& path) {
    Offset offset;
    offset.isNull = result == nullptr;
    offset.offset = offset.isNull ? 0 : static_cast<size_t>(result - path.c_str());
    return offset;
}

// The path must be shorter than MAX_PATH, as ParseArguments ensures: 259 bytes and the terminator
// just fill the 260-byte buffer. All five slots must be filled, since none is tested here.
PathAnswers Evaluate(const PathFunctions& functions, const std::string& path) {
    const std::string hex = Hex(path);
    PathAnswers answers;
    answers.path = path;
    // The step is noted before the call; if the call never returns, this is what the parent has to
    // go by. The path goes in as hexadecimal, so any byte in it survives.
    Trying(0, kReportGroup, "PathFindExtensionA", hex);
    answers.extension = OffsetOf(functions.pfnPathFindExtensionA(path.c_str()), path);
    Trying(0, kReportGroup, "PathFindFileNameA", hex);
    answers.fileName = OffsetOf(functions.pfnPathFindFileNameA(path.c_str()), path);
    Trying(0, kReportGroup, "PathIsUNCA", hex);
    answers.isUnc = functions.pfnPathIsUNCA(path.c_str());

    char buffer[MAX_PATH];
    // The last two functions edit their argument in place, so they get a copy; the extra byte is
    // the terminator.
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    Trying(0, kReportGroup, "PathRemoveExtensionA", hex);
    functions.pfnPathRemoveExtensionA(buffer);
    answers.withoutExtension = buffer;

    // The buffer is filled afresh, because the previous call may have cut the extension off.
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    Trying(0, kReportGroup, "PathStripToRootA", hex);
    answers.stripped = functions.pfnPathStripToRootA(buffer);
    answers.root = buffer;
    return answers;
}

// The system library is loaded here and stays loaded, so the addresses taken from it hold while
// the bindings are compared with them.
Bindings ReadBindings(HMODULE module, const PathFunctions& functions) {
    Bindings bindings;
    bindings.libraryPath = SystemDirectoryLibraryPath();
    HMODULE library =
        bindings.libraryPath.empty() ? nullptr : LoadLibraryA(bindings.libraryPath.c_str());
    bindings.libraryState =
        library != nullptr ? "loaded" : "cannot be loaded: " + ErrorText(GetLastError());
    // The system library exports the undecorated names, hence the `true`. Without the library all
    // slots are null, and no function can then be classed as "system".
    const PathFunctions system =
        library == nullptr
            ? PathFunctions{}
            : FindPathFunctions(
                  [library](const char* name) { return GetProcAddress(library, name); }, true);
    for (int function = 0; function < kPathFunctionCount; ++function) {
        const auto which = static_cast<PathFunction>(function);
        // RunReport compares the step's input with the words "the binding" to phrase its message,
        // so the two texts must stay the same.
        Trying(0, kReportGroup, kPathFunctionNames[which].plain, "the binding");
        bindings.binding[which] = ReadBinding(module, which, functions, system);
        const std::string& where = bindings.binding[which].where;
        const void* systemAddress = AddressOf(system, which);
        // The class comes from comparing texts: "system" needs the very description
        // DescribeAddress gives for the system library's export. A call that ends anywhere else,
        // or any call that is no fallback while that export is missing, becomes "other".
        if (where == "fallback") {
            bindings.kind[which] = "fallback";
        } else if (systemAddress != nullptr && where == DescribeAddress(systemAddress)) {
            bindings.kind[which] = "system";
        } else {
            bindings.kind[which] = "other";
        }
    }
    return bindings;
}

std::vector<std::pair<unsigned, unsigned>> LeadByteRanges(const CPINFO& info) {
    std::vector<std::pair<unsigned, unsigned>> ranges;
    // The bytes come in pairs of first and last, ended by zeros. Code page 932 has 81 9F E0 FC 00
    // 00, which gives the ranges 81-9F and E0-FC; a single-byte code page starts with zero and
    // gives none.
    for (size_t index = 0; index + 1 < MAX_LEADBYTES && info.LeadByte[index] != 0; index += 2) {
        ranges.emplace_back(info.LeadByte[index], info.LeadByte[index + 1]);
    }
    return ranges;
}

// TRUE for 1, FALSE for 0, and any other value with its number.
std::string BoolText(BOOL value) {
    // A BOOL of 2 is shown as "TRUE (2)", so an answer that is true but not exactly 1 stays
    // visible.
    if (value == FALSE || value == TRUE) {
        return value == TRUE ? "TRUE" : "FALSE";
    }
    return "TRUE (" + std::to_string(value) + ")";
}

// "+offset" and the string from there, or "null".
std::string OffsetText(const Offset& offset, const std::string& path) {
    if (offset.isNull) {
        return "null";
    }
    // An offset equal to the length is valid and gives an empty rest: "abc" without an extension
    // shows +3 "". Beyond the length substr would throw, so a stray pointer shows its offset with
    // an empty string.
    const std::string rest = offset.offset <= path.size() ? path.substr(offset.offset) : "";
    return "+" + std::to_string(offset.offset) + " \"" + Shown(rest) + "\"";
}

std::string OffsetJson(const Offset& offset) {
    return offset.isNull ? "null" : std::to_string(offset.offset);
}

// A path for JSON: its text and its exact bytes.
std::string PathJson(const std::string& path) {
    // The members come without braces, so that PrintJson can place them beside others, such as
    // "result", in one object.
    return "\"path\": " + JsonString(path) + ", \"hex\": \"" + Hex(path) + "\"";
}

constexpr char kByAnswers[] = " (by its answers: its code is of no known form)";

// Values start in column 24: the labels written out here are padded by hand to match the %-22s and
// space used for the function names.
void PrintText(const std::string& module, const Bindings& bindings, UINT codePage,
               const CPINFO& info, const std::vector<PathAnswers>& answers) {
    std::printf("module                 %s\n", module.c_str());
    std::printf("system library         %s: %s\n", bindings.libraryPath.c_str(),
                bindings.libraryState.c_str());
    for (size_t index = 0; index < kPathFunctionCount; ++index) {
        std::printf("%-22s %s%s\n", kPathFunctionNames[index].plain,
                    bindings.binding[index].where.c_str(),
                    bindings.binding[index].byAnswers ? kByAnswers : "");
    }
    std::printf("code page              %u (%s)", codePage,
                info.MaxCharSize > 1 ? "double-byte" : "single-byte");
    const auto ranges = LeadByteRanges(info);
    if (!ranges.empty()) {
        std::printf(", lead bytes");
        for (const auto& range : ranges) {
            std::printf(" %02X-%02X", range.first, range.second);
        }
    }
    std::printf("\n");
    for (const PathAnswers& path : answers) {
        std::printf("\npath                   \"%s\"\n", Shown(path.path).c_str());
        std::printf("PathFindExtensionA     %s\n", OffsetText(path.extension, path.path).c_str());
        std::printf("PathFindFileNameA      %s\n", OffsetText(path.fileName, path.path).c_str());
        std::printf("PathIsUNCA             %s\n", BoolText(path.isUnc).c_str());
        std::printf("PathRemoveExtensionA   \"%s\"\n", Shown(path.withoutExtension).c_str());
        std::printf("PathStripToRootA       %s \"%s\"\n", BoolText(path.stripped).c_str(),
                    Shown(path.root).c_str());
    }
}

void PrintJson(const std::string& module, const Bindings& bindings, UINT codePage,
               const CPINFO& info, const std::vector<PathAnswers>& answers) {
    std::printf("{\"module\": %s,\n \"systemLibrary\": {\"path\": %s, \"state\": %s},\n"
                " \"binding\": {",
                JsonString(module).c_str(), JsonString(bindings.libraryPath).c_str(),
                JsonString(bindings.libraryState).c_str());
    for (size_t index = 0; index < kPathFunctionCount; ++index) {
        // The class is one of three fixed words and goes in as it is; `where` is free text and
        // needs JsonString. The comma is written before each entry but the first, so none trails
        // at the end.
        std::printf("%s\n  \"%s\": {\"to\": \"%s\", \"where\": %s, \"byAnswers\": %s}",
                    index == 0 ? "" : ",", kPathFunctionNames[index].plain,
                    bindings.kind[index].c_str(), JsonString(bindings.binding[index].where).c_str(),
                    bindings.binding[index].byAnswers ? "true" : "false");
    }
    std::printf("},\n \"codePage\": {\"number\": %u, \"isMultibyte\": %s, \"leadByteRanges\": [",
                codePage, info.MaxCharSize > 1 ? "true" : "false");
    const auto ranges = LeadByteRanges(info);
    for (size_t index = 0; index < ranges.size(); ++index) {
        std::printf("%s[%u, %u]", index == 0 ? "" : ", ", ranges[index].first,
                    ranges[index].second);
    }
    std::printf("]},\n \"paths\": [");
    for (size_t index = 0; index < answers.size(); ++index) {
        const PathAnswers& path = answers[index];
        // The BOOLs are written as numbers, which keeps a value other than 0 or 1 exact.
        std::printf("%s\n  {%s, \"PathFindExtensionA\": %s, \"PathFindFileNameA\": %s, "
                    "\"PathIsUNCA\": %d, \"PathRemoveExtensionA\": {%s}, "
                    "\"PathStripToRootA\": {\"result\": %d, %s}}",
                    index == 0 ? "" : ",", PathJson(path.path).c_str(),
                    OffsetJson(path.extension).c_str(), OffsetJson(path.fileName).c_str(),
                    path.isUnc, PathJson(path.withoutExtension).c_str(), path.stripped,
                    PathJson(path.root).c_str());
    }
    std::printf("]}\n");
}

// With `json` the error goes to both outputs: an object on stdout for the program reading it, and
// the plain message on stderr.
void PrintError(const std::string& module, const std::string& error, bool json) {
    if (json) {
        std::printf("{\"module\": %s, \"error\": %s}\n", JsonString(module).c_str(),
                    JsonString(error).c_str());
    }
    std::fprintf(stderr, "pathlyn-probe: %s\n", error.c_str());
}

// The exit statuses of the report and of its child.
enum { kDone = 0, kModuleFailed = 1, kModuleUnusable = 2 };

// How the child tells the probe of an error of its own, on its one output.
constexpr char kErrorRecord[] = "error\t";

// The caller must also return kModuleUnusable, because RunReport accepts the record only along
// with a failing exit status.
void ChildError(const std::string& error) {
    std::printf("%s%s\n", kErrorRecord, error.c_str());
}

}  // namespace

int RunReportChild(const std::string& module, bool json, const std::vector<std::string>& paths) {
    // Noted before the load, which runs the module's entry point. RunReport looks for the word
    // "attach" to tell a failed load from a failed call.
    Trying(0, kReportGroup, "attach", "-");
    HMODULE loaded = LoadLibraryA(module.c_str());
    if (loaded == nullptr) {
        ChildError("cannot load " + module + ": " + LoadFailure(module, GetLastError()));
        return kModuleUnusable;
    }
    TryingInstance(loaded);
    // All five exports are checked before anything is called, so the set built below has no null
    // slot and the first missing name can be reported.
    for (const PathFunctionName& name : kPathFunctionNames) {
        if (GetProcAddress(loaded, name.decorated) == nullptr) {
            ChildError(module + " does not export " + name.decorated);
            return kModuleUnusable;
        }
    }
    const PathFunctions functions =
        FindPathFunctions([loaded](const char* name) { return GetProcAddress(loaded, name); });
    const Bindings bindings = ReadBindings(loaded, functions);
    const UINT codePage = GetACP();
    CPINFO info{};
    // `info` is zeroed beforehand, so if this call fails the code page reads as single-byte
    // without lead bytes.
    GetCPInfo(codePage, &info);
    // All answers are collected before anything is printed, so a crash on a later path leaves no
    // half-written report in the output.
    std::vector<PathAnswers> answers;
    for (const std::string& path : paths) {
        answers.push_back(Evaluate(functions, path));
    }
    if (json) {
        PrintJson(module, bindings, codePage, info, answers);
    } else {
        PrintText(module, bindings, codePage, info, answers);
    }
    return kDone;
}

int RunReport(const ReportOptions& options) {
    // The order must match what RunChildPart reads: the part, the format, the module, then the
    // paths. The module is quoted because its path may hold spaces.
    std::string arguments = std::string("report ") + (options.json ? "json" : "text") + " \"" +
                            options.module + "\"";
    for (const std::string& path : options.paths) {
        // An empty path would vanish from the command line, so it travels as "-", which is no
        // hexadecimal text and cannot be confused with a path; "a.txt" travels as 612E747874.
        arguments += " " + (path.empty() ? std::string("-") : Hex(path));
    }
    const ChildResult child = RunChild(arguments, options.timeLimitMs);
    if (child.end == ChildEnd::kNotStarted) {
        PrintError(options.module, "cannot start a child process: " + ErrorText(child.error),
                   options.json);
        return kModuleUnusable;
    }
    if (child.end == ChildEnd::kAnswered) {
        std::fwrite(child.output.data(), 1, child.output.size(), stdout);
        return kDone;
    }
    // The child's own error, or a crash or hang of the module.
    if (child.end == ChildEnd::kCrashed && child.step.exceptionCode == 0 &&
        (child.exitCode == kModuleUnusable || child.exitCode == kModuleFailed) &&
        child.output.compare(0, sizeof kErrorRecord - 1, kErrorRecord) == 0) {
        // Reaching this takes an ending without an exception, one of the two failing statuses and
        // the record at the start of the output, so a module that merely exits the process with
        // status 2 is not taken for it. The array's size counts its terminator, hence the - 1: six
        // characters are skipped.
        const std::string error = child.output.substr(sizeof kErrorRecord - 1);
        // Only the first line is kept, which also drops the line break ChildError wrote.
        PrintError(options.module, error.substr(0, error.find_first_of("\r\n")), options.json);
        return static_cast<int>(child.exitCode);
    }
    const ChildStep& step = child.step;
    const std::string what = ChildEndText(child, options.timeLimitMs);
    // A child that stopped while loading the module, or with a negative group in its step, means
    // the module is unusable, status 2. A stop at a later step is a failure of the module, status
    // 1.
    if (std::strcmp(step.function, "attach") == 0 || step.group < 0) {
        PrintError(options.module, "the module cannot be attached: its load ended with " + what,
                   options.json);
        return kModuleUnusable;
    }
    // The input noted by Evaluate is the path in hexadecimal, and so it appears in the message: a
    // crash on "a.txt" is reported on the path 612E747874.
    PrintError(options.module,
               std::string("the module failed: ") + step.function +
                   (std::strcmp(step.input, "the binding") == 0
                        ? std::string(", reading its binding,")
                        : std::string(" on the path ") + step.input) +
                   " ended with " + what,
               options.json);
    return kModuleFailed;
}
