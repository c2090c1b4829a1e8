/*
 * pathlyn: five ANSI path functions that answer on every system.
 *
 * Each function has the name, signature and calling convention of the system shell path
 * library's function of the same name. When pathlyn.dll is attached it binds each one to the
 * system library's own function where the system has it, and every call then goes there with
 * the caller's argument unchanged. Where the system library or one of its functions is missing,
 * pathlyn's own fallback answers; it reads paths as NUL-terminated strings in the process's ANSI
 * code page, steps over two-byte characters in double-byte code pages, and knows the backslash
 * as the only separator. The notes below say where a fallback's answer differs from what a
 * caller may expect of the system's function.
 *
 * The 32-bit module exports the functions under their decorated names (_PathFindExtensionA@4,
 * ...), the 64-bit one, whose single calling convention decorates no name, under their plain
 * names (PathFindExtensionA, ...); both at ordinals 1 to 5, with the same answers. This header
 * serves both, and the import libraries of each SDK tree bind the names of its module for you;
 * PATHLYN_EXPORT_NAME gives the name to look up at run time.
 */
#ifndef PATHLYN_H
#define PATHLYN_H

/*
 * The version of this SDK and of the pathlyn.dll it comes with, whose version resource carries
 * the same numbers, so a program can test at build time which pathlyn it is built against:
 * `#if PATHLYN_VERSION_MAJOR > 1 || (PATHLYN_VERSION_MAJOR == 1 && PATHLYN_VERSION_MINOR >= 1)`.
 */
#define PATHLYN_VERSION_MAJOR 1
#define PATHLYN_VERSION_MINOR 2
#define PATHLYN_VERSION_PATCH 0
#define PATHLYN_VERSION "1.2.0"

#include <windows.h>

/*
 * The name under which this machine's pathlyn.dll exports a function, for GetProcAddress:
 * `GetProcAddress(module, PATHLYN_EXPORT_NAME(PathIsUNCA))`.
 */
#if defined(_WIN64)
#define PATHLYN_EXPORT_NAME(function) #function
#else
#define PATHLYN_EXPORT_NAME(function) "_" #function "@4"
#endif

#if defined(PATHLYN_BUILDING)
#define PATHLYN_API
#else
#define PATHLYN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Ordinal 1. A pointer to the full stop that begins the path's extension, or to its terminator
 * when there is none. Fallback: the last full stop anywhere in the path counts, also one in a
 * directory (`dir.d\file` gives `.d\file`) or in the first byte (`.profile`); a null path gives
 * NULL.
 */
PATHLYN_API LPSTR WINAPI PathFindExtensionA(LPCSTR pszPath);

/*
 * Ordinal 2. A pointer to the file-name part of the path. Fallback: the part after the last
 * backslash, looking past one trailing backslash, which stays part of the name (`a\b\` gives
 * `b\`); a path with no other backslash gives its start; a null path gives NULL. The path is
 * never written.
 */
PATHLYN_API LPSTR WINAPI PathFindFileNameA(LPCSTR pszPath);

/*
 * Ordinal 3. Nonzero when the path has the UNC form `\\server\share`. Fallback: always FALSE,
 * also for a path that begins with two backslashes; the argument is never read.
 */
PATHLYN_API BOOL WINAPI PathIsUNCA(LPCSTR pszPath);

/*
 * Ordinal 4. Cuts the path at the full stop of its extension. Fallback: writes a NUL over the
 * path's last full stop unless that is the first byte, so the cut can fall in a directory
 * (`dir.d\file` becomes `dir`); a null path is left alone.
 */
PATHLYN_API void WINAPI PathRemoveExtensionA(LPSTR pszPath);

/*
 * Ordinal 5. Cuts the path after its root and returns nonzero, or returns FALSE and leaves it
 * unchanged. Fallback: a drive root is the letter and colon without a backslash (`C:\dir`
 * becomes `C:`); a UNC root keeps the backslash after the share (`\\srv\share\dir` becomes
 * `\\srv\share\`), and `\\srv\share` stays as it is with TRUE; a null path gives FALSE.
 */
PATHLYN_API BOOL WINAPI PathStripToRootA(LPSTR pszPath);

#ifdef __cplusplus
}
#endif

#endif /* PATHLYN_H */
