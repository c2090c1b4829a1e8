// pathlyn-probe: shows what pathlyn.dll does on this system, or, with --self-test, judges it
// there. The module never runs in the probe's own process: each use of it is a child process
// of the probe (`--step`), which reports only through a pipe of its own. See kUsage.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "pathlyn_version.h"
#include "probe.h"

static const char kUsage[] =
    "usage: pathlyn-probe [--json] [--module FILE] [--time-limit SECONDS] [--hex] [PATH...]\n"
    "       pathlyn-probe --self-test [--json] [--all] [--module FILE] [--time-limit SECONDS]\n"
    "       pathlyn-probe --check [--json] PROGRAM...\n"
    "       pathlyn-probe --verify [--json] [FOLDER]\n"
    "       pathlyn-probe --version | --help | /?\n\n"
    "Reports where pathlyn.dll sends each of its five functions on this system (the system\n"
    "library's function or pathlyn's fallback, read from the module's code and its slot), the\n"
    "system library, the ANSI code page and its lead bytes, and the five answers for each PATH\n"
    "(at most 259 bytes). A path shows in quotes, a backslash and a quote with a backslash before\n"
    "them, each byte that is not printable ASCII as \\xHH, and then, where it holds characters\n"
    "of the code page beyond ASCII, its text in brackets: \"\\x83\\\\.txt\" (the text). +N is\n"
    "where a function's answer points: N bytes from the start of the path, followed by the\n"
    "path from there. A null result shows as null, a BOOL other than 0 or 1 with its number.\n"
    "The module runs in child processes, never in the probe's own; the probe runs its code, so\n"
    "it is no check of a malicious file.\n\n"
    "  --self-test    check that the module binds and answers right on this system, loaded\n"
    "                 normally and relocated, forwarded and with its own fallbacks\n"
    "  --check        read the import tables of each PROGRAM or DLL, without running it, and\n"
    "                 say where it takes each of the five from: exit 0 when every one that it\n"
    "                 imports is pathlyn's, 1 when one comes from the system library (it was\n"
    "                 linked before pathlyn) or elsewhere, 2 when a file cannot be read\n"
    "  --json         write one JSON object instead of text; paths also as \"hex\", their bytes\n"
    "  --all          show every mismatch, not the first 20 of each function in each group\n"
    "  --module FILE  the pathlyn.dll to probe (default: the one beside pathlyn-probe.exe)\n"
    "  --time-limit SECONDS  how long each child process may take (default 10)\n"
    "  --hex          each PATH is given as hexadecimal bytes, e.g. 835C2E747874\n"
    "  --verify       check each file that SHA256SUMS in FOLDER lists (default: the folder\n"
    "                 above the probe's bin\\) by its SHA-256; exit 0 all match, 1 one differs\n"
    "                 or is missing, 2 SHA256SUMS cannot be read or is malformed\n"
    "  --version      show the probe's version\n"
    "  --help         show this text\n\n"
    "Exit status: 0 done and everything held, 1 the self-test found a fault or the module\n"
    "crashed, hung or ended early, 2 the module cannot be used (loaded, attached, or lacks an\n"
    "export), 64 bad usage.\n";

enum { kSelfTest, kJson, kHex, kAll, kHelp, kVersion, kCheck, kFlagCount };
static const char* const kFlags[kFlagCount] = {"--self-test", "--json",    "--hex",  "--all",
                                               "--help",      "--version", "--check"};

static int UsageError(const char* message, const char* detail) {
    Text out = {0};
    TextFormat(&out, "pathlyn-probe: %s", message);
    TextShown(&out, detail, strlen(detail));
    TextPut(&out, " (see --help)\n");
    TextWrite(&out, STD_ERROR_HANDLE);
    return kBadUsage;
}

