#!/usr/bin/python3
"""Installs a build into a fresh prefix and reads every program and DLL of the installed tree as
the loader of the first Windows of its machine would, Windows XP SP3 (5.1) or XP x64 and Server
2003 SP1 (5.2): each one must be of the build's machine, ask for no system newer than that one,
import only functions that it has, by name, and carry no COFF symbol table.

    check_images.py <build dir> <machine: x86|x64> <system version>"""

import os
import re
import shutil
import subprocess
import sys
import unittest

import pefile

BUILD = MACHINE = WINDOWS_VERSION = None
MACHINES = {"x86": "IMAGE_FILE_MACHINE_I386", "x64": "IMAGE_FILE_MACHINE_AMD64"}

# Every function the shipped images may import, each one checked to be in the named DLL of
# Windows XP SP3. XP x64 and Server 2003 SP1, the first 64-bit Windows, are a later system of
# the same family, whose KERNEL32.dll, USER32.dll, ADVAPI32.dll and CRYPT32.dll export every name
# listed here for them, so the one list serves both machines; the x64 C runtime's start-up alone
# takes the handler of its structured exceptions, __iob_func and the variables _acmdln, _commode
# and _fmode, which XP x64's KERNEL32.dll and msvcrt.dll export, in place of the x86 one's
# functions that give their addresses. An import that is not listed fails the test until someone
# has checked it and added its line.
XP_SP3_IMPORTS = """
    ADVAPI32.dll CryptAcquireContextA
    ADVAPI32.dll CryptCreateHash
    ADVAPI32.dll CryptDestroyHash
    ADVAPI32.dll CryptGetHashParam
    ADVAPI32.dll CryptHashData
    ADVAPI32.dll CryptReleaseContext
    CRYPT32.dll CertCloseStore
    CRYPT32.dll CertFindCertificateInStore
    CRYPT32.dll CertFreeCertificateContext
    CRYPT32.dll CertGetNameStringA
    CRYPT32.dll CryptMsgClose
    CRYPT32.dll CryptMsgGetParam
    CRYPT32.dll CryptQueryObject
    KERNEL32.dll AddVectoredExceptionHandler
    KERNEL32.dll __C_specific_handler
    KERNEL32.dll CloseHandle
    KERNEL32.dll CreateFileA
    KERNEL32.dll CreateFileMappingA
    KERNEL32.dll CreatePipe
    KERNEL32.dll CreateProcessA
    KERNEL32.dll CreateSemaphoreW
    KERNEL32.dll DeleteCriticalSection
    KERNEL32.dll EnterCriticalSection
    KERNEL32.dll ExitProcess
    KERNEL32.dll FindClose
    KERNEL32.dll FindFirstFileA
    KERNEL32.dll FindNextFileA
    KERNEL32.dll FlushInstructionCache
    KERNEL32.dll FormatMessageA
    KERNEL32.dll FreeLibrary
    KERNEL32.dll GetACP
    KERNEL32.dll GetCommandLineW
    KERNEL32.dll GetConsoleMode
    KERNEL32.dll GetCPInfo
    KERNEL32.dll GetCurrentProcess
    KERNEL32.dll GetCurrentThreadId
    KERNEL32.dll GetExitCodeProcess
    KERNEL32.dll GetFileAttributesA
    KERNEL32.dll GetFileSize
    KERNEL32.dll GetFullPathNameA
    KERNEL32.dll GetLastError
    KERNEL32.dll GetModuleFileNameA
    KERNEL32.dll GetModuleHandleA
    KERNEL32.dll GetModuleHandleExA
    KERNEL32.dll GetModuleHandleW
    KERNEL32.dll GetProcAddress
    KERNEL32.dll GetStartupInfoA
    KERNEL32.dll GetStdHandle
    KERNEL32.dll GetSystemDirectoryA
    KERNEL32.dll GetSystemInfo
    KERNEL32.dll GetTickCount
    KERNEL32.dll InitializeCriticalSection
    KERNEL32.dll IsDBCSLeadByteEx
    KERNEL32.dll IsValidCodePage
    KERNEL32.dll LeaveCriticalSection
    KERNEL32.dll LoadLibraryA
    KERNEL32.dll LoadLibraryExA
    KERNEL32.dll LoadLibraryW
    KERNEL32.dll LocalFree
    KERNEL32.dll lstrcmpiA
    KERNEL32.dll lstrlenA
    KERNEL32.dll MapViewOfFile
    KERNEL32.dll MultiByteToWideChar
    KERNEL32.dll PeekNamedPipe
    KERNEL32.dll ReadFile
    KERNEL32.dll ReleaseSemaphore
    KERNEL32.dll SetErrorMode
    KERNEL32.dll SetFilePointer
    KERNEL32.dll SetHandleInformation
    KERNEL32.dll SetLastError
    KERNEL32.dll SetUnhandledExceptionFilter
    KERNEL32.dll Sleep
    KERNEL32.dll TerminateProcess
    KERNEL32.dll TlsAlloc
    KERNEL32.dll TlsFree
    KERNEL32.dll TlsGetValue
    KERNEL32.dll TlsSetValue
    KERNEL32.dll TryEnterCriticalSection
    KERNEL32.dll UnmapViewOfFile
    KERNEL32.dll VirtualAlloc
    KERNEL32.dll VirtualFree
    KERNEL32.dll VirtualProtect
    KERNEL32.dll VirtualQuery
    KERNEL32.dll WaitForSingleObject
    KERNEL32.dll WideCharToMultiByte
    KERNEL32.dll WriteConsoleW
    KERNEL32.dll WriteFile
    USER32.dll IsCharAlphaA
    msvcrt.dll abort
    msvcrt.dll _acmdln
    msvcrt.dll _amsg_exit
    msvcrt.dll atoi
    msvcrt.dll calloc
    msvcrt.dll _cexit
    msvcrt.dll _close
    msvcrt.dll _commode
    msvcrt.dll _errno
    msvcrt.dll exit
    msvcrt.dll fflush
    msvcrt.dll _fileno
    msvcrt.dll _fmode
    msvcrt.dll fprintf
    msvcrt.dll fputc
    msvcrt.dll fputs
    msvcrt.dll free
    msvcrt.dll fwrite
    msvcrt.dll getenv
    msvcrt.dll __getmainargs
    msvcrt.dll __initenv
    msvcrt.dll _initterm
    msvcrt.dll _iob
    msvcrt.dll __iob_func
    msvcrt.dll localeconv
    msvcrt.dll _lock
    msvcrt.dll malloc
    msvcrt.dll __mb_cur_max
    msvcrt.dll memchr
    msvcrt.dll memcmp
    msvcrt.dll memcpy
    msvcrt.dll memmove
    msvcrt.dll memset
    msvcrt.dll _onexit
    msvcrt.dll __p__acmdln
    msvcrt.dll __p__commode
    msvcrt.dll __p__fmode
    msvcrt.dll _read
    msvcrt.dll realloc
    msvcrt.dll __set_app_type
    msvcrt.dll setlocale
    msvcrt.dll _setmode
    msvcrt.dll __setusermatherr
    msvcrt.dll signal
    msvcrt.dll _snprintf
    msvcrt.dll strchr
    msvcrt.dll strcmp
    msvcrt.dll strcpy
    msvcrt.dll strcspn
    msvcrt.dll strerror
    msvcrt.dll strlen
    msvcrt.dll strncmp
    msvcrt.dll strncpy
    msvcrt.dll strrchr
    msvcrt.dll strtol
    msvcrt.dll strtoul
    msvcrt.dll _unlock
    msvcrt.dll vfprintf
    msvcrt.dll _vsnprintf
    msvcrt.dll wcslen
"""

