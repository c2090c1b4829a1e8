// pathlyn-probe --self-test: judges the module on this system, on both of its branches.
#pragma once

#include <string>

enum SelfTestStatus { kSelfTestPassed = 0, kSelfTestFailed = 1, kSelfTestUnusable = 2 };

// Checks the module file at `module`, writes the report (text or JSON) to stdout, and returns
// kSelfTestPassed when everything holds, kSelfTestFailed when something does not, and
// kSelfTestUnusable when the module cannot be loaded, mapped or bound.
SelfTestStatus RunSelfTest(const std::string& module, bool json);
