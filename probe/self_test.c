// pathlyn-probe --self-test: two children, one with the module as the loader loads it, one with
// its preferred base taken so that it must be relocated, run the parts below; each part ends with
// its count of checks, which the probe computes itself from the same test paths. After a crash
// the probe goes on in a new child from the next part; after a hang, or an end in the attach, it
// skips the rest of that child.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "multibyte/mb_code_page.h"
#include "probe.h"

enum Part { kBindingPart, kForwardingPart, kFallbacksPart, kDetachPart, kPartCount };
static const char* const kPartNames[kPartCount] = {"binding", "forwarding", "fallbacks", "detach"};
// kShown: how many mismatches of one function in one group are shown without --all.
enum { kShown = 20, kPlacementCount = 5, kBytesBefore = 16, kGeneratedPaths = 2000 };

static unsigned long ChecksOfPart(int part, BOOL relocated, size_t paths) {
    const unsigned long calls = (unsigned long)paths * kPlacementCount * kFunctionCount;
    return part == kBindingPart      ? (relocated ? 6UL : 5UL)  // relocated, also where it lies
           : part == kForwardingPart ? calls
           : part == kFallbacksPart  ? calls + 5UL  // and a null path to each
                                     : 1UL;
}

// The self-test's paths: the same in every process of one code page, so that the probe counts
// the checks a child must make. Fixed ones, the longest a caller may give, and generated ones of
// `\`, `.`, `:`, letters, spaces and `/`, with `\\` and `C:` prefixes and the lead bytes of
// g_mbCodePage (each edge of its set, 0x80, 0xFF and 0x83) alone, in runs and before `\`, `.`,
// `:` and `a`. Each is ended by a newline, which no path holds.
static const char kFixedPaths[] =
    "\n\\\n\\\\\n\\\\s\\\n\\\\srv\n\\\\srv\\share\n\\\\srv\\share\\dir\\f.txt\n\\\\srv\\\\share\n"
    "\\\\\\x\nC:\nC:\\\nC:x\nC:\\dir\\file.txt\nC:file.txt\nc:\\a.b\\c\n1:\\\n::\ndir.d\\file\n"
    "\\dir\\\na\\b\\\nab\n.\n..\n.txt\na.b.c\nfile.\n\\.\n/a/b.c\n .x\na:b:c\n";

static BOOL IsLead(unsigned value) {
    return value <= 0xFF && g_mbCodePage.isMultibyte && g_mbCodePage.leadBytes[value];
}

// The next of a fixed sequence of numbers below `bound` (xorshift).
static unsigned Next(unsigned* state, unsigned bound) {
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state % bound;
}

// Adds the test paths to `paths`; their number.
static size_t MakeTestPaths(Text* paths) {
    TextPut(paths, kFixedPaths);
    // The longest path a caller may give, once of names and once of 0x83, a lead byte in most
    // double-byte code pages.
    char longest[260];
    for (size_t index = 0; index < sizeof longest; ++index) {
        longest[index] = (char)(index == 259     ? '\n'
                                : index % 8 == 2 ? '\\'
                                : index % 8 == 6 ? '.'
                                                 : 'n');
    }
    TextAdd(paths, longest, sizeof longest);
    memset(longest, 0x83, sizeof longest - 1);
    TextAdd(paths, longest, sizeof longest);
    // Pieces of one or two bytes, the second byte 0 for one.
    char pieces[64][2] = {{'\\'}, {'\\'}, {'.'}, {':'}, {'a'}, {'C'}, {' '}, {'/'}, {'5'}};
    unsigned pieceCount = 9;
    for (unsigned value = 0x80; value <= 0xFF && pieceCount + 5 <= 64; ++value) {
        const BOOL edge = value == 0x80 || value == 0xFF || IsLead(value) != IsLead(value - 1) ||
                          IsLead(value) != IsLead(value + 1);
        // The lead byte alone, then with each of the four trail bytes.
        static const char kSeconds[] = "\0\\.:a";
        for (size_t second = 0; (edge || value == 0x83) && second < sizeof kSeconds - 1 &&
                                (second == 0 || IsLead(value));
             ++second) {
            pieces[pieceCount][0] = (char)value;
            pieces[pieceCount++][1] = kSeconds[second];
        }
    }
    unsigned state = 0x2545F491U;
    for (int index = 0; index < kGeneratedPaths; ++index) {
        const unsigned start = Next(&state, 4U);
        TextPut(paths, start == 0 ? "\\\\" : start == 1 ? "C:" : "");
        for (unsigned piece = Next(&state, 10U); piece > 0; --piece) {
            const char* chosen = pieces[Next(&state, pieceCount)];
            TextAdd(paths, chosen, chosen[1] != '\0' ? 2 : 1);
        }
        TextPut(paths, "\n");
    }
    size_t count = 0;
    for (size_t at = 0; at < paths->length; ++at) {
        count += paths->bytes[at] == '\n' ? 1 : 0;
    }
    return count;
}

