// The probe's side of the self-test: runs the two children, holds what they send to the parts it
// expects of them, and prints the verdict. After a crash it goes on in a new child from the next
// part; after a hang, or an end in the attach, it skips the rest of that child.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "multibyte/mb_code_page.h"
#include "probe.h"

typedef enum Part { kBindingPart, kForwardingPart, kFallbacksPart, kDetachPart, kPartCount } Part;
// The parts' names, which are also their groups' names.
static const char* const kPartNames[kPartCount] = {"binding", "forwarding", "fallbacks", "detach"};

// How many mismatches of one function in one group are shown without --all.
enum { kShown = 20, kMostFunctions = 64, kLongestField = 2048 };

// The checks a part makes over `paths` test paths; relocated, the binding also checks where the
// module lies.
static unsigned long ChecksOfPart(Part part, BOOL relocated, size_t paths) {
    const unsigned long calls = (unsigned long)paths * kPlacementCount * 5UL;
    return part == kBindingPart      ? (relocated ? 6UL : 5UL)
           : part == kForwardingPart ? calls
           : part == kFallbacksPart  ? calls + 5UL  // and a null path to each
                                     : 1UL;
}

typedef struct Verdict {
    BOOL all;
    BOOL json;
    unsigned long checks[kPartCount];
    unsigned long mismatches[kPartCount];
    unsigned long shownCount;
    Text shown;                          // the mismatches shown, as they are printed
    char functions[kMostFunctions][32];  // the mismatches of each group and function, counted
    unsigned long counts[kPartCount][kMostFunctions];
    int functionCount;
    Text libraryPath;
    Text libraryState;
    Text stopped;
} Verdict;

// Only printable ASCII goes into the verdict, and a bounded length of it: a field cannot break
// the records, the text or the JSON.
static void AddField(Text* text, const char* field) {
    for (size_t index = 0; field[index] != '\0' && index < kLongestField; ++index) {
        TextAdd(text, field[index] >= 0x20 && field[index] < 0x7F ? field + index : "?", 1);
    }
}

static void AddMismatch(Verdict* verdict, int group, const char* context, const char* function,
                        const char* input, const char* expected, const char* received) {
    ++verdict->mismatches[group];
    int known = 0;
    while (known < verdict->functionCount &&
           strncmp(verdict->functions[known], function, 31) != 0) {
        ++known;
    }
    if (known == verdict->functionCount && known + 1 < kMostFunctions) {
        Text name = {0};
        AddField(&name, function);
        for (size_t index = 0; index < 31 && index < name.length; ++index) {
            verdict->functions[known][index] =
                strchr("\"\\", name.bytes[index]) ? '?' : name.bytes[index];
        }
        ++verdict->functionCount;
        free(name.bytes);
    }
    if (++verdict->counts[group][known] > kShown && !verdict->all) {
        return;
    }
    // How each field is named in JSON, and what comes before it on a MISMATCH line.
    static const char* const kKeys[] = {"context", "function", "input", "expected", "received"};
    static const char* const kBefore[] = {", ", ", ", ", input ", ": expected ", ", received "};
    const char* fields[] = {context, function, input, expected, received};
    if (verdict->json) {
        TextFormat(&verdict->shown, "%s\n  {\"group\": \"%s\"",
                   verdict->shownCount++ == 0 ? "" : ",", kPartNames[group]);
    } else {
        TextFormat(&verdict->shown, "MISMATCH %s", kPartNames[group]);
    }
    for (size_t index = 0; index < 5; ++index) {
        Text field = {0};
        AddField(&field, fields[index]);
        if (verdict->json) {
            TextFormat(&verdict->shown, ", \"%s\": ", kKeys[index]);
            TextJson(&verdict->shown, field.bytes, field.length);
        } else {
            TextFormat(&verdict->shown, "%s%s", kBefore[index],
                       field.bytes != NULL ? field.bytes : "");
        }
        free(field.bytes);
    }
    TextPut(&verdict->shown, verdict->json ? "}" : "\n");
}

static int GroupOf(const char* name) {
    int part = 0;
    while (part < kPartCount && strcmp(name, kPartNames[part]) != 0) {
        ++part;
    }
    return part < kPartCount ? part : -1;
}

typedef struct ChildPlan {
    const char* run;
    const char* context;
    BOOL relocated;
    size_t paths;
} ChildPlan;

