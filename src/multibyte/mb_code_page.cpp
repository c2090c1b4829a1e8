#include "multibyte/mb_code_page.h"

#include "platform/platform.h"

MbCodePage g_mbCodePage{};

const BuiltInCodePage kBuiltInCodePages[5] = {
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}, {0x00, 0x00}}},
    {936, {{0x81, 0xFE}, {0x00, 0x00}, {0x00, 0x00}}},
    {949, {{0x81, 0xFE}, {0x00, 0x00}, {0x00, 0x00}}},
    {950, {{0x81, 0xFE}, {0x00, 0x00}, {0x00, 0x00}}},
    {1361, {{0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
};

namespace {

constexpr uint32_t kUtf7CodePage = 65000;
constexpr uint32_t kUtf8CodePage = 65001;

bool g_ansiCodePageInitialised = false;

void FlagLeadByteRange(MbCodePage* description, unsigned first, unsigned last) {
    for (unsigned value = first; value <= last; ++value) {
        description->leadBytes[value] = true;
    }
}

const BuiltInCodePage* FindBuiltInCodePage(uint32_t codePage) {
    for (const BuiltInCodePage& row : kBuiltInCodePages) {
        if (row.codePage == codePage) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

bool BuildAnsiCodePage(MbCodePage* description) {
    *description = MbCodePage{};
    const uint32_t codePage = GetACP();
    description->codePage = codePage;

    // The double-byte code pages we know are described from our own table, so their answer
    // does not depend on what a particular system reports for them.
    if (const BuiltInCodePage* row = FindBuiltInCodePage(codePage)) {
        description->isMultibyte = true;
        // cppcheck-suppress constVariableReference ; it is one already, through auto
        for (const auto& range : row->leadByteRanges) {
            if (range[0] != 0) {
                FlagLeadByteRange(description, range[0], range[1]);
            }
        }
        return true;
    }

    // A UTF-8 or UTF-7 path has characters of up to four bytes that no lead-byte set describes;
    // stepping by bytes is the safer reading.
    if (codePage == kUtf7CodePage || codePage == kUtf8CodePage) {
        return false;
    }
    if (IsValidCodePage(codePage) == 0) {
        return false;
    }
    CPINFO info{};
    if (GetCPInfo(codePage, &info) == 0) {
        return false;
    }
    if (info.MaxCharSize < 2) {
        return true;
    }

    description->isMultibyte = true;
    for (uintptr_t pair = 0; pair < MAX_LEADBYTES / 2; ++pair) {
        const unsigned first = info.LeadByte[2 * pair];
        const unsigned last = info.LeadByte[(2 * pair) + 1];
        if (first == 0 || last == 0) {
            break;
        }
        // An inverted pair is no range; it sets nothing and the list goes on.
        if (first <= last) {
            FlagLeadByteRange(description, first, last);
        }
    }
    return true;
}

void InitAnsiCodePage() {
    if (g_ansiCodePageInitialised) {
        return;
    }
    g_ansiCodePageInitialised = true;

    // Built apart and published whole, so g_mbCodePage is either the initial description or a
    // complete new one.
    MbCodePage description{};
    if (BuildAnsiCodePage(&description)) {
        g_mbCodePage = description;
    }
}