// --- The probe's side: the verdict on the children's records ---
typedef struct Verdict {
    BOOL all;
    BOOL json;
    unsigned long checks[kPartCount];
    unsigned long mismatches[kPartCount];
    Text shown;  // the mismatches shown, as they are printed
    struct {
        int group;
        char function[32];
        unsigned long count;
    } tallies[128];  // the mismatches of each group and function; the last takes the rest
    int tallyCount;
    char library[kLongestField];  // the system library's path in hex and its state, as sent
    char libraryState[kLongestField];
    Text stopped;
} Verdict;

// A mismatch's line after its group: "code page 932, PathIsUNCA, on the path "\\\\s" (5C5C73):
// expected 1, received 0"; a check of no path names none, one of a part or of the records says so.
static void AddMismatchWords(Text* out, const char* const* fields) {
    const char* function = fields[1];
    const char* input = fields[2];
    TextFormat(out, ", %s, %s", fields[0],
               strcmp(function, "part") == 0     ? "the part as a whole"
               : strcmp(function, "record") == 0 ? "the child's records"
                                                 : function);
    if (strcmp(input, "empty") == 0 || strcmp(input, "null") == 0) {
        TextFormat(out, ", on %s path", input[0] == 'e' ? "an empty" : "a null");
    } else if (strcmp(input, "-") != 0) {
        char bytes[MAX_PATH];
        const size_t length = strlen(input);
        TextPut(out, ", on the path ");
        if (length / 2 < MAX_PATH && ParseHex(input, length, bytes)) {
            TextPath(out, bytes, length / 2);
            TextPut(out, " (");
        }
        TextPut(out, input);
        TextPut(out, length / 2 < MAX_PATH && ParseHex(input, length, bytes) ? ")" : "");
    }
    TextFormat(out, ": expected %s, received %s", fields[3], fields[4]);
}

// `fields`: the context, the function, the input, the expected answer and the received one, each
// of printable ASCII.
static void AddMismatch(Verdict* verdict, int group, const char* const* fields) {
    static const char* const kKeys[] = {"context", "function", "input", "expected", "received"};
    char function[32] = "";
    strncpy(function, fields[1], sizeof function - 1);
    int tally = 0;
    while (tally < verdict->tallyCount &&
           (verdict->tallies[tally].group != group ||
            strcmp(verdict->tallies[tally].function, function) != 0)) {
        ++tally;
    }
    if (tally == 128) {
        --tally;
    } else if (tally == verdict->tallyCount) {
        verdict->tallies[verdict->tallyCount++].group = group;
        strcpy(verdict->tallies[tally].function, function);
    }
    ++verdict->mismatches[group];
    if (++verdict->tallies[tally].count > kShown && !verdict->all) {
        return;
    }
    const BOOL json = verdict->json;
    TextFormat(&verdict->shown, json ? "%s\n  {\"group\": \"%s\"" : "%sMISMATCH %s",
               json && verdict->shown.length != 0 ? "," : "", kPartNames[group]);
    for (size_t index = 0; index < 5 && json; ++index) {
        TextFormat(&verdict->shown, ", \"%s\": ", kKeys[index]);
        TextJson(&verdict->shown, fields[index], strlen(fields[index]));
    }
    if (!json) {
        AddMismatchWords(&verdict->shown, fields);
    }
    TextPut(&verdict->shown, json ? "}" : "\n");
}