// Takes in the records of a child that began at part `*next`, moving `*next` past each part that
// ended. False when the child says the module cannot be used (`unusable` says why).
static BOOL TakeRecords(Verdict* verdict, const ChildPlan* plan, Text* output, int* next,
                        BOOL* stopped, Text* unusable) {
    char* fields[8];
    size_t count = 0;
    for (size_t at = 0; (count = NextRecord(output, &at, fields, 7)) != 0;) {
        const int part = *next < kPartCount ? *next : kDetachPart;
        const BOOL inPart = count > 1 && *next < kPartCount && GroupOf(fields[1]) == *next;
        if (strcmp(fields[0], "library") == 0 && count == 3) {
            const size_t length = strlen(fields[1]);
            char bytes[MAX_PATH];
            if (verdict->libraryState.length == 0 && length / 2 < MAX_PATH &&
                ParseHex(fields[1], length, bytes)) {
                TextAdd(&verdict->libraryPath, bytes, length / 2);
                AddField(&verdict->libraryState, fields[2]);
            }
        } else if (strcmp(fields[0], "mismatch") == 0 && count == 7 && inPart) {
            AddMismatch(verdict, part, fields[2], fields[3], fields[4], fields[5], fields[6]);
        } else if (strcmp(fields[0], "end") == 0 && count == 3 && inPart) {
            const unsigned long checks = strtoul(fields[2], NULL, 10);
            const unsigned long wanted = ChecksOfPart((Part)part, plan->relocated, plan->paths);
            verdict->checks[part] += checks;
            if (checks != wanted) {
                char expected[32];
                char received[32];
                _snprintf(expected, sizeof expected - 1, "%lu checks", wanted);
                _snprintf(received, sizeof received - 1, "%lu", checks);
                expected[31] = received[31] = '\0';
                AddMismatch(verdict, part, plan->context, "part", "-", expected, received);
            }
            ++*next;
        } else if (strcmp(fields[0], "unusable") == 0 && count == 2) {
            AddField(unusable, fields[1]);
            return FALSE;
        } else if (strcmp(fields[0], "stopped") == 0 && count == 5 && GroupOf(fields[1]) >= 0) {
            AddMismatch(verdict, GroupOf(fields[1]), fields[2], fields[3], "-", "an answer",
                        fields[4]);
            *stopped = TRUE;
        } else {
            fields[0][strlen(fields[0]) < 40 ? strlen(fields[0]) : 40] = '\0';
            AddMismatch(verdict, part, plan->context, "record", "-", "a record of the probe's",
                        fields[0]);
        }
    }
    return TRUE;
}

// Runs the children of one plan until its parts are done; false when the module is unusable.
static BOOL RunPlan(Verdict* verdict, const ChildPlan* plan, const char* module, DWORD timeLimitMs,
                    Text* unusable) {
    for (int next = 0; next < kPartCount;) {
        Text arguments = {0};
        TextFormat(&arguments, "self-test %s %d \"%s\"", plan->run, next, module);
        ChildRun run;
        RunChild(arguments.bytes, timeLimitMs, &run);
        free(arguments.bytes);
        if (run.end == kChildNotStarted) {
            TextPut(unusable, "cannot start a child process: ");
            TextErrorWords(unusable, run.status);
            return FALSE;
        }
        BOOL stopped = FALSE;
        const int first = next;
        const BOOL usable = TakeRecords(verdict, plan, &run.output, &next, &stopped, unusable);
        free(run.output.bytes);
        if (!usable || stopped || (next == kPartCount && run.end == kChildReported)) {
            return usable;
        }
        // A crash or a hang in the normal attach makes the module unusable; an end there, or any
        // failure of the relocated one, is a failure.
        Text what = {0};
        TextChildEnd(&what, &run, timeLimitMs);
        const StepBlock* step = &run.step;
        const BOOL attach = strcmp(step->function, "attach") == 0 && first == next;
        if (attach && !plan->relocated && (run.end == kChildHung || step->exceptionCode != 0)) {
            TextFormat(unusable, "the module cannot be attached: its load ended with %s",
                       what.bytes);
            return FALSE;
        }
        AddMismatch(
            verdict, next < kPartCount ? next : kDetachPart,
            step->context[0] != '\0' ? step->context : plan->context,
            step->function[0] != '\0' ? step->function : "-",
            step->input[0] != '\0' ? step->input : "-",
            run.end != kChildHung && step->exceptionCode == 0 ? "the end of its part" : "an answer",
            what.bytes);
        free(what.bytes);
        if ((run.end == kChildHung || attach) && next + 1 < kPartCount) {
            TextFormat(&verdict->stopped, "the %s child's parts after %s were not run\n", plan->run,
                       kPartNames[next]);
            return TRUE;
        }
        ++next;  // past the part that ended it
    }
    return TRUE;
}

