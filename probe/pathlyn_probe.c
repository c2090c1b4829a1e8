// pathlyn-probe: shows what pathlyn.dll does on this system, or, with --self-test, judges it
// there. The module never runs in the probe's own process: each use of it is a child process
// of the probe (`--step`), which reports only through a pipe of its own. See kUsage.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "child.h"
#include "pathlyn_version.h"
#include "report.h"
#include "self_test.h"
#include "text.h"

static const char kUsage[] =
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
    "process, never in the probe's own; the probe runs the module's code, so it is no check\n"
    "of a file that may be malicious.\n"
    "\n"
    "  --self-test    check that the module binds and answers right on this system, loaded\n"
    "                 normally and relocated, forwarded and with its own fallbacks\n"
    "  --json         write one JSON object instead of text; paths and edited paths also\n"
    "                 as \"hex\", their exact bytes\n"
    "  --all          show every mismatch, not the first 20 of each function in each group\n"
    "  --module FILE  the pathlyn.dll to probe (default: the one beside pathlyn-probe.exe)\n"
    "  --time-limit SECONDS\n"
    "                 how long each child process may take (default 10)\n"
    "  --hex          each PATH is given as hexadecimal bytes, e.g. 835C2E747874\n"
    "  --version      show the probe's version\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 done and everything held, 1 the self-test found a fault or the module\n"
    "crashed, hung or ended early, 2 the module cannot be used (loaded, attached, or lacks an\n"
    "export), 64 bad usage.\n";

typedef struct Options {
    BOOL selfTest, json, hex, all, help, version;
    unsigned long timeLimitSeconds;
    const char* module;
    char** paths;  // as hexadecimal bytes, "-" for an empty one
    int pathCount;
} Options;

static int UsageError(const char* message, const char* detail) {
    Text out = {0};
    TextPut(&out, "pathlyn-probe: ");
    TextPut(&out, message);
    TextShown(&out, detail, strlen(detail));
    TextPut(&out, " (see --help)\n");
    TextWrite(&out, STD_ERROR_HANDLE);
    return kBadUsage;
}

// A given path as the hexadecimal bytes the child takes: 0 or the usage error's status.
static int PathArgument(const char* argument, BOOL hex, char** hexPath, size_t* commandLine) {
    const size_t length = strlen(argument);
    char bytes[MAX_PATH];
    if (hex && (length / 2 >= MAX_PATH || !ParseHex(argument, length, bytes) ||
                memchr(bytes, 0, length / 2) != NULL)) {
        return UsageError("not a path in hexadecimal bytes: ", argument);
    }
    if ((hex ? length / 2 : length) >= MAX_PATH) {
        return UsageError("a path is longer than MAX_PATH - 1 bytes", "");
    }
    Text text = {0};
    if (length == 0) {
        TextPut(&text, "-");
    } else if (hex) {
        TextHex(&text, bytes, length / 2);
    } else {
        TextHex(&text, argument, length);
    }
    *commandLine += text.length + 1;
    *hexPath = text.bytes;
    return *commandLine > 30000 ? UsageError("too many paths for one run", "") : 0;
}