// Runs the children of the loaded or, `relocated`, the relocated module until their parts are
// done, each from the part after the one that ended the last; false when the module is unusable
// (`unusable` says why).
static BOOL RunPlan(Verdict* verdict, BOOL relocated, size_t paths, const char* module,
                    DWORD timeLimitMs, Text* unusable) {
    const char* run = relocated ? "relocated" : "loaded";
    char context[48] = "";
    _snprintf(context, sizeof context - 1, "%scode page %u", relocated ? "relocated, " : "",
              GetACP());
    for (int next = 0; next < kPartCount; ++next) {
        ChildRun child;
        RunModule(run, next, module, "", timeLimitMs, &child);
        char* fields[kMostFields];
        BOOL stopped = FALSE;
        const int first = next;
        for (size_t at = 0, kind = 0;
             (kind = (size_t)NextRecord(&child.output, &at, fields)) != kNoRecord;) {
            const int part = next < kPartCount ? next : kDetachPart;
            const BOOL inPart =
                next < kPartCount && kind != kBadRecord && strcmp(fields[1], kPartNames[part]) == 0;
            char expected[32] = "";
            const char* mismatch[] = {context, "part", "-", expected,
                                      kind == kEndRecord ? fields[2] : ""};
            if (kind == kLibraryRecord && verdict->library[0] == '\0') {
                strcpy(verdict->library, fields[1]);
                strcpy(verdict->libraryState, fields[2]);
            } else if (kind == kMismatchRecord && inPart) {
                AddMismatch(verdict, part, (const char* const*)(fields + 2));
            } else if (kind == kEndRecord && inPart) {
                const unsigned long wanted = ChecksOfPart(part, relocated, paths);
                _snprintf(expected, sizeof expected - 1, "%lu checks", wanted);
                verdict->checks[part] += strtoul(fields[2], NULL, 10);
                if (strtoul(fields[2], NULL, 10) != wanted) {
                    AddMismatch(verdict, part, mismatch);
                }
                ++next;
            } else if (kind == kUnusableRecord && !relocated) {
                TextPut(unusable, fields[1]);
                return FALSE;
            } else if (kind != kLibraryRecord) {
                // Relocated, a module that cannot be loaded fails, and the child's parts are not
                // run.
                stopped = stopped || kind == kUnusableRecord;
                mismatch[1] = kind == kUnusableRecord ? "attach" : "record";
                mismatch[3] = kind == kUnusableRecord ? "an answer" : "a record of the probe's";
                mismatch[4] = kind == kUnusableRecord ? fields[1]
                              : kind == kBadRecord    ? "one of no known form"
                                                      : fields[0];
                AddMismatch(verdict, part, mismatch);
            }
        }
        free(child.output.bytes);
        if (next == kPartCount && child.end == kChildReported) {
            return TRUE;
        }
        // A crash or a hang in the normal attach makes the module unusable; an end there, or any
        // failure of the relocated one, is a failure.
        const StepBlock* step = &child.step;
        const BOOL attach = strcmp(step->function, "attach") == 0 && first == next;
        if (!stopped && TextUnusable(unusable, &child, timeLimitMs, attach && !relocated)) {
            return FALSE;
        }
        if (!stopped) {
            Text what = {0};
            TextChildEnd(&what, &child, timeLimitMs);
            const char* mismatch[] = {step->context[0] != '\0' ? step->context : context,
                                      step->function[0] != '\0' ? step->function : "-",
                                      step->input[0] != '\0' ? step->input : "-",
                                      child.end != kChildHung && step->exceptionCode == 0
                                          ? "the end of its part"
                                          : "an answer",
                                      what.bytes};
            AddMismatch(verdict, next < kPartCount ? next : kDetachPart, mismatch);
            free(what.bytes);
        }
        // After a hang, or an end in the attach, each further part would end as this one did.
        if ((stopped || child.end == kChildHung || attach) && next + 1 < kPartCount) {
            TextFormat(&verdict->stopped, "%sthe %s child's parts after %s were not run",
                       verdict->stopped.length != 0 ? "\n" : "", run, kPartNames[next]);
            return TRUE;
        }
    }
    return TRUE;
}