// A given path as the hexadecimal bytes that the child takes ("-" for an empty one), or null
// with what is wrong with it in `problem`.
static char* PathArgument(const char* argument, BOOL hex, Text* problem) {
    const size_t length = strlen(argument);
    const size_t byteCount = hex ? length / 2 : length;
    char bytes[MAX_PATH];
    const BOOL parsed = byteCount < MAX_PATH && (!hex || ParseHex(argument, length, bytes));
    const char* nul = parsed && hex ? (const char*)memchr(bytes, 0, byteCount) : NULL;
    Text text = {0};
    if (byteCount >= MAX_PATH) {
        TextFormat(problem, "is %lu bytes long, and a path has at most %d", (unsigned long)byteCount,
                   MAX_PATH - 1);
    } else if (!parsed) {
        TextPut(problem, "is not hexadecimal bytes: two digits 0-9, A-F for each byte");
    } else if (nul != NULL) {
        TextFormat(problem, "holds a NUL byte (00) at byte %lu, where a path would end",
                   (unsigned long)(nul - bytes) + 1);
    } else {
        TextHex(&text, hex ? bytes : argument, byteCount);
        TextPut(&text, length == 0 ? "-" : "");
    }
    return text.length != 0 ? text.bytes : NULL;
}

// A character of the command line that the ANSI code page lacks reaches main as another one.
static void WarnOfLostCharacters(void) {
    const WCHAR* line = GetCommandLineW();
    for (size_t at = 0; line != NULL && line[at] != 0; ++at) {
        const int units = line[at] >= 0xD800 && line[at] < 0xDC00 && line[at + 1] != 0 ? 2 : 1;
        char bytes[8];
        BOOL lost = FALSE;
        if (line[at] >= 0x80 &&
            (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, line + at, units, bytes,
                                 sizeof bytes, NULL, &lost) == 0 ||
             lost)) {
            Text out = {0};
            TextFormat(&out,
                       "pathlyn-probe: warning: the command line holds the character U+%04X, "
                       "which the ANSI code page %u lacks: the probe was given another in its "
                       "place\n",
                       units == 2 ? 0x10000 + ((line[at] - 0xD800U) << 10) + (line[at + 1] - 0xDC00U)
                                  : line[at],
                       GetACP());
            TextWrite(&out, STD_ERROR_HANDLE);
            return;
        }
        at += (size_t)units - 1;
    }
}

