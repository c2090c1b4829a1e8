// pathlyn-probe: shows what pathlyn.dll does on this system. It reports, for each of the five
// functions, whether the module binds the system library's function or answers with its own
// fallback; the process's ANSI code page and its lead bytes; and the five answers for each path
// given on the command line. See kUsage.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: pathlyn-probe [--json] [--module FILE] [--hex] [PATH...]\n"
    "\n"
    "Reports what pathlyn.dll binds on this system (the system library's function or pathlyn's\n"
    "fallback, for each of the five functions), the ANSI code page with its lead-byte ranges,\n"
    "and the answers of the five functions for each PATH. Bytes that are not printable ASCII\n"
    "are shown as \\xHH.\n"
    "\n"
    "  --json         write one JSON object instead of text; paths and edited paths also\n"
    "                 as \"hex\", their exact bytes\n"
    "  --module FILE  the pathlyn.dll to probe (default: the one beside pathlyn-probe.exe)\n"
    "  --hex          each PATH is given as hexadecimal bytes, e.g. 835C2E747874\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments, 2 the module cannot be loaded or lacks an export.\n";

enum ExitStatus { kDone = 0, kBadArguments = 1, kModuleUnusable = 2 };

using FindFunction = LPSTR(WINAPI*)(LPCSTR);
using TestFunction = BOOL(WINAPI*)(LPCSTR);
using EditFunction = void(WINAPI*)(LPSTR);
using EditTestFunction = BOOL(WINAPI*)(LPSTR);

struct ModuleFunctions {
    FindFunction pfnPathFindExtensionA = nullptr;
    FindFunction pfnPathFindFileNameA = nullptr;
    TestFunction pfnPathIsUNCA = nullptr;
    EditFunction pfnPathRemoveExtensionA = nullptr;
    EditTestFunction pfnPathStripToRootA = nullptr;
};

struct FunctionName {
    const char* plain;
    const char* decorated;
};

const FunctionName kFunctions[] = {
    {"PathFindExtensionA", "_PathFindExtensionA@4"},
    {"PathFindFileNameA", "_PathFindFileNameA@4"},
    {"PathIsUNCA", "_PathIsUNCA@4"},
    {"PathRemoveExtensionA", "_PathRemoveExtensionA@4"},
    {"PathStripToRootA", "_PathStripToRootA@4"},
};

struct Options {
    bool json = false;
    bool hex = false;
    std::string module;
    std::vector<std::string> paths;
};

