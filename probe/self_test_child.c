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
        Trying(checker->part, checker->context, kPlainNames[which], "-");
        Binding binding = {0};
        ReadBinding(loaded, (PathFunction)which, &binding);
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

static void Answer(Text* text, PathFunction which, Outcome outcome, const char* window,
                   size_t length, BOOL withBuffer) {
    TextOutcome(text, which, outcome);
    if (withBuffer) {
        TextPut(text, ", buffer ");
        TextHex(text, window, length);
    }
}

// One call of `exported` on `path` (null: a null path) at `placement`, held to one of
// `reference`, which is named `referenceName` in the step block.
static void CheckCall(Checker* checker, PathFunction which, AnyFunction reference,
                      const char* referenceName, AnyFunction exported, const TestPath* path,
                      const char* input, int placement) {
    char expectedWindow[kBytesBefore + 264];
    Placed placed = {NULL, expectedWindow, 0};
    Trying(checker->part, checker->context, referenceName, input);
    if (path != NULL) {
        placed = Place(path->bytes, path->length, placement);
    }
    const Outcome expected = CallPathFunction(reference, which, placed.path);
    memcpy(expectedWindow, placed.window, placed.windowLength);
    Trying(checker->part, checker->context, kPlainNames[which], input);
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
static void CheckAnswers(Checker* checker, const LoadedModule* loaded, const TestPaths* paths,
                         BOOL fallbacks, const char* context) {
    char systemNames[kFunctionCount][32];
    Text input = {0};
    for (int which = 0; which < kFunctionCount; ++which) {
        _snprintf(systemNames[which], 31, "system's %s", kPlainNames[which]);
        systemNames[which][31] = '\0';
    }
    for (size_t index = 0; index <= paths->count; ++index) {
        const TestPath* path = index < paths->count ? &paths->paths[index] : NULL;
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
                      path != NULL ? ", " : "", path != NULL ? PlacementName(placement) : "");
            for (int which = 0; which < kFunctionCount; ++which) {
                const BOOL toSystem = !fallbacks && loaded->system[which] != NULL;
                CheckCall(checker, (PathFunction)which,
                          toSystem ? loaded->system[which] : kModel[which],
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
        DWORD* slot = SlotOf(loaded->module, loaded->exports[which]);
        DWORD protection = 0;
        if (slot != NULL && VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
            saved[which] = restore ? saved[which] : *slot;
            *slot = restore ? saved[which] : 0;
            VirtualProtect(slot, sizeof *slot, protection, &protection);
        }
    }
}

static void CheckDetach(Checker* checker, const LoadedModule* loaded) {
    Trying(checker->part, checker->context, "detach", "-");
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
    if (!LoadModuleUnderTest(module, relocated, kPartNames[kBindingPart], context, &loaded,
                             &error)) {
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
    TestPaths paths;
    MakeTestPaths(&paths);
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
            CheckAnswers(&checker, &loaded, &paths, FALSE, context);
        } else {
            SetSlots(&loaded, saved, FALSE);
            CheckAnswers(&checker, &loaded, &paths, TRUE, context);
            SetSlots(&loaded, saved, TRUE);
        }
        TextFormat(&checker.records, "end\t%s\t%lu\n", checker.part, checker.checks);
        Send(&checker.records);
    }
    // Whatever happens from here on happens after the module is gone.
    Trying(kPartNames[kDetachPart], context, "exit", "-");
    return kPassed;
}