# Functions that came after Windows XP, which its loader refuses to bind: none may ever be
# listed above. (The win32 runtime of GCC 13 and later refers to GetThreadId; no shipped image
# links it.)
NEWER_THAN_XP = re.compile(
    r"GetTickCount64|\w*SRWLock\w*|\w*ConditionVariable\w*|InitOnce\w*|Fls(Alloc|Free|GetValue"
    r"|SetValue)|GetThreadId|\w+_s")


def xp_imports():
    imports = {}
    for line in XP_SP3_IMPORTS.split("\n"):
        if line.strip():
            library, function = line.split()
            imports.setdefault(library.lower(), set()).add(function)
    return imports


class ShippedImages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = os.path.join(BUILD, "release-images")
        shutil.rmtree(cls.tree, ignore_errors=True)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.tree], check=True,
                       stdout=subprocess.DEVNULL)
        cls.images = {}
        for folder, _, files in os.walk(cls.tree):
            for name in files:
                if name.lower().endswith((".exe", ".dll")):
                    path = os.path.join(folder, name)
                    cls.images[os.path.relpath(path, cls.tree)] = pefile.PE(path)

    def test_the_tree_holds_the_module_and_the_probe(self):
        self.assertEqual(sorted(self.images), [os.path.join("bin", "pathlyn-probe.exe"),
                                               os.path.join("bin", "pathlyn.dll")])

    def test_every_image_is_of_the_build_s_machine(self):
        for name, image in self.images.items():
            with self.subTest(image=name):
                self.assertEqual(image.FILE_HEADER.Machine, pefile.MACHINE_TYPE[MACHINES[MACHINE]])

    def test_the_list_holds_nothing_newer_than_xp(self):
        listed = [function for functions in xp_imports().values() for function in functions]
        self.assertEqual([function for function in listed if NEWER_THAN_XP.fullmatch(function)],
                         [])

    def test_every_import_is_one_that_xp_has(self):
        allowed = xp_imports()
        for name, image in self.images.items():
            with self.subTest(image=name):
                self.assertFalse(hasattr(image, "DIRECTORY_ENTRY_DELAY_IMPORT"))
                unknown = []
                for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []):
                    library = entry.dll.decode()
                    for function in entry.imports:
                        self.assertIsNotNone(function.name, f"{library}: ordinal import")
                        if function.name.decode() not in allowed.get(library.lower(), ()):
                            unknown.append(f"{library} {function.name.decode()}")
                self.assertEqual(unknown, [], "imports not known to be in Windows XP SP3")

    def test_every_image_asks_for_no_system_newer_than_its_machine_s_first(self):
        for name, image in self.images.items():
            with self.subTest(image=name):
                optional = image.OPTIONAL_HEADER
                self.assertLessEqual((optional.MajorOperatingSystemVersion,
                                      optional.MinorOperatingSystemVersion), WINDOWS_VERSION)
                self.assertLessEqual((optional.MajorSubsystemVersion,
                                      optional.MinorSubsystemVersion), WINDOWS_VERSION)

    def test_no_image_carries_a_symbol_table(self):
        """What may follow the headers is only the string table that holds the long section
        names, such as .gnu_debuglink."""
        for name, image in self.images.items():
            with self.subTest(image=name):
                header = image.FILE_HEADER
                self.assertEqual(header.NumberOfSymbols, 0)
                if header.PointerToSymbolTable == 0:
                    continue
                data = image.__data__
                start = header.PointerToSymbolTable
                size = int.from_bytes(data[start:start + 4], "little")
                strings = bytes(data[start + 4:start + size]).split(b"\0")[:-1]
                long_names = [bytes(data[start + int(section.Name.rstrip(b"\0")[1:]):]
                                    ).split(b"\0")[0] for section in image.sections
                              if section.Name.startswith(b"/")]
                self.assertEqual(sorted(strings), sorted(long_names))


if __name__ == "__main__":
    BUILD, MACHINE, WINDOWS_VERSION = sys.argv[1:4]
    del sys.argv[1:4]
    WINDOWS_VERSION = tuple(int(part) for part in WINDOWS_VERSION.split("."))
    unittest.main(verbosity=2)