static void PrintVerdict(const Verdict* verdict, const char* module, BOOL json, BOOL passed) {
    Text out = {0};
    TextPut(&out, json ? "{\"module\": " : "pathlyn self-test of ");
    (json ? TextJson : TextShown)(&out, module, strlen(module));
    TextFormat(&out,
               json ? ",\n \"codePage\": %u,\n \"systemLibrary\": {\"path\": "
                    : ", code page %u\nsystem library ",
               GetACP());
    (json ? TextJson : TextShown)(&out, verdict->libraryPath.bytes, verdict->libraryPath.length);
    TextPut(&out, json ? ", \"state\": " : ": ");
    if (json) {
        TextJson(&out, verdict->libraryState.bytes, verdict->libraryState.length);
    } else {
        TextFormat(&out, "%s\n",
                   verdict->libraryState.bytes != NULL ? verdict->libraryState.bytes : "");
    }
    TextPut(&out, json ? "},\n \"groups\": {" : "");
    for (int group = 0; group < kPartCount; ++group) {
        TextFormat(&out,
                   json ? "%s\"%s\": {\"checks\": %lu, \"mismatches\": %lu}"
                        : "%s%-11s %7lu checks, %lu mismatches\n",
                   json && group != 0 ? ", " : "", kPartNames[group], verdict->checks[group],
                   verdict->mismatches[group]);
    }
    TextPut(&out, json ? "},\n \"mismatches\": [" : "");
    TextAdd(&out, verdict->shown.bytes != NULL ? verdict->shown.bytes : "", verdict->shown.length);
    TextPut(&out, json ? "],\n \"notShown\": [" : "");
    for (int group = 0, listed = 0; group < kPartCount; ++group) {
        for (int known = 0; known < verdict->functionCount; ++known) {
            const unsigned long count = verdict->counts[group][known];
            if (count > kShown && !verdict->all && json) {
                TextFormat(&out, "%s{\"group\": \"%s\", \"function\": \"%s\", \"mismatches\": %lu}",
                           listed++ != 0 ? ", " : "", kPartNames[group], verdict->functions[known],
                           count - kShown);
            } else if (count > kShown && !verdict->all) {
                TextFormat(&out, "and %lu more mismatches of %s in %s (--all shows every one)\n",
                           count - kShown, verdict->functions[known], kPartNames[group]);
            }
        }
    }
    if (json) {
        TextPut(&out, "],\n \"stopped\": ");
        if (verdict->stopped.length == 0) {
            TextPut(&out, "null");
        } else {
            TextJson(&out, verdict->stopped.bytes, verdict->stopped.length - 1);
        }
    } else if (verdict->stopped.length != 0) {
        TextPut(&out, verdict->stopped.bytes);
    }
    TextPut(&out, json ? (passed ? ",\n \"passed\": true}\n" : ",\n \"passed\": false}\n")
                       : (passed ? "passed\n" : "FAILED\n"));
    TextWrite(&out, STD_OUTPUT_HANDLE);
}

int RunSelfTest(const char* module, BOOL json, BOOL all, DWORD timeLimitMs) {
    // The children's test paths, made here the same way, without the module.
    InitAnsiCodePage();
    TestPath* paths = NULL;
    const size_t pathCount = MakeTestPaths(&paths);
    char loaded[32];
    char relocated[48];
    _snprintf(loaded, sizeof loaded - 1, "code page %u", GetACP());
    _snprintf(relocated, sizeof relocated - 1, "relocated, code page %u", GetACP());
    loaded[31] = relocated[47] = '\0';
    const ChildPlan plans[2] = {{"loaded", loaded, FALSE, pathCount},
                                {"relocated", relocated, TRUE, pathCount}};
    Verdict* verdict = (Verdict*)calloc(1, sizeof(Verdict));
    Text unusable = {0};
    verdict->all = all;
    verdict->json = json;
    for (size_t plan = 0; plan < 2; ++plan) {
        if (!RunPlan(verdict, &plans[plan], module, timeLimitMs, &unusable)) {
            PrintModuleError(module, "unusable", unusable.bytes, json);
            return kUnusable;
        }
    }
    BOOL passed = TRUE;
    for (int group = 0; group < kPartCount; ++group) {
        passed = passed && verdict->mismatches[group] == 0;
    }
    PrintVerdict(verdict, module, json, passed);
    return passed ? kPassed : kFailed;
}

