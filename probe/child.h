// Every use of the module runs in a child process of the probe (`pathlyn-probe --step BLOCK PIPE
// ...`). Its standard input, output and error are the NUL device, so nothing the module writes
// reaches the probe; the child reports through an inherited pipe whose handle only its command
// line names, and, before each call into the module, writes what it tries into a shared block,
// where its crash handler adds the exception. So a child that never reports is still named.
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
    ChildEnd end;
    DWORD status;  // the exit status, or why no child started
    Text output;   // what came through the pipe
    StepBlock step;  // the block as the child left it, each string terminated
} ChildRun;

// Runs `<program> --step <block> <pipe> <arguments>` and waits at most `timeLimitMs` for it.
void RunChild(const char* arguments, DWORD timeLimitMs, ChildRun* run);

// "an exception 0xC000001D (illegal instruction) at the module's +0x1234", "no answer within
// 3 s", or "an exit of the child with status 0, before its report".
void TextChildEnd(Text* text, const ChildRun* run, DWORD timeLimitMs);

// In the child: takes over the block and the pipe its command line names, with crash dialogs
// off and the crash handler in place. False when either cannot be had.
BOOL BecomeChild(const char* block, const char* pipe);
void Trying(const char* group, const char* context, const char* function, const char* input);
void TryingModule(HMODULE module);
// Sends the records in `text` to the probe, and empties `text`.
void Send(Text* text);
