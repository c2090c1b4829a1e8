// The self-test's parts in a child. Each part sends its mismatches as it finds them and ends
// with its count of checks:
// - binding: each export sends its calls to the system library's function wherever the system
//   has one, and to its fallback where it lacks it (and, relocated, the module lies elsewhere
//   than its preferred base);
// - forwarding: each export answers exactly as a direct call of what it should be bound to;
// - fallbacks: with every slot emptied, each export answers as the model, in this process's
//   code page, also for a null path;
// - detach: after FreeLibrary the instance is gone.
// Every call is made on each test path at every placement, and the whole buffer compared.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "binding.h"
#include "child.h"
#include "loaded_module.h"
#include "multibyte/mb_code_page.h"
#include "placement.h"
#include "self_test.h"
#include "test_paths.h"

typedef struct Checker {
    Text records;
    unsigned long checks;
    const char* part;
    char context[96];
} Checker;

static void Mismatch(Checker* checker, const char* context, const char* function,
                     const char* input, const Text* expected, const Text* received) {
    TextPut(&checker->records, "mismatch\t");
    TextPut(&checker->records, checker->part);
    TextPut(&checker->records, "\t");
    TextPut(&checker->records, context);
    TextPut(&checker->records, "\t");
    TextPut(&checker->records, function);
    TextPut(&checker->records, "\t");
    TextPut(&checker->records, input);
    TextPut(&checker->records, "\t");
    TextAdd(&checker->records, expected->bytes, expected->length);
    TextPut(&checker->records, "\t");
    TextAdd(&checker->records, received->bytes, received->length);
    TextPut(&checker->records, "\n");
}

static void CheckBinding(Checker* checker, const LoadedModule* loaded) {
    Text expected = {0};
    Text received = {0};
    Text where = {0};
    Binding binding = {0};
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying(checker->part, checker->context, kPlainNames[which], "-");
        ReadBinding(loaded->module, (PathFunction)which, loaded->exports[which],
                    loaded->system[which], &binding);
        where.length = 0;
        if (loaded->system[which] != NULL) {
            TextWhere(&where, (ULONG_PTR)loaded->system[which]);
        } else {
            TextPut(&where, "fallback");
        }
        ++checker->checks;
        if (where.length != binding.where.length ||
            memcmp(where.bytes, binding.where.bytes, where.length) != 0) {
            expected.length = received.length = 0;
            TextShown(&expected, where.bytes, where.length);
            TextShown(&received, binding.where.bytes, binding.where.length);
            if (binding.byAnswers) {
                TextPut(&received, " (by its answers: its code is of no known form)");
            }
            Mismatch(checker, checker->context, kPlainNames[which], "-", &expected, &received);
        }
    }
    TextFree(&expected);
    TextFree(&received);
    TextFree(&where);
    TextFree(&binding.where);
}

static void CheckRelocation(Checker* checker, const LoadedModule* loaded) {
    ++checker->checks;
    if (loaded->preferredBase == 0 || (ULONG_PTR)loaded->module == loaded->preferredBase) {
        Text expected = {0};
        Text received = {0};
        TextFormat(&expected, "a base other than its preferred 0x%08lX",
                   (unsigned long)loaded->preferredBase);
        TextFormat(&received, "0x%08lX", (unsigned long)(ULONG_PTR)loaded->module);
        Mismatch(checker, checker->context, "load address", "-", &expected, &received);
        TextFree(&expected);
        TextFree(&received);
    }
}

static void TextAnswer(Text* text, PathFunction which, Outcome outcome, const char* window,
                       size_t length, BOOL withBuffer) {
    text->length = 0;
    TextOutcome(text, which, outcome);
    if (withBuffer) {
        TextPut(text, ", buffer ");
        TextHex(text, window, length);
    }
}

// One call of `exported` on `path` at `placement`, held to one of `reference`.
static void CheckCall(Checker* checker, PathFunction which, AnyFunction reference,
                      const char* referenceName, AnyFunction exported, const TestPath* path,
                      const char* input, int placement) {
    char expectedWindow[kBytesBefore + 264];
    Trying(checker->part, checker->context, referenceName, input);
    Placed placed = Place(path->bytes, path->length, placement);
    const Outcome expected = CallPathFunction(reference, which, placed.path);
    memcpy(expectedWindow, placed.window, placed.windowLength);
    Trying(checker->part, checker->context, kPlainNames[which], input);
    placed = Place(path->bytes, path->length, placement);
    const Outcome received = CallPathFunction(exported, which, placed.path);
    ++checker->checks;
    const BOOL sameBuffer = memcmp(expectedWindow, placed.window, placed.windowLength) == 0;
    if (!sameBuffer || !SameOutcome(expected, received)) {
        Text expectedText = {0};
        Text receivedText = {0};
        const BOOL withBuffer = Edits(which) || !sameBuffer;
        TextAnswer(&expectedText, which, expected, expectedWindow, placed.windowLength,
                   withBuffer);
        TextAnswer(&receivedText, which, received, placed.window, placed.windowLength,
                   withBuffer);
        Mismatch(checker, checker->context, kPlainNames[which], input, &expectedText,
                 &receivedText);
        TextFree(&expectedText);
        TextFree(&receivedText);
    }
}