static void PrintVerdict(const Verdict* verdict, const char* module, BOOL passed) {
    const BOOL json = verdict->json;
    Text out = {0};
    TextPut(&out, json ? "{\"module\": " : "pathlyn self-test of ");
    (json ? TextJson : TextPath)(&out, module, strlen(module));
    TextFormat(&out,
               json ? ",\n \"codePage\": %u,\n \"systemLibrary\": {\"path\": "
                    : ", code page %u\nsystem library ",
               GetACP());
    TextLibrary(&out, json, verdict->library, verdict->libraryState);
    TextPut(&out, json ? "},\n \"signature\": " : "\nsignature ");
    TextSignature(&out, module, json);
    TextPut(&out, json ? ",\n \"groups\": {" : "\n");
    for (int group = 0; group < kPartCount; ++group) {
        const unsigned long checks = verdict->checks[group];
        const unsigned long mismatches = verdict->mismatches[group];
        if (json) {
            TextFormat(&out, "%s\"%s\": {\"checks\": %lu, \"mismatches\": %lu}",
                       group != 0 ? ", " : "", kPartNames[group], checks, mismatches);
        } else if (checks == 0) {
            TextFormat(&out, "%-11s %s", kPartNames[group],
                       mismatches != 0 ? "no check completed, " : "not run\n");
            TextFormat(&out, mismatches == 0 ? "" : mismatches == 1 ? "1 failure\n" : "%lu failures\n",
                       mismatches);
        } else if (mismatches == 0) {
            TextFormat(&out, "%-11s %lu checks, all held\n", kPartNames[group], checks);
        } else {
            TextFormat(&out, "%-11s %lu checks, %lu %s\n", kPartNames[group], checks, mismatches,
                       mismatches == 1 ? "failure" : "failures");
        }
    }
    TextPut(&out, json ? "},\n \"mismatches\": [" : "");
    TextAdd(&out, verdict->shown.bytes, verdict->shown.length);
    TextPut(&out, json ? "],\n \"notShown\": [" : "");
    for (int tally = 0, listed = 0; tally < verdict->tallyCount && !verdict->all; ++tally) {
        const unsigned long more = verdict->tallies[tally].count - kShown;
        const char* name = verdict->tallies[tally].function;
        const char* group = kPartNames[verdict->tallies[tally].group];
        if (verdict->tallies[tally].count > kShown && json) {
            TextFormat(&out, "%s{\"group\": \"%s\", \"function\": ", listed++ != 0 ? ", " : "",
                       group);
            TextJson(&out, name, strlen(name));
            TextFormat(&out, ", \"mismatches\": %lu}", more);
        } else if (verdict->tallies[tally].count > kShown) {
            TextFormat(&out, "and %lu more mismatches of %s in %s (--all shows every one)\n", more,
                       name, group);
        }
    }
    TextPut(&out, json ? "],\n \"stopped\": " : "");
    if (json && verdict->stopped.length == 0) {
        TextPut(&out, "null");
    } else {
        (json ? TextJson : TextAdd)(&out, verdict->stopped.bytes, verdict->stopped.length);
    }
    TextPut(&out, json ? ",\n \"passed\": " : verdict->stopped.length != 0 ? "\n" : "");
    TextPut(&out, json ? (passed ? "true}\n" : "false}\n") : passed ? "passed\n" : "FAILED\n");
    TextWrite(&out, STD_OUTPUT_HANDLE);
}

