// Calls the five functions on a few sample paths and prints one tab-separated line per call:
// function, path, answer. tools/demo runs it with and without the system library and sets the
// two answers side by side.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pathlyn.h"

namespace {

const char* const kSamplePaths[] = {
    "C:\\Users\\ada\\notes.txt",
    "C:\\",
    "\\\\server\\share\\reports\\q3.final.xlsx",
    "\\\\server\\share",
    "archive.tar.gz",
    "build.d\\Makefile",
    "C:\\dir\\",
    "\\\\?\\C:\\long\\path.bin",
};

// As the probe shows a path (docs/probe.md): a backslash and a quote with a backslash before
// them, bytes that are not printable ASCII as \xHH. The samples are ASCII, so no text in the
// code page follows.
std::string Quoted(const char* text) {
    std::string quoted = "\"";
    for (const char* position = text; *position != '\0'; ++position) {
        const auto value = static_cast<unsigned char>(*position);
        if (value == '\\' || value == '"') {
            quoted += '\\';
            quoted += *position;
        } else if (value >= 0x20 && value < 0x7F) {
            quoted += *position;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", value);
            quoted += escape;
        }
    }
    return quoted + "\"";
}

void Print(const char* function, const char* path, const std::string& answer) {
    std::printf("%s\t%s\t%s\n", function, Quoted(path).c_str(), answer.c_str());
}

}  // namespace

int main() {
    for (const char* path : kSamplePaths) {
        Print("PathFindExtensionA", path, Quoted(PathFindExtensionA(path)));
        Print("PathFindFileNameA", path, Quoted(PathFindFileNameA(path)));
        Print("PathIsUNCA", path, PathIsUNCA(path) ? "TRUE" : "FALSE");

        char buffer[MAX_PATH];
        std::strcpy(buffer, path);
        PathRemoveExtensionA(buffer);
        Print("PathRemoveExtensionA", path, Quoted(buffer));

        std::strcpy(buffer, path);
        const BOOL stripped = PathStripToRootA(buffer);
        Print("PathStripToRootA", path,
              std::string(stripped ? "TRUE " : "FALSE ") + Quoted(buffer));
    }
    return 0;
}
