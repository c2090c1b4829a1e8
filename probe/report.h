// pathlyn-probe's report: what the module binds on this system, the code page, and the five
// answers for each path given. A child loads the module and sends its raw answers; the probe
// formats them, so its output is whole and valid whatever the module does.
#pragma once

#include <windows.h>

enum ReportStatus { kReported = 0, kModuleFailed = 1, kModuleUnusable = 2 };

// `paths` are the given paths as hexadecimal bytes ("-" for an empty one).
int RunReport(const char* module, BOOL json, char** paths, int count, DWORD timeLimitMs);

int RunReportChild(const char* module, char** paths, int count);
