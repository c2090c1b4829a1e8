// pathlyn-probe: shows what pathlyn.dll does on this system. It reports, for each of the five
// functions, whether the module binds the system library's function or answers with its own
// fallback; the process's ANSI code page and its lead bytes; and the five answers for each path
// given on the command line; or, with --self-test, judges the module on this system. See kUsage.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "path_functions.h"
#include "scripted_platform.h"
#include "self_test.h"

namespace {

constexpr char kUsage[] =
    "usage: pathlyn-probe [--json] [--module FILE] [--hex] [PATH...]\n"
    "       pathlyn-probe --self-test [--json] [--module FILE]\n"
    "\n"
    "Reports what pathlyn.dll binds on this system (the system library's function or pathlyn's\n"
    "fallback, for each of the five functions), the ANSI code page with its lead-byte ranges,\n"
    "and the answers of the five functions for each PATH. Bytes that are not printable ASCII\n"
    "are shown as \\xHH. A null result is shown as null, and a BOOL other than 0 or 1 with its\n"
    "number.\n"
    "\n"
    "  --self-test    check that the module answers right on this system, with the system\n"
    "                 library and with its own fallbacks in every code page they serve, and\n"
    "                 report every mismatch; exit status 0 all held, 1 something did not,\n"
    "                 2 the module cannot be used\n"
    "  --json         write one JSON object instead of text; paths and edited paths also\n"
    "                 as \"hex\", their exact bytes\n"
    "  --module FILE  the pathlyn.dll to probe (default: the one beside pathlyn-probe.exe)\n"
    "  --hex          each PATH is given as hexadecimal bytes, e.g. 835C2E747874\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments (or a failed self-test), 2 the module cannot be\n"
    "loaded or lacks an export.\n";

enum ExitStatus { kDone = 0, kBadArguments = 1, kModuleUnusable = 2 };

struct Options {
    bool selfTest = false;
    bool json = false;
    bool hex = false;
    std::string module;
    std::vector<std::string> paths;
};

// A pointer result: null, or an offset into the path.
struct Offset {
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

void PrintError(const std::string& message) {
    std::fprintf(stderr, "pathlyn-probe: %s\n", message.c_str());
}

// Printable ASCII as it is, every other byte as \xHH, so
// that double-byte characters show their lead and trail bytes.
std::string Shown(const std::string& bytes) {
    std::string shown;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7F) {
            shown += byte;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", value);
            shown += escape;
        }
    }
    return shown;
}

// Every byte as two hexadecimal digits, for machines that want the exact bytes.
std::string Hex(const std::string& bytes) {
    std::string hex;
    for (const char byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        hex += digits;
    }
    return hex;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char character : text) {
        if (character == '"' || character == '\\') {
            json += '\\';
        }
        json += character;
    }
    return json + "\"";
}

