// pathlyn-probe's report: what the module binds on this system, the code page, and the five
// answers for each path given. The module is loaded in a child process, which writes the
// report; the probe passes it on once the child has ended well.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ReportOptions {
    std::string module;  // a full path
    bool json = false;
    std::vector<std::string> paths;  // their bytes
    DWORD timeLimitMs = 0;
};

// Exit status: 0 done, 1 the module crashed or hung on a path, 2 it cannot be used.
int RunReport(const ReportOptions& options);

// In the child: loads the module, writes the report to stdout; the exit status the probe gives.
int RunReportChild(const std::string& module, bool json, const std::vector<std::string>& paths);