// The answers for one path: pointer results as offsets into it, edits as the edited bytes.
struct PathAnswers {
    std::string path;
    size_t extensionOffset = 0;
    size_t fileNameOffset = 0;
    bool isUnc = false;
    std::string withoutExtension;
    bool stripped = false;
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

template <typename Function>
Function As(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// For each function, whether the system library has it. The module decides the same way at its
// attach: the library from the system directory by its full path, the functions by their plain
// names.
void FindSystemFunctions(bool (&present)[5]) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    HMODULE library = nullptr;
    std::string fullPath;
    if (length != 0 && length < MAX_PATH) {
        fullPath.assign(path, length);
        if (fullPath.back() != '\\') {
            fullPath += '\\';
        }
        fullPath += "shlwapi.dll";
        if (fullPath.size() < MAX_PATH) {
            library = LoadLibraryA(fullPath.c_str());
        }
    }
    for (size_t index = 0; index < 5; ++index) {
        present[index] = library != nullptr && GetProcAddress(library, kFunctions[index].plain);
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

PathAnswers Evaluate(const ModuleFunctions& functions, const std::string& path) {
    PathAnswers answers;
    answers.path = path;
    answers.extensionOffset =
        static_cast<size_t>(functions.pfnPathFindExtensionA(path.c_str()) - path.c_str());
    answers.fileNameOffset =
        static_cast<size_t>(functions.pfnPathFindFileNameA(path.c_str()) - path.c_str());
    answers.isUnc = functions.pfnPathIsUNCA(path.c_str()) != FALSE;

    char buffer[MAX_PATH];
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    functions.pfnPathRemoveExtensionA(buffer);
    answers.withoutExtension = buffer;

    std::memcpy(buffer, path.c_str(), path.size() + 1);
    answers.stripped = functions.pfnPathStripToRootA(buffer) != FALSE;
    answers.root = buffer;
    return answers;
}

void PrintText(const std::string& module, const bool (&present)[5], UINT codePage,
               const CPINFO& info, const std::vector<std::pair<unsigned, unsigned>>& ranges,
               const std::vector<PathAnswers>& answers) {
    std::printf("module     %s\n", module.c_str());
    for (size_t index = 0; index < 5; ++index) {
        std::printf("%-22s %s\n", kFunctions[index].plain,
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
        std::printf("PathFindExtensionA     +%zu \"%s\"\n", path.extensionOffset,
                    Shown(path.path.substr(path.extensionOffset)).c_str());
        std::printf("PathFindFileNameA      +%zu \"%s\"\n", path.fileNameOffset,
                    Shown(path.path.substr(path.fileNameOffset)).c_str());
        std::printf("PathIsUNCA             %s\n", path.isUnc ? "TRUE" : "FALSE");
        std::printf("PathRemoveExtensionA   \"%s\"\n", Shown(path.withoutExtension).c_str());
        std::printf("PathStripToRootA       %s \"%s\"\n", path.stripped ? "TRUE" : "FALSE",
                    Shown(path.root).c_str());
    }
}

void PrintJson(const std::string& module, const bool (&present)[5], UINT codePage,
               const CPINFO& info, const std::vector<std::pair<unsigned, unsigned>>& ranges,
               const std::vector<PathAnswers>& answers) {
    std::printf("{\"module\": %s,\n \"binding\": {", JsonString(module).c_str());
    for (size_t index = 0; index < 5; ++index) {
        std::printf("%s\"%s\": \"%s\"", index == 0 ? "" : ", ", kFunctions[index].plain,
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
            "%s\n  {\"path\": %s, \"hex\": \"%s\", \"PathFindExtensionA\": %zu, "
            "\"PathFindFileNameA\": %zu, \"PathIsUNCA\": %s, "
            "\"PathRemoveExtensionA\": {\"path\": %s, \"hex\": \"%s\"}, "
            "\"PathStripToRootA\": {\"result\": %s, \"path\": %s, \"hex\": \"%s\"}}",
            index == 0 ? "" : ",", JsonString(Shown(path.path)).c_str(), Hex(path.path).c_str(),
            path.extensionOffset, path.fileNameOffset, path.isUnc ? "true" : "false",
            JsonString(Shown(path.withoutExtension)).c_str(), Hex(path.withoutExtension).c_str(),
            path.stripped ? "true" : "false", JsonString(Shown(path.root)).c_str(),
            Hex(path.root).c_str());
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
    HMODULE module = LoadLibraryA(options.module.c_str());
    if (module == nullptr) {
        PrintError("cannot load " + options.module + " (error " + std::to_string(GetLastError()) +
                   ")");
        return kModuleUnusable;
    }
    FARPROC addresses[5];
    for (size_t index = 0; index < 5; ++index) {
        addresses[index] = GetProcAddress(module, kFunctions[index].decorated);
        if (addresses[index] == nullptr) {
            PrintError(options.module + " does not export " + kFunctions[index].decorated);
            return kModuleUnusable;
        }
    }
    ModuleFunctions functions;
    functions.pfnPathFindExtensionA = As<FindFunction>(addresses[0]);
    functions.pfnPathFindFileNameA = As<FindFunction>(addresses[1]);
    functions.pfnPathIsUNCA = As<TestFunction>(addresses[2]);
    functions.pfnPathRemoveExtensionA = As<EditFunction>(addresses[3]);
    functions.pfnPathStripToRootA = As<EditTestFunction>(addresses[4]);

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
