// The few platform calls the portable core makes, and the types they use. C as well as C++.
//
// In the module build these are the real KERNEL32 and USER32 functions, called directly. In a
// native build the same declarations are satisfied by whatever the program links in (the host
// tests link a scriptable fake), so the core compiles and runs unchanged on any host.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#else

#include <stdint.h>

// NOLINTBEGIN(modernize-use-using): C reads these too
typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef unsigned int UINT;
typedef const char* LPCSTR;
typedef char* LPSTR;
// NOLINTEND(modernize-use-using)

// A native build has one calling convention.
#define WINAPI

enum { FALSE = 0, TRUE = 1, MAX_DEFAULTCHAR = 2, MAX_LEADBYTES = 12 };

typedef struct CPINFO {  // NOLINT(modernize-use-using)
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO;
typedef CPINFO* LPCPINFO;  // NOLINT(modernize-use-using)

#ifdef __cplusplus
extern "C" {
#endif
UINT GetACP(void);  // NOLINT(modernize-redundant-void-arg): C reads () as no prototype
BOOL IsValidCodePage(UINT codePage);
BOOL GetCPInfo(UINT codePage, LPCPINFO info);
int lstrlenA(LPCSTR string);
BOOL IsCharAlphaA(CHAR character);
#ifdef __cplusplus
}
#endif

#endif
