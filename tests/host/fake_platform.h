// A scriptable stand-in for the platform calls of the portable core, for native builds.
#pragma once

#include "platform/platform.h"

struct FakePlatform {
    UINT ansiCodePage = 1252;
    BOOL codePageIsValid = TRUE;
    BOOL cpInfoSucceeds = TRUE;
    CPINFO cpInfo{1, {'?', 0}, {}};
    // Bytes that IsCharAlphaA accepts besides the ASCII letters, which it always does.
    bool extraAlphabetic[256] = {};

    int getAcpCalls = 0;
    int isValidCodePageCalls = 0;
    int getCpInfoCalls = 0;
};

// Reset before each test that uses it.
extern FakePlatform g_fakePlatform;

// A CPINFO for a double-byte code page with the given LeadByte bytes.
CPINFO DoubleByteCpInfo(const BYTE (&leadBytes)[MAX_LEADBYTES]);

// Builds the description of `codePage` from the fake and publishes it in g_mbCodePage.
void UseCodePage(UINT codePage);
