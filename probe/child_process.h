// Every use of the module under test happens in a child process of the probe, never in the
// probe's own: a module that crashes or hangs ends or stalls only its child, which the probe
// waits for with a time limit, and whose last step it can still read.
//
// The parent hands each child a small block of shared memory. Before each call into the module
// the child writes there what it is trying (group, context, function, input); when the child
// crashes its handler adds the exception. So a child that never answers is still named.
#pragma once

#include <windows.h>

#include <string>

struct ChildStep {
    LONG group;  // the self-test's group, or -1 before the first step
    char context[160];
    char function[48];
    char input[2 * MAX_PATH + 8];
    DWORD exceptionCode;  // 0 unless the child crashed
    DWORD exceptionAddress;
    DWORD instanceBase;  // where the module under test lies in the child, once it is there
    DWORD instanceSize;
};

enum class ChildEnd {
    kAnswered,    // it ended with status 0; its output is in `output`
    kCrashed,     // it ended with an exception or another status
    kHung,        // it did not end within the time limit and was ended
    kNotStarted,  // no child could be started (`error` says why)
};

struct ChildResult {
    ChildEnd end = ChildEnd::kNotStarted;
    DWORD exitCode = 0;
    DWORD error = 0;
    std::string output;
    ChildStep step{};
};

// Runs this program again as `<program> --step <block> <arguments>`, with no crash dialogs, its
// standard output and error read through a pipe, and waits at most `timeLimitMs` for it.
ChildResult RunChild(const std::string& arguments, DWORD timeLimitMs);

// "an exception 0xC0000005 (access violation) at pathlyn.dll+0x1234"-like words for a child
// that crashed, or "no answer within N s" for one that hung.
std::string ChildEndText(const ChildResult& result, DWORD timeLimitMs);

// In the child: takes over the block that `--step` names and installs the crash handler.
// False when the block cannot be had.
bool BecomeChild(const char* blockHandle);

// In the child: what it tries next. `input` is the path as hexadecimal bytes, "null" or "-".
void Trying(int group, const std::string& context, const char* function, const std::string& input);

// In the child: where the module under test lies, so that a crash can be placed in it.
void TryingInstance(HMODULE module);
