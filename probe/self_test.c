// The probe's side of the self-test: runs the two children, holds what they send to the parts
// it expects of them, and prints the verdict. After a crash it goes on in a new child from the
// next part; after a hang it skips that child's other parts, which would each wait as long.
#include "self_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "child.h"
#include "multibyte/mb_code_page.h"
#include "placement.h"
#include "test_paths.h"
#include "text.h"

const char* const kPartNames[kPartCount] = {"binding", "forwarding", "fallbacks", "detach"};

// How many mismatches of one function in one group are shown without --all.
enum { kShown = 20, kMostCounts = 64, kLongestRecord = 4096 };

unsigned long ChecksOfPart(Part part, BOOL relocated, size_t paths) {
    const unsigned long calls = (unsigned long)paths * kPlacementCount * 5UL;
    switch (part) {
    case kBindingPart:
        return relocated ? 6UL : 5UL;
    case kForwardingPart:
        return calls;
    case kFallbacksPart:
        return calls + 5UL;  // and a null path to each
    default:
        return 1UL;
    }
}

typedef struct Count {
    int group;
    char function[32];
    unsigned long mismatches;
} Count;

typedef struct Verdict {
    BOOL all;
    unsigned long checks[kPartCount];
    unsigned long mismatches[kPartCount];
    Text shown;  // the shown mismatches: group index, then the fields, tab-separated, a line each
    Count counts[kMostCounts];
    size_t countsUsed;
    Text libraryPath;
    Text libraryState;
    Text stopped;
} Verdict;

// Only printable ASCII but the tab goes into the verdict: a field is bounded and cannot break
// the records, the text or the JSON.
static void AddField(Text* text, const char* field) {
    for (size_t index = 0; field[index] != '\0' && index < kLongestRecord; ++index) {
        const char byte = field[index] >= 0x20 && field[index] < 0x7F ? field[index] : '?';
        TextAdd(text, &byte, 1);
    }
}

static void AddMismatch(Verdict* verdict, int group, const char* context, const char* function,
                        const char* input, const char* expected, const char* received) {
    ++verdict->mismatches[group];
    Count* count = NULL;
    for (size_t index = 0; index < verdict->countsUsed && count == NULL; ++index) {
        if (verdict->counts[index].group == group &&
            strncmp(verdict->counts[index].function, function, 31) == 0) {
            count = &verdict->counts[index];
        }
    }
    if (count == NULL && verdict->countsUsed < kMostCounts) {
        count = &verdict->counts[verdict->countsUsed++];
        count->group = group;
        strncpy(count->function, function, 31);
    }
    if (count != NULL && ++count->mismatches > kShown && !verdict->all) {
        return;
    }
    const char* fields[] = {context, function, input, expected, received};
    TextFormat(&verdict->shown, "%d", group);
    for (size_t index = 0; index < 5; ++index) {
        TextPut(&verdict->shown, "\t");
        AddField(&verdict->shown, fields[index]);
    }
    TextPut(&verdict->shown, "\n");
}

static int GroupOf(const char* name) {
    for (int part = 0; part < kPartCount; ++part) {
        if (strcmp(name, kPartNames[part]) == 0) {
            return part;
        }
    }
    return -1;
}

// Splits `line` in place at its tabs into at most `most` fields; their number.
static size_t Split(char* line, char** fields, size_t most) {
    size_t count = 0;
    fields[count++] = line;
    for (char* at = line; *at != '\0'; ++at) {
        if (*at == '\t') {
            *at = '\0';
            if (count == most) {
                return most + 1;
            }
            fields[count++] = at + 1;
        }
    }
    return count;
}

typedef struct ChildPlan {
    const char* run;
    const char* context;
    BOOL relocated;
    size_t paths;
} ChildPlan;

