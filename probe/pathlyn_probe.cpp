// pathlyn-probe: shows what pathlyn.dll does on this system. It reports, for each of the five
// functions, where the module sends its calls (the system library's function or pathlyn's own
// fallback, as read from the module's code and its binding); the process's ANSI code page and
// its lead bytes; and the five answers for each path given on the command line; or, with
// --self-test, judges the module on this system. The module never runs in the probe's own
// process: each use of it is a child process of the probe. See kUsage.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "pathlyn_version.h"
#include "report.h"
#include "self_test.h"

namespace {

constexpr char kUsage[] =
    "usage: pathlyn-probe [--json] [--module FILE] [--time-limit SECONDS] [--hex] [PATH...]\n"
    "       pathlyn-probe --self-test [--json] [--all] [--module FILE] [--time-limit SECONDS]\n"
    "       pathlyn-probe --version | --help\n"
    "\n"
    "Reports where pathlyn.dll sends each of its five functions on this system (the system\n"
    "library's function or pathlyn's fallback, read from the module's code and the slot it\n"
    "calls through), whether the system library was found and where, the ANSI code page with\n"
    "its lead-byte ranges, and the answers of the five functions for each PATH. A backslash is\n"
    "shown as \\\\ and each byte that is not printable ASCII as \\xHH. A null result is shown as\n"
    "null, and a BOOL other than 0 or 1 with its number. The module is loaded in a child\n"
    "process, never in the probe's own.\n"
    "\n"
    "  --self-test    check that the module binds and answers right on this system, with the\n"
    "                 system library and with its own fallbacks in every code page they serve\n"
    "  --json         write one JSON object instead of text; paths and edited paths also\n"
    "                 as \"hex\", their exact bytes\n"
    "  --all          show every mismatch, not the first 20 of each function\n"
    "  --module FILE  the pathlyn.dll to probe (default: the one beside pathlyn-probe.exe)\n"
    "  --time-limit SECONDS\n"
    "                 how long each child process may take (default 10)\n"
    "  --hex          each PATH is given as hexadecimal bytes, e.g. 835C2E747874\n"
    "  --version      show the probe's version\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 done and everything held, 1 the self-test found a fault or the module\n"
    "crashed or hung, 2 the module cannot be used (loaded, attached, or lacks an export),\n"
    "64 bad usage.\n";

enum ExitStatus { kDone = 0, kModuleUnusable = 2, kBadUsage = 64 };

constexpr DWORD kDefaultTimeLimitSeconds = 10;

struct Options {
    bool selfTest = false;
    bool json = false;
    bool hex = false;
    bool all = false;
    bool help = false;
    bool version = false;
    DWORD timeLimitSeconds = kDefaultTimeLimitSeconds;
    std::string module;
    std::vector<std::string> paths;
};

void PrintUsageError(const std::string& message) {
    std::fprintf(stderr, "pathlyn-probe: %s (see --help)\n", message.c_str());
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

bool ParseSeconds(const char* text, DWORD& seconds) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 3600 || text[0] == '-') {
        return false;
    }
    seconds = static_cast<DWORD>(value);
    return true;
}

// Fills `options` from the command line; on bad usage prints why and returns false.
bool ParseArguments(int argc, char** argv, Options& options) {
    bool endOfOptions = false;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool option = !endOfOptions && argument.size() > 1 && argument[0] == '-';
        if (!option) {
            options.paths.push_back(argument);
        } else if (argument == "--") {
            endOfOptions = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--self-test") {
            options.selfTest = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--hex") {
            options.hex = true;
        } else if (argument == "--all") {
            options.all = true;
        } else if (argument == "--module" || argument == "--time-limit") {
            if (index + 1 == argc) {
                PrintUsageError(argument + " needs a value");
                return false;
            }
            const char* value = argv[++index];
            if (argument == "--module") {
                options.module = value;
            } else if (!ParseSeconds(value, options.timeLimitSeconds)) {
                PrintUsageError(std::string("not a number of seconds from 1 to 3600: ") + value);
                return false;
            }
        } else {
            PrintUsageError("unknown option " + argument);
            return false;
        }
    }
    if (options.selfTest && (options.hex || !options.paths.empty())) {
        PrintUsageError("--self-test takes no paths");
        return false;
    }
    if (options.hex) {
        for (std::string& path : options.paths) {
            std::string bytes;
            if (!ParseHex(path, bytes)) {
                PrintUsageError("not a path in hexadecimal bytes: " + path);
                return false;
            }
            path = bytes;
        }
    }
    for (const std::string& path : options.paths) {
        if (path.size() >= MAX_PATH) {
            PrintUsageError("a path is longer than MAX_PATH - 1 bytes");
            return false;
        }
    }
    // Each path goes to the child as hexadecimal bytes, on a command line of at most 32 KiB.
    size_t commandLine = 0;
    for (const std::string& path : options.paths) {
        commandLine += 2 * path.size() + 2;
    }
    if (commandLine > 30000) {
        PrintUsageError("too many paths for one run");
        return false;
    }
    return true;
}

std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "";
    }
    const std::string program(path, length);
    return program.substr(0, program.find_last_of('\\') + 1);
}

// The file that `name` names, as a full path: the loader then loads that file and searches
// for nothing.
bool FullPath(const std::string& name, std::string& full) {
    char buffer[MAX_PATH];
    char* filePart = nullptr;
    const DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, buffer, &filePart);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    full.assign(buffer, length);
    return true;
}

// The child's side: `--step <block> self-test <group> <index> first|all <module>` or
// `--step <block> report text|json <module> [hex path or - ...]`.
int RunChildPart(int argc, char** argv) {
    if (argc < 3 || !BecomeChild(argv[2])) {
        return kBadUsage;
    }
    // The parent reads the bytes exactly as they were written.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string part = argc > 3 ? argv[3] : "";
    if (part == "self-test" && argc == 8) {
        const std::string all = argv[6];
        return RunSelfTestPart(argv[7], argv[4], std::atoi(argv[5]), all == "all") ? kDone
                                                                                    : kBadUsage;
    }
    if (part == "report" && argc >= 6) {
        std::vector<std::string> paths;
        for (int index = 6; index < argc; ++index) {
            std::string bytes;
            if (std::string(argv[index]) != "-" && !ParseHex(argv[index], bytes)) {
                return kBadUsage;
            }
            paths.push_back(bytes);
        }
        const int status = RunReportChild(argv[5], std::string(argv[4]) == "json", paths);
        std::fflush(stdout);
        return status;
    }
    return kBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // No dialog for a module that cannot be loaded or for a crash, here and in every child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc > 1 && std::string(argv[1]) == "--step") {
        return RunChildPart(argc, argv);
    }
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        return kBadUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    if (options.version) {
        std::printf("pathlyn-probe %s\n", PATHLYN_VERSION_TEXT);
        return kDone;
    }
    const std::string named =
        options.module.empty() ? ProgramDirectory() + "pathlyn.dll" : options.module;
    std::string module;
    if (!FullPath(named, module)) {
        std::fprintf(stderr, "pathlyn-probe: cannot use %s: the path is too long or invalid\n",
                     named.c_str());
        return kModuleUnusable;
    }
    const DWORD timeLimitMs = options.timeLimitSeconds * 1000;
    if (options.selfTest) {
        return RunSelfTest({module, options.json, options.all, timeLimitMs});
    }
    return RunReport({module, options.json, options.paths, timeLimitMs});
}
