// A plain model of pathlyn's fallbacks, written from their contracts and nothing else: paths
// are walked one character at a time from their start, in a code page given by its lead bytes.
// The self-test holds the module's fallbacks to it.
#pragma once

#include <windows.h>

#include <string>

// The code-page description the module should build.
struct ModelCodePage {
    UINT codePage = 0;
    bool isMultibyte = false;
    bool leadBytes[256] = {};
};

// What the module's description must be when GetACP gives `codePage`, IsValidCodePage
// `isValid` and GetCPInfo `infoResult` with `info` (the last three asked only where the module
// must ask them).
ModelCodePage ExpectedCodePage(UINT codePage, BOOL isValid, BOOL infoResult, const CPINFO& info);

// The fallbacks' answers. Pointers are offsets into the path, -1 for null; a null path is
// passed as nullptr.
int ModelFindExtension(const ModelCodePage& page, const char* path);
int ModelFindFileName(const ModelCodePage& page, const char* path);
// The path afterwards; a null path stays null and gives "".
std::string ModelRemoveExtension(const ModelCodePage& page, const char* path);
BOOL ModelStripToRoot(const ModelCodePage& page, const char* path, std::string& after);
