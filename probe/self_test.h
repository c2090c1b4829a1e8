// pathlyn-probe --self-test: judges the module on this system, on both of its branches. The
// probe runs each part in a child process of its own (the module's normal load, and each
// private instance), and gathers their reports.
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

// In a child: runs part `index` of `group` ("forwarding", "fallbacks" or "binding") on the
// module and writes its records to stdout. False for a part that does not exist.
bool RunSelfTestPart(const std::string& module, const std::string& group, int index, bool all);
