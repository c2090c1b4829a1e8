#include "placement.h"

#include <string.h>

static char* g_page;
static DWORD g_pageSize;

static const char kFill = (char)0xA5;
static const char* const kTails[4] = {"", "\\", ".\\", "\\.\xA5"};
static const char* const kNames[kPlacementCount] = {
    "ends before a locked page", "ends before a locked page, tail 5C",
    "ends before a locked page, tail 2E5C", "ends before a locked page, tail 5C2EA5",
    "starts after a locked page"};

BOOL InitPlacements(void) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    g_pageSize = info.dwPageSize;
    char* pages =
        (char*)VirtualAlloc(NULL, 3 * g_pageSize, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    DWORD previous = 0;
    if (pages == NULL ||
        !VirtualProtect(pages + g_pageSize, g_pageSize, PAGE_READWRITE, &previous)) {
        return FALSE;
    }
    g_page = pages + g_pageSize;
    memset(g_page, kFill, g_pageSize);
    return TRUE;
}

Placed Place(const char* path, size_t length, int placement) {
    Placed placed;
    const size_t tail = placement < 4 ? (size_t)placement : 3;
    if (placement < 4) {
        placed.path = g_page + g_pageSize - tail - length - 1;
        placed.window = placed.path - kBytesBefore;
    } else {
        placed.path = g_page;
        placed.window = g_page;
    }
    placed.windowLength = (size_t)(placed.path - placed.window) + length + 1 + tail;
    memset(placed.window, kFill, (size_t)(placed.path - placed.window));
    memcpy(placed.path, path, length);
    placed.path[length] = '\0';
    memcpy(placed.path + length + 1, kTails[placement < 4 ? placement : 3], tail);
    return placed;
}

const char* PlacementName(int placement) {
    return kNames[placement];
}
