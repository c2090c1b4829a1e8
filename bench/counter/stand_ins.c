#include "stand_ins.h"

#include "linux.h"
#include "multibyte/mb_code_page.h"
#include "platform/platform.h"

#define STDCALL __attribute__((stdcall))

// The single-byte code pages the stand-ins report: they have no lead bytes.
static const uint32_t kSingleByteCodePages[] = {874,  1250, 1251, 1252, 1253,
                                                1254, 1255, 1256, 1257, 1258};

// The double-byte ones are the module's own built-in table, which the system reports alike.
static const BuiltInCodePage* FindDoubleByteCodePage(uint32_t codePage) {
    for (unsigned index = 0; index < sizeof kBuiltInCodePages / sizeof kBuiltInCodePages[0];
         ++index) {
        if (kBuiltInCodePages[index].codePage == codePage) {
            return &kBuiltInCodePages[index];
        }
    }
    return NULL;
}

static bool IsKnownCodePage(uint32_t codePage) {
    for (unsigned index = 0; index < sizeof kSingleByteCodePages / sizeof kSingleByteCodePages[0];
         ++index) {
        if (kSingleByteCodePages[index] == codePage) {
            return true;
        }
    }
    return FindDoubleByteCodePage(codePage) != NULL;
}

static uint32_t g_codePage;

bool SetStandInCodePage(uint32_t codePage) {
    g_codePage = codePage;
    return IsKnownCodePage(codePage);
}

static UINT STDCALL StandInGetACP(void) {
    return g_codePage;
}

static BOOL STDCALL StandInIsValidCodePage(UINT codePage) {
    return IsKnownCodePage(codePage);
}

static BOOL STDCALL StandInGetCPInfo(UINT codePage, LPCPINFO info) {
    if (!IsKnownCodePage(codePage) || info == NULL) {
        return FALSE;
    }
    const BuiltInCodePage* doubleByte = FindDoubleByteCodePage(codePage);
    info->MaxCharSize = doubleByte != NULL ? 2 : 1;
    info->DefaultChar[0] = '?';
    info->DefaultChar[1] = 0;
    // Pairs of inclusive ranges, ended by a zero pair.
    for (int index = 0; index < MAX_LEADBYTES; ++index) {
        info->LeadByte[index] = 0;
    }
    for (int range = 0; doubleByte != NULL && range < 3; ++range) {
        info->LeadByte[2 * range] = doubleByte->leadByteRanges[range][0];
        info->LeadByte[2 * range + 1] = doubleByte->leadByteRanges[range][1];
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
