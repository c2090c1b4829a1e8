#include <gtest/gtest.h>

#include "fake_platform.h"
#include "module_searches.h"
#include "multibyte/mb_code_page.h"

namespace {

TEST(InitAnsiCodePage, StartsFromTheSingleByteInitialDescription) {
    EXPECT_EQ(g_mbCodePage.codePage, 0U);
    EXPECT_FALSE(g_mbCodePage.isMultibyte);
    for (bool flag : g_mbCodePage.leadBytes) {
        EXPECT_FALSE(flag);
    }
}

TEST(InitAnsiCodePage, OnlyTheFirstCallDoesAnything) {
    // A failing first build: UTF-8 keeps the initial description...
    g_fakePlatform.ansiCodePage = 65001;
    InitAnsiCodePage();
    EXPECT_EQ(g_fakePlatform.getAcpCalls, 1);
    EXPECT_EQ(g_mbCodePage.codePage, 0U);
    EXPECT_FALSE(g_mbCodePage.isMultibyte);

    // ...and a later call, even one that would succeed, asks nothing and changes nothing.
    g_fakePlatform.ansiCodePage = 932;
    InitAnsiCodePage();
    EXPECT_EQ(g_fakePlatform.getAcpCalls, 1);
    EXPECT_EQ(g_mbCodePage.codePage, 0U);
    EXPECT_FALSE(g_mbCodePage.isMultibyte);
    const char path[] = "\x83\\";
    for (const WordBuild* build : kWordBuilds) {
        EXPECT_EQ(build->findLastMbChar(path, '\\'), path + 1);
    }
}

}  // namespace
