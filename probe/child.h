// Every use of the module runs in a child process of the probe (`pathlyn-probe --step BLOCK PIPE
// ...`). Its standard input, output and error are the NUL device, so nothing the module writes
// reaches the probe: the child reports through an inherited pipe that only its command line
// names. Before each call into the module it writes what it tries into a shared block, where its
// crash handler adds the exception, so a child that never reports is still named.
#pragma once

#include <windows.h>

#include "text.h"

typedef struct StepBlock {
    char group[16];
    char context[96];
    char function[32];
    char input[2 * MAX_PATH + 8];  // hexadecimal bytes, "empty", "null" or "-"
    DWORD exceptionCode;           // 0 unless the child crashed
    DWORD exceptionAddress;
    DWORD moduleBase;  // where the module lies in the child, once it is there
    DWORD moduleSize;
} StepBlock;

typedef enum ChildEnd { kChildReported, kChildCrashed, kChildHung, kChildNotStarted } ChildEnd;

typedef struct ChildRun {
    ChildEnd end;    // kChildReported: it exited with status 0
    DWORD status;    // its exit status, or why it did not start
    Text output;     // what came through the pipe
    StepBlock step;  // the block as the child left it, each string terminated
} ChildRun;

// Runs `<program> --step <block> <pipe> <arguments>`, waiting at most `timeLimitMs` for it.
void RunChild(const char* arguments, DWORD timeLimitMs, ChildRun* run);
// "an exception 0xC000001D (illegal instruction) at the module's +0x1234", "no answer within
// 3 s", "an exit of the child with status 0, before its report".
void TextChildEnd(Text* text, const ChildRun* run, DWORD timeLimitMs);

// The next whole record of `output` from `*at` on, split in place at its tabs into at most `most`
// fields: their number, 0 when no whole record is left, `most` + 1 for too many.
size_t NextRecord(Text* output, size_t* at, char** fields, size_t most);

// In the child: takes over the block and the pipe that its command line names, with crash
// dialogs off and the crash handler in place. False when either cannot be had.
BOOL BecomeChild(const char* block, const char* pipe);
void Trying(const char* group, const char* context, const char* function, const char* input);
void TryingModule(HMODULE module);
void Send(Text* records);  // and empties them