// Every export on every path at every placement: `fallbacks` holds each to the model, else to
// the system's function where there is one.
static void CheckAnswers(Checker* checker, const LoadedModule* loaded, const TestPaths* paths,
                         BOOL fallbacks, const char* context) {
    static char systemNames[kFunctionCount][32];
    Text input = {0};
    for (size_t index = 0; index < paths->count; ++index) {
        const TestPath* path = &paths->paths[index];
        input.length = 0;
        if (path->length == 0) {
            TextPut(&input, "empty");
        } else {
            TextHex(&input, path->bytes, path->length);
        }
        for (int placement = 0; placement < kPlacementCount; ++placement) {
            _snprintf(checker->context, sizeof checker->context - 1, "%s, %s", context,
                      PlacementName(placement));
            for (int which = 0; which < kFunctionCount; ++which) {
                const BOOL toSystem = !fallbacks && loaded->system[which] != NULL;
                _snprintf(systemNames[which], sizeof systemNames[which] - 1, "system's %s",
                          kPlainNames[which]);
                CheckCall(checker, (PathFunction)which,
                          toSystem ? loaded->system[which] : kModel[which],
                          toSystem ? systemNames[which] : "the model",
                          loaded->exports[which], path, input.bytes, placement);
            }
        }
        Send(&checker->records);
    }
    TextFree(&input);
}

static void CheckNullPaths(Checker* checker, const LoadedModule* loaded, const char* context) {
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying(checker->part, context, kPlainNames[which], "null");
        const Outcome expected = CallPathFunction(kModel[which], (PathFunction)which, NULL);
        const Outcome received =
            CallPathFunction(loaded->exports[which], (PathFunction)which, NULL);
        ++checker->checks;
        if (!SameOutcome(expected, received)) {
            Text expectedText = {0};
            Text receivedText = {0};
            TextOutcome(&expectedText, (PathFunction)which, expected);
            TextOutcome(&receivedText, (PathFunction)which, received);
            Mismatch(checker, context, kPlainNames[which], "null", &expectedText, &receivedText);
            TextFree(&expectedText);
            TextFree(&receivedText);
        }
    }
}

// Empties (`restore` false) or refills every slot that the exports' code names.
static void SetSlots(const LoadedModule* loaded, DWORD* saved, BOOL restore) {
    for (int which = 0; which < kFunctionCount; ++which) {
        DWORD* slot = SlotOf(loaded->module, loaded->exports[which]);
        DWORD protection = 0;
        if (slot == NULL || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
            continue;
        }
        if (!restore) {
            saved[which] = *slot;
        }
        *slot = restore ? saved[which] : 0;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }
}

static void CheckDetach(Checker* checker, const LoadedModule* loaded) {
    Trying(checker->part, checker->context, "detach", "-");
    FreeLibrary(loaded->module);
    HMODULE still = NULL;
    ++checker->checks;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)(ULONG_PTR)loaded->exports[0], &still)) {
        Text expected = {0};
        Text received = {0};
        TextPut(&expected, "no module at its address");
        TextFormat(&received, "the module still loaded at 0x%08lX",
                   (unsigned long)(ULONG_PTR)still);
        Mismatch(checker, checker->context, "detach", "-", &expected, &received);
        TextFree(&expected);
        TextFree(&received);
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
    if (!LoadModuleUnderTest(module, relocated, kPartNames[kBindingPart], context, &loaded, &error)) {
        TextPut(&checker.records, relocated ? "stopped\tbinding\t" : "unusable\t");
        if (relocated) {
            TextFormat(&checker.records, "%s\tattach\t", context);
        }
        TextAdd(&checker.records, error.bytes, error.length);
        TextPut(&checker.records, "\n");
        Send(&checker.records);
        return kPassed;
    }
    TextLibraryRecord(&checker.records, &loaded);
    Send(&checker.records);
    TestPaths paths;
    MakeTestPaths(&paths);
    for (int part = firstPart; part < kPartCount; ++part) {
        checker.part = kPartNames[part];
        checker.checks = 0;
        strcpy(checker.context, context);
        if (part == kBindingPart) {
            if (relocated) {
                CheckRelocation(&checker, &loaded);
            }
            CheckBinding(&checker, &loaded);
        } else if (part == kForwardingPart) {
            CheckAnswers(&checker, &loaded, &paths, FALSE, context);
        } else if (part == kFallbacksPart) {
            DWORD saved[kFunctionCount] = {0};
            SetSlots(&loaded, saved, FALSE);
            CheckAnswers(&checker, &loaded, &paths, TRUE, context);
            CheckNullPaths(&checker, &loaded, context);
            SetSlots(&loaded, saved, TRUE);
        } else {
            CheckDetach(&checker, &loaded);
        }
        TextFormat(&checker.records, "end\t%s\t%lu\n", checker.part, checker.checks);
        Send(&checker.records);
    }
    // Whatever happens from here on happens after the module is gone.
    Trying(kPartNames[kDetachPart], context, "exit", "-");
    return kPassed;
}
