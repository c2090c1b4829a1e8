// The probe's parts: text (text.c), the child processes that run the module and their records
// (child.c), the module under test (module.c), and the two modes (report.c, self_test.c).
#pragma once

#include <windows.h>

#include <stddef.h>

enum Status { kPassed = 0, kFailed = 1, kUnusable = 2, kBadUsage = 64 };

// --- text.c: a growing byte buffer, for people (\\ and \xHH) and for scripts (hex, JSON) ---
typedef struct Text {
    char* bytes;  // terminated once anything was added
    size_t length;
    size_t capacity;
} Text;

void TextAdd(Text* text, const char* bytes, size_t length);
void TextPut(Text* text, const char* string);
void TextFormat(Text* text, const char* format, ...);
// Printable ASCII as it is but for the backslash and the double quote, which get a backslash
// before them; every other byte as \xHH.
void TextShown(Text* text, const char* bytes, size_t length);
// A path for people: its shown bytes in quotes and, where they hold characters beyond ASCII that
// the ANSI code page has, all printable, the text in UTF-8 in brackets: "a\\\x83\\" (a\<char>).
void TextPath(Text* text, const char* bytes, size_t length);
void TextHex(Text* text, const char* bytes, size_t length);
// An address at the pointer's width: 0x1000A000, 0x000000018000A000.
void TextAddress(Text* text, ULONG_PTR address);
// TextFormat's conversion of a LONG_PTR: msvcrt before Vista knows %I64, not %ll.
#if defined(_WIN64)
#define LONG_PTR_FORMAT "I64d"
#else
#define LONG_PTR_FORMAT "ld"
#endif
// The bytes, read in the process's ANSI code page, as a JSON string with its quotes, in ASCII.
void TextJson(Text* text, const char* bytes, size_t length);
// The bytes of `length` hexadecimal digits; false for other than hex digits or an odd length.
BOOL ParseHex(const char* hex, size_t length, char* bytes);
// "the file is not a valid Windows module (193)", "error 317, for which the system has no
// message"; "an exception 0xC0000005 (access violation)".
void TextErrorWords(Text* text, DWORD error);
void TextExceptionWords(Text* text, DWORD code);
void TextWrite(const Text* text, DWORD standardHandle);
// One line on the standard error; with `json`, first {"module": ..., "error": words} on the
// standard output, to which the self-test adds "unusable": words and "passed": false.
void PrintModuleError(const char* module, const char* words, BOOL json, BOOL selfTest);

// --- child.c: every use of the module runs in a child (`pathlyn-probe --step BLOCK PIPE ...`)
// with NUL standard handles, reporting through an inherited pipe that only its command line
// names; before each call into the module it writes what it tries into a shared block, where its
// exception handlers add the exception, so a child that never reports is named.
typedef struct StepBlock {
    char context[96];
    char function[32];
    char input[2 * MAX_PATH + 8];  // hexadecimal bytes, "empty", "null" or "-"
    DWORD exceptionCode;           // 0 unless the child crashed
    ULONG_PTR exceptionAddress;
    ULONG_PTR moduleBase;
    SIZE_T moduleSize;
} StepBlock;

typedef enum ChildEnd { kChildReported, kChildCrashed, kChildHung, kChildNotStarted } ChildEnd;

typedef struct ChildRun {
    ChildEnd end;    // kChildReported: it exited with status 0
    DWORD status;    // its exit status, or why it did not start
    Text output;     // what came through the pipe
    StepBlock step;  // as the child left it, each string cut at its first byte of another kind
} ChildRun;

// A child that loads `module` and runs `run` ("loaded", "relocated" or "report") from the part
// `first` on, given `paths` (hexadecimal bytes, "-" for an empty one, each after a space).
void RunModule(const char* run, int first, const char* module, const char* paths, DWORD timeLimitMs,
               ChildRun* child);
// "an exception 0xC000001D (illegal instruction) at the module's +0x1234", "no answer within
// 3 s", "an exit of the child with status 0, before its report".
void TextChildEnd(Text* text, const ChildRun* run, DWORD timeLimitMs);
// Why the module cannot be used: the child did not start, or, `inAttach`, the load crashed or
// hung. False, with nothing written, otherwise.
BOOL TextUnusable(Text* text, const ChildRun* run, DWORD timeLimitMs, BOOL inAttach);

