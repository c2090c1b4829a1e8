// The few platform calls the portable core makes, and the types they use.
//
// In the module build these are the real KERNEL32 and USER32 functions, called directly. In a
// native build the same declarations are satisfied by whatever the program links in (the host
// tests link a scriptable fake), so the core compiles and runs unchanged on any host.
#pragma once

#if defined(_WIN32)

#include <windows.h>

// IsCharAlphaA takes a CHAR in a 32-bit stack slot; called through this view of it, the slot
// holds the byte's value zero-extended, whatever the signedness of char. The call is still the
// one indirect call through the import table.
inline BOOL IsCharAlphaByte(unsigned char value) {
    using ByteTest = BOOL(WINAPI*)(UINT);
    using AnyFunction = void (*)();
    return reinterpret_cast<ByteTest>(reinterpret_cast<AnyFunction>(&IsCharAlphaA))(value);
}

#else

#include <stdint.h>

using BOOL = int;
using BYTE = unsigned char;
using CHAR = char;
using UINT = unsigned int;
using LPCSTR = const char*;
using LPSTR = char*;

// A native build has one calling convention.
#define WINAPI

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr int MAX_DEFAULTCHAR = 2;
constexpr int MAX_LEADBYTES = 12;

struct CPINFO {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
};
using LPCPINFO = CPINFO*;

extern "C" {
UINT GetACP();
BOOL IsValidCodePage(UINT codePage);
BOOL GetCPInfo(UINT codePage, LPCPINFO info);
int lstrlenA(LPCSTR string);
BOOL IsCharAlphaA(CHAR character);
}

inline BOOL IsCharAlphaByte(unsigned char value) {
    return IsCharAlphaA(static_cast<CHAR>(value));
}

#endif
