"""The faults planted in variants of the module, one each, which the self-test and the Wine
tests must catch (tests/faults/plant.py plants them in a copy of the sources).

Each one is a piece of a source file and what replaces it; tests/probe/check_self_test.py and
tests/wine/CMakeLists.txt name, by the fault's name, the check that must fail on its variant.
"""
from collections import namedtuple

Fault = namedtuple("Fault", "path original faulty")

FAULTS = {
    # A run of lead bytes taken for one.
    "lead_step": Fault(
        "src/multibyte/find_mb_char.h",
        "if (run - 1 == string || !leadBytes[ByteAt(run - 2)]) {",
        "if (run - 1 == string || leadBytes[ByteAt(run - 1)]) {",
    ),
    # PathStripToRootA never forwards.
    "always_fallback": Fault(
        "src/exports/dispatch.S",
        "        EXPORT(5, PathStripToRootA, SYMBOL(FallbackPathStripToRootA))\n",
        "        .globl SYMBOL(PathStripToRootA)\n"
        "SYMBOL(PathStripToRootA):\n"
        "        jmp SYMBOL(FallbackPathStripToRootA)\n",
    ),
    # PathFindExtensionA gives null where it should give the terminator.
    "null_for_terminator": Fault(
        "src/exports/fallbacks.c",
        "return FindLastMbCharOrEnd(path, '.');",
        "return FindLastMbChar(path, '.');",
    ),
    # PathStripToRootA gives 2 for a drive root.
    "true_is_two": Fault(
        "src/exports/fallbacks.c",
        "path[2] = '\\0';\n        return TRUE;",
        "path[2] = '\\0';\n        return 2;",
    ),
    # `C:x` taken for a drive root.
    "drive_any_third_byte": Fault(
        "src/exports/fallbacks.c",
        "(length == 2 || path[2] == '\\\\')",
        "(length <= 3 || path[2] == '\\\\')",
    ),
    # GetProcAddress called with a null handle.
    "lookup_without_library": Fault(
        "src/binding/path_delegates.cpp",
        "if (hLibrary == nullptr) {",
        "if (false) {",
    ),
    # FreeLibrary called with a null handle.
    "free_null_handle": Fault(
        "src/binding/path_delegates.cpp",
        "if (hLibrary != nullptr) {",
        "if (true) {",
    ),
    # A library path of exactly MAX_PATH bytes refused.
    "system_directory_one_short": Fault(
        "src/binding/path_delegates.cpp",
        "length + sizeof kLibraryFileName > MAX_PATH",
        "length + sizeof kLibraryFileName > MAX_PATH - 1",
    ),
}