// The records a child sends, a line each of tab-separated fields of printable ASCII, each shorter
// than kLongestField: library (path in hex, state), binding (to, where in hex, 1 by its answers),
// path (hex, the answers), mismatch (part, context, function, input, expected, received), end
// (part, checks), unusable (words); kBadRecord: one of no known form.
enum { kLibraryRecord, kBindingRecord, kPathRecord, kMismatchRecord, kEndRecord, kUnusableRecord };
enum { kBadRecord = kUnusableRecord + 1, kNoRecord };  // kNoRecord: no whole record is left
enum { kLongestField = 2048, kMostFields = 9 };
// The next record of `output` from `*offset` on, split in place into its `fields` (the name
// first); `*offset` is then where the one after it starts.
int NextRecord(Text* output, size_t* offset, char** fields);

// In the child: takes over the block and the pipe, with the exception handlers in place.
BOOL BecomeChild(const char* block, const char* pipe);
void Trying(const char* context, const char* function, const char* input);
SIZE_T TryingModule(HMODULE module);  // notes where the module lies; the size of its image
void Send(Text* records);             // and empties them

// --- module.c: the five functions and the module under test ---
typedef void (*AnyFunction)(void);
enum { kFunctionCount = 5 };
enum { kFindExtension, kFindFileName, kIsUnc, kRemoveExtension, kStripToRoot };
extern const char* const kPlainNames[kFunctionCount];
// The module's own fallbacks over the plain searches, reading the probe's description of the
// code page; PathIsUNCA has none and gives FALSE.
extern const AnyFunction kModel[kFunctionCount];

// A pointer result as null or its offset from the path, a BOOL as its value, nothing for
// PathRemoveExtensionA: its bytes are equal exactly when the answers are.
typedef struct Outcome {
    BOOL isNull;
    LONG_PTR value;
} Outcome;
static inline BOOL SameOutcome(Outcome one, Outcome other) {
    return one.isNull == other.isNull && one.value == other.value;
}

Outcome CallPathFunction(AnyFunction function, int which, char* path);
void TextOutcome(Text* text, int which, Outcome outcome);  // "+3", "null", "1", "returned"
static inline BOOL Edits(int which) {                      // the two that edit the path
    return which >= kRemoveExtension;
}

// In a child: the system library, loaded by its full path, and the module, loaded as the loader
// loads it or, `relocated`, with its preferred base taken.
typedef struct LoadedModule {
    HMODULE module;
    AnyFunction exports[kFunctionCount];
    AnyFunction system[kFunctionCount];  // null where the system library lacks one
    SIZE_T imageSize;
    BOOL relocated;
    ULONG_PTR preferredBase;  // the module file's, when relocated
} LoadedModule;

// Where an export sends its calls, read from its slot; `to` "system", "fallback" or "other".
typedef struct Binding {
    Text where;     // raw bytes: "C:\...\x.dll!Name", "fallback", ...
    Text expected;  // the system library's function, or "fallback"
    const char* to;
    BOOL byAnswers;  // its code is of no known form
} Binding;

void ReadBinding(const LoadedModule* loaded, int which, Binding* binding);
ULONG_PTR* SlotOf(const LoadedModule* loaded, int which);  // null for an export of another form
// The child of either mode: sends the system library's record, loads the module, saying
// "attach" in the block, or sends why it cannot be used, then runs the parts or the report.
int RunModuleChild(const char* run, const char* first, const char* module, char** given, int count);

// --- The modes, each with its probe's side and its child's side ---
int RunReport(const char* module, BOOL json, char** paths, int count, DWORD timeLimitMs);
int RunSelfTest(const char* module, BOOL json, BOOL all, DWORD timeLimitMs);
int SendReport(const LoadedModule* loaded, char** paths, int count);
// --check (check.c): where each file given takes the five functions from, read from its import
// tables; kPassed when each that it imports is pathlyn's, kFailed when one is not, kUnusable
// when a file cannot be read as a module: the worst of the files.
int RunCheck(char** files, int count, BOOL json);
// The self-test's parts from `first` on, given the context they are run in.
int RunParts(const LoadedModule* loaded, const char* context, int first);
// The system library's record, its path's bytes from hexadecimal digits and its state: "<path>:
// <state>", or {"path", "hex", "state"}.
void TextLibrary(Text* out, BOOL json, const char* hex, const char* state);

// --- signature.c: "Authenticode, signed by CN=..." or "not signed", or {"state", "signer"} ---
void TextSignature(Text* out, const char* module, BOOL json);

// --- verify.c: `--verify [--json] [FOLDER]`, the files that FOLDER's SHA256SUMS lists ---
int RunVerifyCommand(int argc, char** argv);