bool ParseHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t index = 0; index < hex.size(); index += 2) {
        unsigned value = 0;
        for (size_t digit = index; digit < index + 2; ++digit) {
            const char character = hex[digit];
            unsigned nibble = 0;
            if (character >= '0' && character <= '9') {
                nibble = static_cast<unsigned>(character - '0');
            } else if (character >= 'A' && character <= 'F') {
                nibble = static_cast<unsigned>(character - 'A' + 10);
            } else if (character >= 'a' && character <= 'f') {
                nibble = static_cast<unsigned>(character - 'a' + 10);
            } else {
                return false;
            }
            value = value * 16 + nibble;
        }
        if (value == 0) {
            return false;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

// Fills `options` from the command line; on a bad argument prints why and returns false.
bool ParseArguments(int argc, char** argv, Options& options, bool& wantsHelp) {
    bool endOfOptions = false;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (!endOfOptions && argument == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (argument == "--help" || argument == "-h")) {
            wantsHelp = true;
        } else if (!endOfOptions && argument == "--self-test") {
            options.selfTest = true;
        } else if (!endOfOptions && argument == "--json") {
            options.json = true;
        } else if (!endOfOptions && argument == "--hex") {
            options.hex = true;
        } else if (!endOfOptions && argument == "--module") {
            if (index + 1 == argc) {
                PrintError("--module needs a file name (see --help)");
                return false;
            }
            options.module = argv[++index];
        } else if (!endOfOptions && argument.size() > 1 && argument[0] == '-') {
            PrintError("unknown option " + argument + " (see --help)");
            return false;
        } else {
            options.paths.push_back(argument);
        }
    }
    if (options.selfTest && (options.hex || !options.paths.empty())) {
        PrintError("--self-test takes no paths (see --help)");
        return false;
    }
    if (options.hex) {
        for (std::string& path : options.paths) {
            std::string bytes;
            if (!ParseHex(path, bytes)) {
                PrintError("not a path in hexadecimal bytes: " + path + " (see --help)");
                return false;
            }
            path = bytes;
        }
    }
    for (const std::string& path : options.paths) {
        if (path.size() >= MAX_PATH) {
            PrintError("a path is longer than MAX_PATH - 1 bytes");
            return false;
        }
    }
    return true;
}

std::string DefaultModulePath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "pathlyn.dll";
    }
    std::string directory(path, length);
    return directory.substr(0, directory.find_last_of('\\') + 1) + "pathlyn.dll";
}

// For each function, whether the system library has it. The module decides the same way at its
// attach: the library from the system directory by its full path, the functions by their plain
// names.
void FindSystemFunctions(bool (&present)[5]) {
    const std::string path = SystemDirectoryLibraryPath();
    HMODULE library = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    for (size_t index = 0; index < 5; ++index) {
        present[index] =
            library != nullptr && GetProcAddress(library, kPathFunctionNames[index].plain);
    }
    if (library != nullptr) {
        FreeLibrary(library);
    }
}

std::vector<std::pair<unsigned, unsigned>> LeadByteRanges(CPINFO& info) {
    std::vector<std::pair<unsigned, unsigned>> ranges;
    for (size_t index = 0; index + 1 < MAX_LEADBYTES && info.LeadByte[index] != 0; index += 2) {
        ranges.emplace_back(info.LeadByte[index], info.LeadByte[index + 1]);
    }
    return ranges;
}

Offset OffsetOf(const char* result, const std::string& path) {
    Offset offset;
    offset.isNull = result == nullptr;
    offset.offset = offset.isNull ? 0 : static_cast<size_t>(result - path.c_str());
    return offset;
}

PathAnswers Evaluate(const PathFunctions& functions, const std::string& path) {
    PathAnswers answers;
    answers.path = path;
    answers.extension = OffsetOf(functions.pfnPathFindExtensionA(path.c_str()), path);
    answers.fileName = OffsetOf(functions.pfnPathFindFileNameA(path.c_str()), path);
    answers.isUnc = functions.pfnPathIsUNCA(path.c_str());

    char buffer[MAX_PATH];
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    functions.pfnPathRemoveExtensionA(buffer);
    answers.withoutExtension = buffer;

    std::memcpy(buffer, path.c_str(), path.size() + 1);
    answers.stripped = functions.pfnPathStripToRootA(buffer);
    answers.root = buffer;
    return answers;
}

// TRUE for 1, FALSE for 0, and any other value with its number.
std::string BoolText(BOOL value) {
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
    const std::string rest = offset.offset <= path.size() ? path.substr(offset.offset) : "";
    return "+" + std::to_string(offset.offset) + " \"" + Shown(rest) + "\"";
}

std::string OffsetJson(const Offset& offset) {
    return offset.isNull ? "null" : std::to_string(offset.offset);
}