int RunSelfTest(const char* module, BOOL json, BOOL all, DWORD timeLimitMs) {
    // The children's test paths, made here the same way, without the module.
    InitAnsiCodePage();
    Text paths = {0};
    const size_t pathCount = MakeTestPaths(&paths);
    Verdict* verdict = (Verdict*)calloc(1, sizeof(Verdict));
    if (verdict == NULL) {
        PrintModuleError(module, "there is not enough memory for the self-test", json, TRUE);
        return kUnusable;
    }
    Text unusable = {0};
    verdict->all = all;
    verdict->json = json;
    for (int relocated = 0; relocated < 2; ++relocated) {
        if (!RunPlan(verdict, relocated, pathCount, module, timeLimitMs, &unusable)) {
            PrintModuleError(module, unusable.bytes, json, TRUE);
            free(verdict);
            return kUnusable;
        }
    }
    const BOOL passed = verdict->tallyCount == 0;  // every mismatch is tallied
    PrintVerdict(verdict, module, passed);
    free(verdict);
    return passed ? kPassed : kFailed;
}

// --- The child's side: the parts ---
// A test path lies in a page of its own: four placements end the buffer at the page's end, one
// at each start alignment, with 0 to 3 bytes after the terminator (which must change nothing); one
// starts the path at the page's first byte. For the fallbacks the neighbouring pages are locked.
// The system's own functions are not ours to hold to that (a platform's may touch the bytes past
// a terminator that follows a lead byte), so for them the neighbours can be read and written, and
// their bytes next to the page are set anew for each call.
static const struct {
    const char* name;
    const char* tail;
    BOOL atStart;
} kPlacements[kPlacementCount] = {{"ends at a page's end", "", FALSE},
                                  {"ends at a page's end, tail 5C", "\\", FALSE},
                                  {"ends at a page's end, tail 2E5C", ".\\", FALSE},
                                  {"ends at a page's end, tail 5C2EA5", "\\.\xA5", FALSE},
                                  {"starts at a page's start", "\\.\xA5", TRUE}};
static const char kFill = (char)0xA5;
static char* g_page;
static DWORD g_pageSize;
static BOOL g_neighboursLocked;

// `window`: the bytes before the path, the path, its terminator and its tail.
typedef struct Placed {
    char* path;
    char* window;
    size_t windowLength;
} Placed;

static BOOL InitPlacements(void) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    g_pageSize = info.dwPageSize;
    char* pages =
        (char*)VirtualAlloc(NULL, 3 * (SIZE_T)g_pageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    g_page = pages != NULL ? pages + g_pageSize : NULL;
    return g_page != NULL;
}

// Locks the pages on either side of the test paths' page, or lets them be read and written.
static void LockNeighbours(BOOL locked) {
    DWORD previous = 0;
    for (int side = -1; side <= 1; side += 2) {
        VirtualProtect(g_page + (side * (ptrdiff_t)g_pageSize), g_pageSize,
                       locked ? PAGE_NOACCESS : PAGE_READWRITE, &previous);
    }
    g_neighboursLocked = locked;
}

static Placed Place(const char* path, size_t length, int placement) {
    const char* tail = kPlacements[placement].tail;
    const size_t tailLength = strlen(tail);
    Placed placed;
    placed.path =
        kPlacements[placement].atStart ? g_page : g_page + g_pageSize - tailLength - length - 1;
    placed.window = kPlacements[placement].atStart ? g_page : placed.path - kBytesBefore;
    placed.windowLength = (size_t)(placed.path - placed.window) + length + 1 + tailLength;
    memset(placed.window, kFill, (size_t)(placed.path - placed.window));
    if (!g_neighboursLocked) {
        memset(g_page - kBytesBefore, kFill, kBytesBefore);
        memset(g_page + g_pageSize, kFill, kBytesBefore);
    }
    memcpy(placed.path, path, length);
    placed.path[length] = '\0';
    memcpy(placed.path + length + 1, tail, tailLength);
    return placed;
}