// The self-test's parts in a child. Each sends its mismatches as it finds them and ends with
// its count of checks:
// - binding: each export sends its calls to the system library's function wherever the system
//   has one, and to its fallback where it lacks it (and, relocated, the module lies elsewhere
//   than its preferred base);
// - forwarding: each export answers exactly as a direct call of what it should be bound to;
// - fallbacks: with every slot emptied, each export answers as the model in this process's code
//   page, also for a null path;
// - detach: after FreeLibrary the instance is gone.
// Every call is made on each test path at every placement, and the whole buffer compared.
typedef struct Checker {
    Text records;
    Text expected;
    Text received;
    unsigned long checks;
    const char* part;
    char context[96];
} Checker;

// A mismatch of the answers in `expected` and `received`.
static void Mismatch(Checker* checker, const char* function, const char* input) {
    TextFormat(&checker->records, "mismatch\t%s\t%s\t%s\t%s\t", checker->part, checker->context,
               function, input);
    TextAdd(&checker->records, checker->expected.bytes, checker->expected.length);
    TextPut(&checker->records, "\t");
    TextAdd(&checker->records, checker->received.bytes, checker->received.length);
    TextPut(&checker->records, "\n");
}

static void Clear(Checker* checker) {
    ++checker->checks;
    checker->expected.length = checker->received.length = 0;
}

static void CheckBinding(Checker* checker, const LoadedModule* loaded) {
    if (loaded->relocated) {
        Clear(checker);
        if ((ULONG_PTR)loaded->module == loaded->preferredBase || loaded->preferredBase == 0) {
            TextFormat(&checker->expected, "a base other than its preferred 0x%08lX",
                       (unsigned long)loaded->preferredBase);
            TextFormat(&checker->received, "0x%08lX", (unsigned long)(ULONG_PTR)loaded->module);
            Mismatch(checker, "load address", "-");
        }
    }
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying(checker->context, kPlainNames[which], "-");
        Binding binding = {0};
        ReadBinding(loaded, which, &binding);
        Clear(checker);
        if (strcmp(binding.where.bytes, binding.expected.bytes) != 0) {
            TextShown(&checker->expected, binding.expected.bytes, binding.expected.length);
            TextShown(&checker->received, binding.where.bytes, binding.where.length);
            TextPut(&checker->received,
                    binding.byAnswers ? " (by its answers: its code is of no known form)" : "");
            Mismatch(checker, kPlainNames[which], "-");
        }
    }
}

static void Answer(Text* text, int which, Outcome outcome, const char* window, size_t length,
                   BOOL withBuffer) {
    TextOutcome(text, which, outcome);
    if (withBuffer) {
        TextPut(text, ", buffer ");
        TextHex(text, window, length);
    }
}

// One call of `exported` on `path` (null: a null path) at `placement`, held to one of
// `reference`, which is named `referenceName` in the step block.
static void CheckCall(Checker* checker, int which, AnyFunction reference, const char* referenceName,
                      AnyFunction exported, const TestPath* path, const char* input,
                      int placement) {
    char expectedWindow[kBytesBefore + 264];
    Placed placed = {NULL, expectedWindow, 0};
    Trying(checker->context, referenceName, input);
    if (path != NULL) {
        placed = Place(path->bytes, path->length, placement);
    }
    const Outcome expected = CallPathFunction(reference, which, placed.path);
    memcpy(expectedWindow, placed.window, placed.windowLength);
    Trying(checker->context, kPlainNames[which], input);
    if (path != NULL) {
        placed = Place(path->bytes, path->length, placement);
    }
    const Outcome received = CallPathFunction(exported, which, placed.path);
    const BOOL sameBuffer = memcmp(expectedWindow, placed.window, placed.windowLength) == 0;
    Clear(checker);
    if (!sameBuffer || !SameOutcome(expected, received)) {
        const BOOL withBuffer = path != NULL && (Edits(which) || !sameBuffer);
        Answer(&checker->expected, which, expected, expectedWindow, placed.windowLength,
               withBuffer);
        Answer(&checker->received, which, received, placed.window, placed.windowLength, withBuffer);
        Mismatch(checker, kPlainNames[which], input);
    }
}