void PrintText(const std::string& module, const bool (&present)[5], UINT codePage,
               const CPINFO& info, const std::vector<std::pair<unsigned, unsigned>>& ranges,
               const std::vector<PathAnswers>& answers) {
    std::printf("module     %s\n", module.c_str());
    for (size_t index = 0; index < 5; ++index) {
        std::printf("%-22s %s\n", kPathFunctionNames[index].plain,
                    present[index] ? "system library" : "pathlyn fallback");
    }
    std::printf("code page  %u (%s)", codePage,
                info.MaxCharSize > 1 ? "double-byte" : "single-byte");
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

void PrintJson(const std::string& module, const bool (&present)[5], UINT codePage,
               const CPINFO& info, const std::vector<std::pair<unsigned, unsigned>>& ranges,
               const std::vector<PathAnswers>& answers) {
    std::printf("{\"module\": %s,\n \"binding\": {", JsonString(module).c_str());
    for (size_t index = 0; index < 5; ++index) {
        std::printf("%s\"%s\": \"%s\"", index == 0 ? "" : ", ", kPathFunctionNames[index].plain,
                    present[index] ? "system" : "fallback");
    }
    std::printf("},\n \"codePage\": {\"number\": %u, \"isMultibyte\": %s, \"leadByteRanges\": [",
                codePage, info.MaxCharSize > 1 ? "true" : "false");
    for (size_t index = 0; index < ranges.size(); ++index) {
        std::printf("%s[%u, %u]", index == 0 ? "" : ", ", ranges[index].first,
                    ranges[index].second);
    }
    std::printf("]},\n \"paths\": [");
    for (size_t index = 0; index < answers.size(); ++index) {
        const PathAnswers& path = answers[index];
        std::printf(
            "%s\n  {\"path\": %s, \"hex\": \"%s\", \"PathFindExtensionA\": %s, "
            "\"PathFindFileNameA\": %s, \"PathIsUNCA\": %d, "
            "\"PathRemoveExtensionA\": {\"path\": %s, \"hex\": \"%s\"}, "
            "\"PathStripToRootA\": {\"result\": %d, \"path\": %s, \"hex\": \"%s\"}}",
            index == 0 ? "" : ",", JsonString(Shown(path.path)).c_str(), Hex(path.path).c_str(),
            OffsetJson(path.extension).c_str(), OffsetJson(path.fileName).c_str(), path.isUnc,
            JsonString(Shown(path.withoutExtension)).c_str(), Hex(path.withoutExtension).c_str(),
            path.stripped, JsonString(Shown(path.root)).c_str(), Hex(path.root).c_str());
    }
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool wantsHelp = false;
    if (!ParseArguments(argc, argv, options, wantsHelp)) {
        return kBadArguments;
    }
    if (wantsHelp) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (options.module.empty()) {
        options.module = DefaultModulePath();
    }

    // No error box for a module that cannot be loaded: the probe reports it in one line.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (options.selfTest) {
        return RunSelfTest(options.module, options.json);
    }
    HMODULE module = LoadLibraryA(options.module.c_str());
    if (module == nullptr) {
        PrintError("cannot load " + options.module + " (error " + std::to_string(GetLastError()) +
                   ")");
        return kModuleUnusable;
    }
    for (const PathFunctionName& name : kPathFunctionNames) {
        if (GetProcAddress(module, name.decorated) == nullptr) {
            PrintError(options.module + " does not export " + name.decorated);
            return kModuleUnusable;
        }
    }
    const PathFunctions functions =
        FindPathFunctions([module](const char* name) { return GetProcAddress(module, name); });

    bool present[5];
    FindSystemFunctions(present);
    const UINT codePage = GetACP();
    CPINFO info{};
    GetCPInfo(codePage, &info);
    const auto ranges = LeadByteRanges(info);

    std::vector<PathAnswers> answers;
    for (const std::string& path : options.paths) {
        answers.push_back(Evaluate(functions, path));
    }
    if (options.json) {
        PrintJson(options.module, present, codePage, info, ranges, answers);
    } else {
        PrintText(options.module, present, codePage, info, ranges, answers);
    }
    return kDone;
}
