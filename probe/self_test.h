// pathlyn-probe --self-test: judges the module on this system, on both of its branches. The
// probe runs the module's normal load in a child process, the private instances in another,
// and gathers their reports; after a crash or a hang it names what was tried and goes on in a
// new child from the next part.
#pragma once

#include <windows.h>

#include <string>

enum SelfTestStatus { kSelfTestPassed = 0, kSelfTestFailed = 1, kSelfTestUnusable = 2 };

struct SelfTestOptions {
    std::string module;  // a full path
    bool json = false;
    bool all = false;        // every mismatch, not the first of each function
    DWORD timeLimitMs = 0;   // for each child
};

// Checks the module file, writes the report (text or JSON) to stdout, and returns
// kSelfTestPassed when everything holds, kSelfTestFailed when something does not (a crash or a
// hang of the module included), and kSelfTestUnusable when the module cannot be loaded, mapped,
// attached or bound.
SelfTestStatus RunSelfTest(const SelfTestOptions& options);

// In a child: runs the parts of `run` on the module, from part `first` on, and writes their
// records to stdout: "forwarding" (the module's normal load, part 0 alone) or "private" (each
// private instance in turn). False for parts that do not exist.
bool RunSelfTestPart(const std::string& module, const std::string& run, int first, bool all);