typedef struct Checker {
    Text records;
    Text expected;
    Text received;
    unsigned long checks;
    const char* part;
    char context[96];
} Checker;

// One check made: a mismatch of the answers in `expected` and `received`, or none.
static void Check(Checker* checker, BOOL mismatch, const char* function, const char* input) {
    ++checker->checks;
    if (mismatch) {
        TextFormat(&checker->records, "mismatch\t%s\t%s\t%s\t%s\t%s\t%s\n", checker->part,
                   checker->context, function, input, checker->expected.bytes,
                   checker->received.bytes);
    }
    checker->expected.length = checker->received.length = 0;
}

// A function's place as the report shows it: a path in quotes, "fallback" as it is.
static void AddWhere(Text* out, const Text* where) {
    const BOOL isPath = strcmp(where->bytes, "fallback") != 0;
    TextPut(out, isPath ? "\"" : "");
    TextShown(out, where->bytes, where->length);
    TextPut(out, isPath ? "\"" : "");
}

static void CheckBinding(Checker* checker, const LoadedModule* loaded) {
    if (loaded->relocated) {
        TextPut(&checker->expected, "a base other than its preferred ");
        TextAddress(&checker->expected, loaded->preferredBase);
        TextAddress(&checker->received, (ULONG_PTR)loaded->module);
        Check(checker,
              (ULONG_PTR)loaded->module == loaded->preferredBase || loaded->preferredBase == 0,
              "load address", "-");
    }
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying(checker->context, kPlainNames[which], "-");
        Binding binding = {0};
        ReadBinding(loaded, which, &binding);
        AddWhere(&checker->expected, &binding.expected);
        AddWhere(&checker->received, &binding.where);
        TextPut(&checker->received,
                binding.byAnswers ? " (by its answers: its code is of no known form)" : "");
        Check(checker, strcmp(binding.where.bytes, binding.expected.bytes) != 0, kPlainNames[which],
              "-");
    }
}

// One call of the export on `path` (null: a null path) at `placement`, held to the system's
// function or the model.
static void CheckCall(Checker* checker, const LoadedModule* loaded, int which, BOOL toSystem,
                      const char* path, size_t length, const char* input, int placement) {
    char windows[2][kBytesBefore + 264];
    char name[40] = "";
    Outcome outcomes[2];
    Placed placed = {NULL, windows[0], 0};
    _snprintf(name, sizeof name - 1, toSystem ? "system's %s" : "the model", kPlainNames[which]);
    for (int side = 0; side < 2; ++side) {
        Trying(checker->context, side == 0 ? name : kPlainNames[which], input);
        placed = path != NULL ? Place(path, length, placement) : placed;
        outcomes[side] = CallPathFunction(side == 1  ? loaded->exports[which]
                                          : toSystem ? loaded->system[which]
                                                     : kModel[which],
                                          which, placed.path);
        memcpy(windows[side], placed.window, placed.windowLength);
    }
    const BOOL sameBuffer = memcmp(windows[0], windows[1], placed.windowLength) == 0;
    const BOOL mismatch = !sameBuffer || !SameOutcome(outcomes[0], outcomes[1]);
    for (int side = 0; side < 2 && mismatch; ++side) {
        Text* answer = side == 0 ? &checker->expected : &checker->received;
        // PathRemoveExtensionA returns nothing: its buffer is its answer.
        if (which != kRemoveExtension || path == NULL) {
            TextOutcome(answer, which, outcomes[side]);
        }
        if (path != NULL && (Edits(which) || !sameBuffer)) {
            TextPut(answer, which != kRemoveExtension ? ", the buffer " : "the buffer ");
            TextHex(answer, windows[side], placed.windowLength);
        }
    }
    Check(checker, mismatch, kPlainNames[which], input);
}

