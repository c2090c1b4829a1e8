// Calls the five functions on a few sample paths and prints one tab-separated line per call:
// function, path, answer, each string as <its bytes in hexadecimal>. tools/demo runs it with and without the system library and sets the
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

// A string as its bytes in hexadecimal: tools/demo shows it as the probe shows a path.
std::string Hex(const char* text) {
    std::string bytes;
    for (const char* position = text; *position != '\0'; ++position) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(*position));
        bytes += digits;
    }
    return "<" + bytes + ">";
}

void Print(const char* function, const char* path, const std::string& answer) {
    std::printf("%s\t%s\t%s\n", function, Hex(path).c_str(), answer.c_str());
}

}  // namespace

int main() {
    for (const char* path : kSamplePaths) {
        Print("PathFindExtensionA", path, Hex(PathFindExtensionA(path)));
        Print("PathFindFileNameA", path, Hex(PathFindFileNameA(path)));
        Print("PathIsUNCA", path, PathIsUNCA(path) ? "TRUE" : "FALSE");

        char buffer[MAX_PATH];
        std::strcpy(buffer, path);
        PathRemoveExtensionA(buffer);
        Print("PathRemoveExtensionA", path, Hex(buffer));

        std::strcpy(buffer, path);
        const BOOL stripped = PathStripToRootA(buffer);
        Print("PathStripToRootA", path,
              std::string(stripped ? "TRUE " : "FALSE ") + Hex(buffer));
    }
    return 0;
}
