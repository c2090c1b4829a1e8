// pathlyn-probe --self-test: two children, one with the module as the loader loads it
// ("loaded") and one with its preferred base taken, so that it must be relocated ("relocated").
// Each runs the same fixed list of parts and ends each with the count of checks it made; the
// probe computes the count each part must make from the same test paths, so a part that is
// missing, short or extra, or a child that ends early, is a failure.
#pragma once

#include <windows.h>

typedef enum Part { kBindingPart, kForwardingPart, kFallbacksPart, kDetachPart, kPartCount } Part;

// The parts' names, which are also their groups' names.
extern const char* const kPartNames[kPartCount];

// The checks `part` makes over `paths` test paths; the relocated child's binding part also
// checks where the module lies.
unsigned long ChecksOfPart(Part part, BOOL relocated, size_t paths);

enum SelfTestStatus { kPassed = 0, kFailed = 1, kUnusable = 2, kBadUsage = 64 };

// The probe's side. `module` is a full path.
int RunSelfTest(const char* module, BOOL json, BOOL all, DWORD timeLimitMs);

// A child's side: `run` is "loaded" or "relocated"; runs the parts from `first` on.
int RunSelfTestChild(const char* module, const char* run, const char* first);