static int ParseArguments(int argc, char** argv, Options* options) {
    BOOL endOfOptions = FALSE;
    char** given = (char**)calloc((size_t)argc, sizeof(char*));
    int givenCount = 0;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        if (endOfOptions || argument[0] != '-' || argument[1] == '\0') {
            given[givenCount++] = argv[index];
        } else if (strcmp(argument, "--") == 0) {
            endOfOptions = TRUE;
        } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            options->help = TRUE;
        } else if (strcmp(argument, "--version") == 0) {
            options->version = TRUE;
        } else if (strcmp(argument, "--self-test") == 0) {
            options->selfTest = TRUE;
        } else if (strcmp(argument, "--json") == 0) {
            options->json = TRUE;
        } else if (strcmp(argument, "--hex") == 0) {
            options->hex = TRUE;
        } else if (strcmp(argument, "--all") == 0) {
            options->all = TRUE;
        } else if (strcmp(argument, "--module") == 0 || strcmp(argument, "--time-limit") == 0) {
            if (index + 1 == argc) {
                return UsageError(argument, " needs a value");
            }
            const char* value = argv[++index];
            char* end = NULL;
            if (argument[2] == 'm') {
                options->module = value;
            } else if (value[0] < '0' || value[0] > '9' ||
                       (options->timeLimitSeconds = strtoul(value, &end, 10)) == 0 ||
                       *end != '\0' || options->timeLimitSeconds > 3600) {
                return UsageError("not a number of seconds from 1 to 3600: ", value);
            }
        } else {
            return UsageError("unknown option ", argument);
        }
    }
    if (options->selfTest && (options->hex || givenCount != 0)) {
        return UsageError("--self-test takes no paths", "");
    }
    options->paths = (char**)calloc((size_t)givenCount + 1, sizeof(char*));
    size_t commandLine = 0;
    for (int index = 0; index < givenCount; ++index) {
        const int status =
            PathArgument(given[index], options->hex, &options->paths[index], &commandLine);
        if (status != 0) {
            return status;
        }
    }
    options->pathCount = givenCount;
    free(given);
    return 0;
}

// The file that `name` names, as a full path, or the default beside the probe: the loader then
// loads that file and searches for nothing.
static BOOL FullModulePath(const char* name, char* full) {
    char beside[MAX_PATH];
    if (name == NULL) {
        const DWORD length = GetModuleFileNameA(NULL, beside, MAX_PATH);
        char* slash = length != 0 && length < MAX_PATH ? strrchr(beside, '\\') : NULL;
        if (slash == NULL || (size_t)(slash - beside) + sizeof "\\pathlyn.dll" > MAX_PATH) {
            return FALSE;
        }
        strcpy(slash, "\\pathlyn.dll");
        name = beside;
    }
    char* filePart = NULL;
    const DWORD length = GetFullPathNameA(name, MAX_PATH, full, &filePart);
    return length != 0 && length < MAX_PATH;
}

// The child's side: `--step BLOCK PIPE self-test loaded|relocated FIRST MODULE` or
// `--step BLOCK PIPE report MODULE [PATH...]`.
static int RunStep(int argc, char** argv) {
    if (argc < 6 || !BecomeChild(argv[2], argv[3])) {
        return kBadUsage;
    }
    if (strcmp(argv[4], "self-test") == 0 && argc == 8) {
        return RunSelfTestChild(argv[7], argv[5], argv[6]);
    }
    if (strcmp(argv[4], "report") == 0) {
        return RunReportChild(argv[5], argv + 6, argc - 6);
    }
    return kBadUsage;
}

int main(int argc, char** argv) {
    // No dialog for a module that cannot be loaded or for a crash, here and in every child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc > 1 && strcmp(argv[1], "--step") == 0) {
        return RunStep(argc, argv);
    }
    Options options;
    memset(&options, 0, sizeof options);
    options.timeLimitSeconds = 10;
    const int usage = ParseArguments(argc, argv, &options);
    Text out = {0};
    if (usage != 0) {
        return usage;
    }
    if (options.help || options.version) {
        TextPut(&out, options.help ? kUsage : "pathlyn-probe " PATHLYN_VERSION_TEXT "\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
        return 0;
    }
    char module[MAX_PATH];
    if (!FullModulePath(options.module, module)) {
        TextPut(&out, "pathlyn-probe: cannot use ");
        TextShown(&out, options.module != NULL ? options.module : "pathlyn.dll",
                  strlen(options.module != NULL ? options.module : "pathlyn.dll"));
        TextPut(&out, ": the path is too long or invalid\n");
        TextWrite(&out, STD_ERROR_HANDLE);
        return kUnusable;
    }
    const DWORD timeLimitMs = (DWORD)options.timeLimitSeconds * 1000;
    if (options.selfTest) {
        return RunSelfTest(module, options.json, options.all, timeLimitMs);
    }
    return RunReport(module, options.json, options.paths, options.pathCount, timeLimitMs);
}
