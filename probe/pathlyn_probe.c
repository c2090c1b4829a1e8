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
    "       pathlyn-probe --version | --help\n\n"
    "Reports where pathlyn.dll sends each of its five functions on this system (the system\n"
    "library's function or pathlyn's fallback, read from the module's code and its slot), the\n"
    "system library, the ANSI code page and its lead bytes, and the five answers for each PATH,\n"
    "a backslash shown as \\\\, each byte that is not printable ASCII as \\xHH, a null result\n"
    "as null and a BOOL other than 0 or 1 with its number. The module runs in child processes,\n"
    "never in the probe's own; the probe runs its code, so it is no check of a malicious file.\n\n"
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

// A given path as the hexadecimal bytes that the child takes ("-" for an empty one), or null.
static char* PathArgument(const char* argument, BOOL hex) {
    const size_t length = strlen(argument);
    char bytes[MAX_PATH];
    Text text = {0};
    if (hex && length / 2 < MAX_PATH && ParseHex(argument, length, bytes) &&
        memchr(bytes, 0, length / 2) == NULL) {
        TextHex(&text, bytes, length / 2);
    } else if (!hex && length < MAX_PATH) {
        TextHex(&text, argument, length);
    }
    TextPut(&text, length == 0 ? "-" : "");
    return text.length != 0 ? text.bytes : NULL;
}

int main(int argc, char** argv) {
    // No dialog for a module that cannot be loaded or for a crash, here and in every child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The child's side: `--step BLOCK PIPE loaded|relocated|report FIRST MODULE [PATH...]`.
    if (argc > 6 && strcmp(argv[1], "--step") == 0 && BecomeChild(argv[2], argv[3])) {
        return RunModuleChild(argv[4], argv[5], argv[6], argv + 7, argc - 7);
    }
    BOOL flags[kFlagCount] = {FALSE};
    BOOL endOfOptions = FALSE;
    unsigned long seconds = 10;
    const char* module = NULL;
    char** paths = (char**)calloc((size_t)argc, sizeof(char*));
    int pathCount = 0;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        int flag = 0;
        while (flag < kFlagCount && strcmp(argument, kFlags[flag]) != 0) {
            ++flag;
        }
        char* end = NULL;
        if (endOfOptions || argument[0] != '-' || argument[1] == '\0') {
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
        } else if (argv[++index][0] < '0' || argv[index][0] > '9' ||
                   (seconds = strtoul(argv[index], &end, 10)) == 0 || *end != '\0' ||
                   seconds > 3600) {
            return UsageError("not a number of seconds from 1 to 3600: ", argv[index]);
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
        paths[index] = PathArgument(given, flags[kHex]);
        if (paths[index] == NULL) {
            return flags[kHex] ? UsageError("not a path in hexadecimal bytes: ", given)
                               : UsageError("a path is longer than MAX_PATH - 1 bytes", "");
        }
        if ((commandLine += strlen(paths[index]) + 1) > 30000) {
            return UsageError("too many paths for one run", "");
        }
    }
    Text out = {0};
    if (flags[kHelp] || flags[kVersion]) {
        TextPut(&out, flags[kHelp] ? kUsage : "pathlyn-probe " PATHLYN_VERSION_TEXT "\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
        return 0;
    }
    // The module as a full path, by default the one beside the probe: the loader then loads that
    // file and searches for nothing.
    char full[MAX_PATH];
    char beside[MAX_PATH];
    char* filePart = NULL;
    const DWORD length = GetModuleFileNameA(NULL, beside, MAX_PATH);
    char* slash = length != 0 && length < MAX_PATH ? strrchr(beside, '\\') : NULL;
    if (module == NULL && slash != NULL && (size_t)(slash - beside) + 13 <= MAX_PATH) {
        strcpy(slash, "\\pathlyn.dll");
        module = beside;
    }
    const DWORD fullLength =
        module != NULL ? GetFullPathNameA(module, MAX_PATH, full, &filePart) : 0;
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