// The probe's own side, given room for `argc` paths and their positions among the arguments.
static int RunProbe(int argc, char** argv, char** paths, int* positions) {
    BOOL flags[kFlagCount] = {FALSE};
    BOOL endOfOptions = FALSE;
    unsigned long seconds = 10;
    const char* module = NULL;
    int pathCount = 0;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        int flag = 0;
        while (flag < kFlagCount && strcmp(argument, kFlags[flag]) != 0) {
            ++flag;
        }
        char* end = NULL;
        if (!endOfOptions && strcmp(argument, "/?") == 0) {
            flags[kHelp] = TRUE;
        } else if (endOfOptions || argument[0] != '-' || argument[1] == '\0') {
            positions[pathCount] = index;
            paths[pathCount++] = argv[index];
        } else if (strcmp(argument, "--") == 0) {
            endOfOptions = TRUE;
        } else if (flag < kFlagCount || strcmp(argument, "-h") == 0) {
            flags[flag < kFlagCount ? flag : kHelp] = TRUE;
        } else if (strcmp(argument, "--module") != 0 && strcmp(argument, "--time-limit") != 0) {
            return UsageError("unknown option ", argument);
        } else if (index + 1 == argc) {
            return UsageError(argument, " needs a value");
        } else if (argument[2] == 'm') {
            module = argv[++index];
        } else {
            const char* value = argv[++index];
            seconds = value[0] >= '0' && value[0] <= '9' ? strtoul(value, &end, 10) : 0;
            if (seconds == 0 || *end != '\0' || seconds > 3600) {
                return UsageError("not a number of seconds from 1 to 3600: ", value);
            }
        }
    }
    if (flags[kSelfTest] && (flags[kHex] || pathCount != 0)) {
        return UsageError("--self-test takes no paths", "");
    }
    if (flags[kCheck] && !flags[kHelp] && !flags[kVersion]) {
        return flags[kSelfTest] || flags[kHex] || module != NULL || pathCount == 0
                   ? UsageError("--check takes programs, and no --self-test, --hex or --module", "")
                   : RunCheck(paths, pathCount, flags[kJson]);
    }
    // Each path goes to the child as hexadecimal bytes, on a command line of at most 32 KiB.
    for (size_t index = 0, commandLine = 0; index < (size_t)pathCount; ++index) {
        const char* given = paths[index];
        Text problem = {0};
        paths[index] = PathArgument(given, flags[kHex], &problem);
        if (paths[index] == NULL) {
            Text named = {0};
            TextFormat(&named, "argument %d (a %spath) %s: ", positions[index],
                       flags[kHex] ? "hexadecimal " : "", problem.bytes);
            return UsageError(named.bytes, given);
        }
        commandLine += strlen(paths[index]) + 1;
        if (commandLine > 30000) {
            return UsageError("too many paths for one run", "");
        }
    }
    WarnOfLostCharacters();
    Text out = {0};
    if (flags[kHelp] || flags[kVersion]) {
        TextPut(&out, flags[kHelp] ? kUsage : "pathlyn-probe " PATHLYN_VERSION_TEXT "\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
        return 0;
    }
    // The module as a full path, by default the one beside the probe: the loader then loads that
    // file and searches for nothing.
    char full[MAX_PATH];
    char beside[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(NULL, beside, MAX_PATH);
    char* slash = length != 0 && length < MAX_PATH ? strrchr(beside, '\\') : NULL;
    if (module == NULL && slash != NULL && (size_t)(slash - beside) + 13 <= MAX_PATH) {
        strcpy(slash, "\\pathlyn.dll");
        module = beside;
    }
    const DWORD fullLength =
        module != NULL ? GetFullPathNameA(module, MAX_PATH, full, NULL) : 0;
    if (fullLength == 0 || fullLength >= MAX_PATH) {
        module = module != NULL ? module : "pathlyn.dll";
        TextPut(&out, "pathlyn-probe: cannot use ");
        TextShown(&out, module, strlen(module));
        TextPut(&out, ": the path is too long or invalid\n");
        TextWrite(&out, STD_ERROR_HANDLE);
        return kUnusable;
    }
    const DWORD timeLimitMs = (DWORD)seconds * 1000;
    return flags[kSelfTest] ? RunSelfTest(full, flags[kJson], flags[kAll], timeLimitMs)
                            : RunReport(full, flags[kJson], paths, pathCount, timeLimitMs);
}

int main(int argc, char** argv) {
    // No dialog for a module that cannot be loaded or for a crash, here and in every child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The child's side: `--step BLOCK PIPE loaded|relocated|report FIRST MODULE [PATH...]`.
    if (argc > 6 && strcmp(argv[1], "--step") == 0 && BecomeChild(argv[2], argv[3])) {
        return RunModuleChild(argv[4], argv[5], argv[6], argv + 7, argc - 7);
    }
    // --verify reads files, not the module: options of its own.
    for (int index = 1; index < argc && strcmp(argv[index], "--") != 0; ++index) {
        if (strcmp(argv[index], "--verify") == 0) {
            return RunVerifyCommand(argc, argv);
        }
    }
    char** paths = (char**)calloc((size_t)argc, sizeof(char*));
    int* positions = (int*)calloc((size_t)argc, sizeof(int));
    const int status = paths != NULL && positions != NULL ? RunProbe(argc, argv, paths, positions)
                                                          : (int)ERROR_OUTOFMEMORY;
    free((void*)paths);
    free(positions);
    return status;
}