// Every export on every path at every placement: `fallbacks` holds each to the model, else to
// the system's function where there is one; the fallbacks also take a null path.
static void CheckAnswers(Checker* checker, const LoadedModule* loaded, const Text* paths,
                         BOOL fallbacks, const char* context) {
    Text input = {0};
    LockNeighbours(fallbacks);
    // What a system function does with null is the system's affair.
    for (size_t at = 0; at < paths->length || (fallbacks && at == paths->length);) {
        const char* path = at < paths->length ? paths->bytes + at : NULL;
        const size_t length =
            path != NULL ? (size_t)((const char*)memchr(path, '\n', paths->length - at) - path) : 0;
        at += length + 1;
        input.length = 0;
        TextPut(&input, path == NULL ? "null" : length == 0 ? "empty" : "");
        TextHex(&input, path, length);
        for (int placement = 0; placement < (path != NULL ? kPlacementCount : 1); ++placement) {
            _snprintf(checker->context, sizeof checker->context - 1, "%s%s%s", context,
                      path != NULL ? ", " : "", path != NULL ? kPlacements[placement].name : "");
            for (int which = 0; which < kFunctionCount; ++which) {
                CheckCall(checker, loaded, which, !fallbacks && loaded->system[which] != NULL, path,
                          length, input.bytes, placement);
            }
        }
        Send(&checker->records);
    }
    free(input.bytes);
}

// Empties (`restore` false) or refills every slot that the exports' code names.
static void SetSlots(const LoadedModule* loaded, ULONG_PTR* saved, BOOL restore) {
    for (int which = 0; which < kFunctionCount; ++which) {
        ULONG_PTR* slot = SlotOf(loaded, which);
        DWORD protection = 0;
        if (slot != NULL && VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
            saved[which] = restore ? saved[which] : *slot;
            *slot = restore ? saved[which] : 0;
            VirtualProtect(slot, sizeof *slot, protection, &protection);
        }
    }
}

static void CheckDetach(Checker* checker, const LoadedModule* loaded) {
    Trying(checker->context, "detach", "-");
    FreeLibrary(loaded->module);
    HMODULE still = NULL;
    const BOOL loadedStill = GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        (LPCSTR)(ULONG_PTR)loaded->exports[0], &still);
    TextPut(&checker->expected, "no module at its address");
    TextPut(&checker->received, "the module still loaded at ");
    TextAddress(&checker->received, (ULONG_PTR)still);
    Check(checker, loadedStill, "detach", "-");
}

int RunParts(const LoadedModule* loaded, const char* context, int firstPart) {
    Checker checker;
    memset(&checker, 0, sizeof checker);
    Text paths = {0};
    MakeTestPaths(&paths);
    ULONG_PTR saved[kFunctionCount] = {0};
    if (firstPart < 0 || firstPart >= kPartCount || !InitPlacements()) {
        return kBadUsage;
    }
    for (int part = firstPart; part < kPartCount; ++part) {
        checker.part = kPartNames[part];
        checker.checks = 0;
        strcpy(checker.context, context);
        if (part == kBindingPart) {
            CheckBinding(&checker, loaded);
        } else if (part == kDetachPart) {
            CheckDetach(&checker, loaded);
        } else if (part == kForwardingPart) {
            CheckAnswers(&checker, loaded, &paths, FALSE, context);
        } else {
            SetSlots(loaded, saved, FALSE);
            CheckAnswers(&checker, loaded, &paths, TRUE, context);
            SetSlots(loaded, saved, TRUE);
        }
        TextFormat(&checker.records, "end\t%s\t%lu\n", checker.part, checker.checks);
        Send(&checker.records);
    }
    // Whatever happens from here on happens after the module is gone.
    Trying(context, "exit", "-");
    return kPassed;
}