// Takes in the records of one child that began at part `*next`; moves `*next` past each part
// that ended. False when the child says the module cannot be used (`unusable` says why).
static BOOL TakeRecords(Verdict* verdict, const ChildPlan* plan, Text* output, int* next,
                        BOOL* stopped, Text* unusable) {
    char* line = output->bytes;
    char* end = output->bytes + output->length;
    while (line != NULL && line < end) {
        char* lineEnd = memchr(line, '\n', (size_t)(end - line));
        if (lineEnd == NULL) {
            break;  // a record cut off by the child's end
        }
        *lineEnd = '\0';
        char* fields[8];
        const size_t count = Split(line, fields, 7);
        const int group = *next < kPartCount ? *next : kDetachPart;
        if (strcmp(fields[0], "library") == 0 && count == 3 && verdict->libraryState.length == 0) {
            const size_t length = strlen(fields[1]);
            char bytes[MAX_PATH];
            if (length / 2 < MAX_PATH && ParseHex(fields[1], length, bytes)) {
                TextAdd(&verdict->libraryPath, bytes, length / 2);
            }
            AddField(&verdict->libraryState, fields[2]);
        } else if (strcmp(fields[0], "library") == 0 && count == 3) {
        } else if (strcmp(fields[0], "mismatch") == 0 && count == 7 && *next < kPartCount &&
                   GroupOf(fields[1]) == *next) {
            AddMismatch(verdict, *next, fields[2], fields[3], fields[4], fields[5], fields[6]);
        } else if (strcmp(fields[0], "end") == 0 && count == 3 && *next < kPartCount &&
                   GroupOf(fields[1]) == *next) {
            const unsigned long checks = strtoul(fields[2], NULL, 10);
            const unsigned long wanted = ChecksOfPart((Part)*next, plan->relocated, plan->paths);
            verdict->checks[*next] += checks;
            if (checks != wanted) {
                char expected[48];
                char received[48];
                _snprintf(expected, sizeof expected, "%lu checks", wanted);
                _snprintf(received, sizeof received, "%lu", checks);
                expected[47] = received[47] = '\0';
                AddMismatch(verdict, *next, plan->context, "part", "-", expected, received);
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
            fields[0][fields[0][0] == '\0' ? 0 : strlen(fields[0]) < 40 ? strlen(fields[0]) : 40] =
                '\0';
            AddMismatch(verdict, group, plan->context, "record", "-", "a record of the probe's",
                        fields[0]);
        }
        line = lineEnd + 1;
    }
    return TRUE;
}

static void PrintUnusable(const char* module, const Text* words, BOOL json) {
    Text out = {0};
    if (json) {
        TextPut(&out, "{\"module\": ");
        TextJson(&out, module, strlen(module));
        TextPut(&out, ", \"unusable\": ");
        TextJson(&out, words->bytes, words->length);
        TextPut(&out, ", \"passed\": false}\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
        out.length = 0;
    }
    TextPut(&out, "pathlyn-probe: ");
    TextAdd(&out, words->bytes, words->length);
    TextPut(&out, "\n");
    TextWrite(&out, STD_ERROR_HANDLE);
    TextFree(&out);
}

// Runs one plan's children until its parts are done; false when the module is unusable.
static BOOL RunPlan(Verdict* verdict, const ChildPlan* plan, const char* module,
                    DWORD timeLimitMs, Text* unusable) {
    int next = 0;
    while (next < kPartCount) {
        Text arguments = {0};
        TextFormat(&arguments, "self-test %s %d \"", plan->run, next);
        TextPut(&arguments, module);
        TextPut(&arguments, "\"");
        ChildRun run;
        RunChild(arguments.bytes, timeLimitMs, &run);
        TextFree(&arguments);
        if (run.end == kChildNotStarted) {
            TextPut(unusable, "cannot start a child process: ");
            TextErrorWords(unusable, run.status);
            return FALSE;
        }
        BOOL stopped = FALSE;
        const int first = next;
        if (!TakeRecords(verdict, plan, &run.output, &next, &stopped, unusable)) {
            TextFree(&run.output);
            return FALSE;
        }
        TextFree(&run.output);
        if (stopped || (next == kPartCount && run.end == kChildReported)) {
            return TRUE;
        }
        Text what = {0};
        TextChildEnd(&what, &run, timeLimitMs);
        const StepBlock* step = &run.step;
        // A module that crashes or hangs in its normal attach cannot be used; one that ends the
        // child there, or fails only relocated, fails, and the rest of that child is not run.
        const BOOL attach = strcmp(step->function, "attach") == 0 && first == next;
        if (attach && !plan->relocated &&
            (run.end == kChildHung || step->exceptionCode != 0)) {
            TextPut(unusable, "the module cannot be attached: its load ended with ");
            TextAdd(unusable, what.bytes, what.length);
            TextFree(&what);
            return FALSE;
        }
        const int group = next < kPartCount ? next : kDetachPart;
        AddMismatch(verdict, group, step->context[0] != '\0' ? step->context : plan->context,
                    step->function[0] != '\0' ? step->function : "-",
                    step->input[0] != '\0' ? step->input : "-",
                    run.end == kChildCrashed && step->exceptionCode == 0 ? "the end of its part"
                                                                         : "an answer",
                    what.bytes);
        TextFree(&what);
        if (run.end == kChildHung || attach) {
            if (next + 1 < kPartCount) {
                TextFormat(&verdict->stopped, "the %s child's parts after %s were not run\n",
                           plan->run, kPartNames[next]);
            }
            return TRUE;
        }
        ++next;  // past the part that ended it
    }
    return TRUE;
}

static void PrintVerdict(const Verdict* verdict, const char* module, BOOL json, BOOL passed) {
    Text out = {0};
    const char* line = verdict->shown.bytes;
    if (json) {
        TextPut(&out, "{\"module\": ");
        TextJson(&out, module, strlen(module));
        TextFormat(&out, ",\n \"codePage\": %u,\n \"systemLibrary\": {\"path\": ", GetACP());
        TextJson(&out, verdict->libraryPath.bytes, verdict->libraryPath.length);
        TextPut(&out, ", \"state\": ");
        TextJson(&out, verdict->libraryState.bytes, verdict->libraryState.length);
        TextPut(&out, "},\n \"groups\": {");
        for (int group = 0; group < kPartCount; ++group) {
            TextFormat(&out, "%s\"%s\": {\"checks\": %lu, \"mismatches\": %lu}",
                       group == 0 ? "" : ", ", kPartNames[group], verdict->checks[group],
                       verdict->mismatches[group]);
        }
        TextPut(&out, "},\n \"mismatches\": [");
    } else {
        TextPut(&out, "pathlyn self-test of ");
        TextShown(&out, module, strlen(module));
        TextFormat(&out, ", code page %u\nsystem library ", GetACP());
        TextShown(&out, verdict->libraryPath.bytes, verdict->libraryPath.length);
        TextPut(&out, ": ");
        TextAdd(&out, verdict->libraryState.bytes, verdict->libraryState.length);
        TextPut(&out, "\n");
        for (int group = 0; group < kPartCount; ++group) {
            TextFormat(&out, "%-11s %7lu checks, %lu mismatches\n", kPartNames[group],
                       verdict->checks[group], verdict->mismatches[group]);
        }
    }
    static const char* const kKeys[] = {"context", "function", "input", "expected", "received"};
    for (size_t shown = 0; line != NULL && *line != '\0'; ++shown) {
        const char* lineEnd = strchr(line, '\n');
        char copy[6 * kLongestRecord];
        size_t length = (size_t)(lineEnd - line) < sizeof copy - 1 ? (size_t)(lineEnd - line)
                                                                     : sizeof copy - 1;
        memcpy(copy, line, length);
        copy[length] = '\0';
        char* fields[7];
        Split(copy, fields, 6);
        const char* group = kPartNames[atoi(fields[0])];
        if (json) {
            TextFormat(&out, "%s\n  {\"group\": \"%s\"", shown == 0 ? "" : ",", group);
            for (size_t index = 0; index < 5; ++index) {
                TextFormat(&out, ", \"%s\": ", kKeys[index]);
                TextJson(&out, fields[index + 1], strlen(fields[index + 1]));
            }
            TextPut(&out, "}");
        } else {
            TextFormat(&out, "MISMATCH %s, ", group);
            TextPut(&out, fields[1]);
            TextPut(&out, ", ");
            TextPut(&out, fields[2]);
            TextPut(&out, ", input ");
            TextPut(&out, fields[3]);
            TextPut(&out, ": expected ");
            TextPut(&out, fields[4]);
            TextPut(&out, ", received ");
            TextPut(&out, fields[5]);
            TextPut(&out, "\n");
        }
        line = lineEnd + 1;
    }
    TextPut(&out, json ? "],\n \"notShown\": [" : "");
    for (size_t index = 0, listed = 0; index < verdict->countsUsed; ++index) {
        const Count* count = &verdict->counts[index];
        if (verdict->all || count->mismatches <= kShown) {
            continue;
        }
        if (json) {
            TextFormat(&out, "%s{\"group\": \"%s\", \"function\": ", listed++ == 0 ? "" : ", ",
                       kPartNames[count->group]);
            TextJson(&out, count->function, strlen(count->function));
            TextFormat(&out, ", \"mismatches\": %lu}", count->mismatches - kShown);
        } else {
            TextFormat(&out, "and %lu more mismatches of %s in %s (--all shows every one)\n",
                       count->mismatches - kShown, count->function, kPartNames[count->group]);
        }
    }
    if (json) {
        TextPut(&out, "],\n \"stopped\": ");
        if (verdict->stopped.length == 0) {
            TextPut(&out, "null");
        } else {
            TextJson(&out, verdict->stopped.bytes, verdict->stopped.length - 1);
        }
        TextFormat(&out, ",\n \"passed\": %s}\n", passed ? "true" : "false");
    } else {
        TextAdd(&out, verdict->stopped.bytes, verdict->stopped.length);
        TextPut(&out, passed ? "passed\n" : "FAILED\n");
    }
    TextWrite(&out, STD_OUTPUT_HANDLE);
    TextFree(&out);
}

int RunSelfTest(const char* module, BOOL json, BOOL all, DWORD timeLimitMs) {
    // The children's test paths, made here the same way, without the module.
    InitAnsiCodePage();
    TestPaths paths;
    MakeTestPaths(&paths);
    char loadedContext[32];
    char relocatedContext[48];
    _snprintf(loadedContext, sizeof loadedContext, "code page %u", GetACP());
    _snprintf(relocatedContext, sizeof relocatedContext, "relocated, code page %u", GetACP());
    loadedContext[31] = relocatedContext[47] = '\0';
    const ChildPlan plans[2] = {{"loaded", loadedContext, FALSE, paths.count},
                                {"relocated", relocatedContext, TRUE, paths.count}};
    Verdict verdict;
    memset(&verdict, 0, sizeof verdict);
    verdict.all = all;
    Text unusable = {0};
    for (size_t plan = 0; plan < 2; ++plan) {
        if (!RunPlan(&verdict, &plans[plan], module, timeLimitMs, &unusable)) {
            PrintUnusable(module, &unusable, json);
            return kUnusable;
        }
    }
    BOOL passed = TRUE;
    for (int group = 0; group < kPartCount; ++group) {
        passed = passed && verdict.mismatches[group] == 0;
    }
    PrintVerdict(&verdict, module, json, passed);
    return passed ? kPassed : kFailed;
}