// Every export on every path at every placement: `fallbacks` holds each to the model, else to
// the system's function where there is one; the fallbacks also take a null path.
static void CheckAnswers(Checker* checker, const LoadedModule* loaded, const TestPath* paths,
                         size_t pathCount, BOOL fallbacks, const char* context) {
    char systemNames[kFunctionCount][32];
    Text input = {0};
    for (int which = 0; which < kFunctionCount; ++which) {
        _snprintf(systemNames[which], 31, "system's %s", kPlainNames[which]);
        systemNames[which][31] = '\0';
    }
    for (size_t index = 0; index <= pathCount; ++index) {
        const TestPath* path = index < pathCount ? &paths[index] : NULL;
        input.length = 0;
        TextPut(&input, path == NULL ? "null" : path->length == 0 ? "empty" : "");
        if (path == NULL && !fallbacks) {
            break;  // what a system function does with null is the system's affair
        }
        if (path != NULL) {
            TextHex(&input, path->bytes, path->length);
        }
        for (int placement = 0; placement < (path != NULL ? kPlacementCount : 1); ++placement) {
            _snprintf(checker->context, sizeof checker->context - 1, "%s%s%s", context,
                      path != NULL ? ", " : "", path != NULL ? kPlacementNames[placement] : "");
            for (int which = 0; which < kFunctionCount; ++which) {
                const BOOL toSystem = !fallbacks && loaded->system[which] != NULL;
                CheckCall(checker, which, toSystem ? loaded->system[which] : kModel[which],
                          toSystem ? systemNames[which] : "the model", loaded->exports[which], path,
                          input.bytes, placement);
            }
        }
        Send(&checker->records);
    }
    free(input.bytes);
}

// Empties (`restore` false) or refills every slot that the exports' code names.
static void SetSlots(const LoadedModule* loaded, DWORD* saved, BOOL restore) {
    for (int which = 0; which < kFunctionCount; ++which) {
        DWORD* slot = SlotOf(loaded, which);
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
    Clear(checker);
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            (LPCSTR)(ULONG_PTR)loaded->exports[0], &still)) {
        TextPut(&checker->expected, "no module at its address");
        TextFormat(&checker->received, "the module still loaded at 0x%08lX",
                   (unsigned long)(ULONG_PTR)still);
        Mismatch(checker, "detach", "-");
    }
}

int RunSelfTestChild(const char* module, const char* run, const char* first) {
    const BOOL relocated = strcmp(run, "relocated") == 0;
    const int firstPart = atoi(first);
    if ((!relocated && strcmp(run, "loaded") != 0) || firstPart < 0 || firstPart >= kPartCount ||
        !InitPlacements()) {
        return kBadUsage;
    }
    InitAnsiCodePage();
    char context[48];
    _snprintf(context, sizeof context - 1, "%scode page %u", relocated ? "relocated, " : "",
              GetACP());
    context[sizeof context - 1] = '\0';
    Checker checker;
    memset(&checker, 0, sizeof checker);
    strcpy(checker.context, context);
    LoadedModule loaded;
    Text error = {0};
    if (!LoadModuleUnderTest(module, relocated, context, &loaded, &error)) {
        // Relocated, the module fails; loaded normally, it cannot be used.
        if (relocated) {
            TextFormat(&checker.records, "stopped\tbinding\t%s\tattach\t%s\n", context,
                       error.bytes);
        } else {
            TextFormat(&checker.records, "unusable\t%s\n", error.bytes);
        }
        Send(&checker.records);
        return kPassed;
    }
    TestPath* paths = NULL;
    const size_t pathCount = MakeTestPaths(&paths);
    DWORD saved[kFunctionCount] = {0};
    for (int part = firstPart; part < kPartCount; ++part) {
        checker.part = kPartNames[part];
        checker.checks = 0;
        strcpy(checker.context, context);
        if (part == kBindingPart) {
            CheckBinding(&checker, &loaded);
        } else if (part == kDetachPart) {
            CheckDetach(&checker, &loaded);
        } else if (part == kForwardingPart) {
            CheckAnswers(&checker, &loaded, paths, pathCount, FALSE, context);
        } else {
            SetSlots(&loaded, saved, FALSE);
            CheckAnswers(&checker, &loaded, paths, pathCount, TRUE, context);
            SetSlots(&loaded, saved, TRUE);
        }
        TextFormat(&checker.records, "end\t%s\t%lu\n", checker.part, checker.checks);
        Send(&checker.records);
    }
    // Whatever happens from here on happens after the module is gone.
    Trying(context, "exit", "-");
    return kPassed;
}
