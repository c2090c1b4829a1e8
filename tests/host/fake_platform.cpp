/*
 * Answers the platform calls from g_fakePlatform, which a test scripts first and can read call
 * counts from afterwards. The code-page queries ignore the page they are asked about, so one
 * scripted answer serves them all. UseCodePage goes on to publish a built description in
 * g_mbCodePage, or a zeroed one when the build fails.
 */
#include "fake_platform.h"

#include <cstring>

#include "multibyte/mb_code_page.h"

FakePlatform g_fakePlatform;

CPINFO DoubleByteCpInfo(const BYTE (&leadBytes)[MAX_LEADBYTES]) {
    CPINFO info{2, {'?', 0}, {}};
    std::memcpy(info.LeadByte, leadBytes, sizeof info.LeadByte);
    return info;
}

// Replaces the whole script, so settings such as extraAlphabetic must follow this call.
void UseCodePage(UINT codePage) {
    g_fakePlatform = FakePlatform{};
    g_fakePlatform.ansiCodePage = codePage;
    MbCodePage description{};
    if (!BuildAnsiCodePage(&description)) {
        description = MbCodePage{};
    }
    g_mbCodePage = description;
}

extern "C" {

UINT GetACP() {
    ++g_fakePlatform.getAcpCalls;
    return g_fakePlatform.ansiCodePage;
}

BOOL IsValidCodePage(UINT /*codePage*/) {
    ++g_fakePlatform.isValidCodePageCalls;
    return g_fakePlatform.codePageIsValid;
}

BOOL GetCPInfo(UINT /*codePage*/, LPCPINFO info) {
    ++g_fakePlatform.getCpInfoCalls;
    if (g_fakePlatform.cpInfoSucceeds == FALSE) {
        return FALSE;
    }
    *info = g_fakePlatform.cpInfo;
    return TRUE;
}

int lstrlenA(LPCSTR string) {
    return string == nullptr ? 0 : static_cast<int>(std::strlen(string));
}

BOOL IsCharAlphaA(CHAR character) {
    // Where char is signed, 0xC0 would otherwise index the table at -64.
    const auto byte = static_cast<unsigned char>(character);
    const bool asciiLetter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    return asciiLetter || g_fakePlatform.extraAlphabetic[byte] ? TRUE : FALSE;
}
}
