#include "stand_ins.h"

#include "linux.h"
#include "platform/platform.h"

#define STDCALL __attribute__((stdcall))

typedef struct CodePage {
    uint32_t codePage;
    BYTE leadBytes[MAX_LEADBYTES];  // pairs of inclusive ranges, ended by a zero pair
} CodePage;

// What the system reports for these code pages; a single-byte one has no lead bytes.
static const CodePage kCodePages[] = {
    {874, {0}},  {1250, {0}}, {1251, {0}}, {1252, {0}}, {1253, {0}},
    {1254, {0}}, {1255, {0}}, {1256, {0}}, {1257, {0}}, {1258, {0}},
    {932, {0x81, 0x9F, 0xE0, 0xFC}},
    {936, {0x81, 0xFE}},
    {949, {0x81, 0xFE}},
    {950, {0x81, 0xFE}},
    {1361, {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}},
};

static const CodePage* g_codePage;

static const CodePage* FindCodePage(uint32_t codePage) {
    for (unsigned index = 0; index < sizeof kCodePages / sizeof kCodePages[0]; ++index) {
        if (kCodePages[index].codePage == codePage) {
            return &kCodePages[index];
        }
    }
    return NULL;
}

bool SetStandInCodePage(uint32_t codePage) {
    g_codePage = FindCodePage(codePage);
    return g_codePage != NULL;
}

static UINT STDCALL StandInGetACP(void) {
    return g_codePage->codePage;
}

static BOOL STDCALL StandInIsValidCodePage(UINT codePage) {
    return FindCodePage(codePage) != NULL;
}

static BOOL STDCALL StandInGetCPInfo(UINT codePage, LPCPINFO info) {
    const CodePage* known = FindCodePage(codePage);
    if (known == NULL || info == NULL) {
        return FALSE;
    }
    info->MaxCharSize = known->leadBytes[0] != 0 ? 2 : 1;
    info->DefaultChar[0] = '?';
    info->DefaultChar[1] = 0;
    for (int index = 0; index < MAX_LEADBYTES; ++index) {
        info->LeadByte[index] = known->leadBytes[index];
    }
    return TRUE;
}

static int STDCALL StandInLstrlenA(LPCSTR string) {
    return string != NULL ? (int)TextLength(string) : 0;
}

// ASCII letters only: enough for a drive letter, and the same for the module and its reference.
static BOOL STDCALL StandInIsCharAlphaA(UINT character) {
    const unsigned value = character & 0xFFU;
    return (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
}

// The system library is absent, and so is everything the module would look up in it.
static void* STDCALL StandInLoadLibraryA(LPCSTR name) {
    (void)name;
    return NULL;
}

static void* STDCALL StandInLoadLibraryExA(LPCSTR name, void* file, uint32_t flags) {
    (void)name;
    (void)file;
    (void)flags;
    return NULL;
}

static void* STDCALL StandInGetProcAddress(void* library, LPCSTR name) {
    (void)library;
    (void)name;
    return NULL;
}

static BOOL STDCALL StandInFreeLibrary(void* library) {
    (void)library;
    return TRUE;
}

// The length without the terminator when it fits, the size needed with it when not.
static UINT STDCALL StandInGetSystemDirectoryA(LPSTR buffer, UINT size) {
    static const char kDirectory[] = "C:\\windows\\system32";
    if (buffer == NULL || size < sizeof kDirectory) {
        return sizeof kDirectory;
    }
    for (unsigned index = 0; index < sizeof kDirectory; ++index) {
        buffer[index] = kDirectory[index];
    }
    return sizeof kDirectory - 1;
}

typedef struct StandIn {
    const char* library;
    const char* function;
    void* address;
} StandIn;

static const StandIn kStandIns[] = {
    {"KERNEL32.dll", "GetACP", (void*)StandInGetACP},
    {"KERNEL32.dll", "IsValidCodePage", (void*)StandInIsValidCodePage},
    {"KERNEL32.dll", "GetCPInfo", (void*)StandInGetCPInfo},
    {"KERNEL32.dll", "lstrlenA", (void*)StandInLstrlenA},
    {"KERNEL32.dll", "LoadLibraryA", (void*)StandInLoadLibraryA},
    {"KERNEL32.dll", "LoadLibraryExA", (void*)StandInLoadLibraryExA},
    {"KERNEL32.dll", "GetProcAddress", (void*)StandInGetProcAddress},
    {"KERNEL32.dll", "FreeLibrary", (void*)StandInFreeLibrary},
    {"KERNEL32.dll", "GetSystemDirectoryA", (void*)StandInGetSystemDirectoryA},
    {"USER32.dll", "IsCharAlphaA", (void*)StandInIsCharAlphaA},
};

void* FindStandIn(const char* library, const char* function) {
    for (unsigned index = 0; index < sizeof kStandIns / sizeof kStandIns[0]; ++index) {
        if (TextEqualsIgnoringCase(kStandIns[index].library, library) &&
            TextEquals(kStandIns[index].function, function)) {
            return kStandIns[index].address;
        }
    }
    return NULL;
}

// The same stand-ins, in the native calling convention, for the reference build of the
// fallbacks that the module's answers are held to.
UINT GetACP(void) {
    return StandInGetACP();
}

BOOL IsValidCodePage(UINT codePage) {
    return StandInIsValidCodePage(codePage);
}

BOOL GetCPInfo(UINT codePage, LPCPINFO info) {
    return StandInGetCPInfo(codePage, info);
}

int lstrlenA(LPCSTR string) {
    return StandInLstrlenA(string);
}

BOOL IsCharAlphaA(CHAR character) {
    return StandInIsCharAlphaA((unsigned char)character);
}
