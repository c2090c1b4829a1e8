"""Known faults to plant in a copy of the core's sources, so the proofs show they can fail.

Each one is a piece of a source file, what replaces it, and the fewest words of a block that
hold a string showing it: a larger block only makes the formula larger. tests/faults/plant.py
plants it in a copy of its file in the build tree, which the proofs read; never in the sources
or in the module.
"""
from collections import namedtuple

Fault = namedtuple("Fault", "path original faulty words")

FAULTS = {
    # The run of lead bytes before a candidate is counted one short when it reaches the
    # string's first byte, so a candidate right after a lead byte there is taken for a character.
    "parity": Fault(
        "src/multibyte/find_mb_char.cpp",
        "while (run != string && IsLeadByte(ByteAt(run - 1))) {",
        "while (run > string + 1 && IsLeadByte(ByteAt(run - 1))) {",
        1,
    ),
    # The backward scan keeps the byte after the terminator among its candidates.
    "last-mask": Fault(
        "src/multibyte/find_mb_char.cpp",
        "    const Word firstZero = zeros & (0U - zeros);\n    hits &= (firstZero << 1) - 1;\n",
        "    const Word firstZero = zeros & (0U - zeros);\n    hits &= (firstZero << 9) - 1;\n",
        1,
    ),
    # The forward scan of candidates keeps the byte after the terminator among them.
    "first-mask": Fault(
        "src/multibyte/find_mb_char.cpp",
        "            hits &= (firstZero << 1) - 1;\n",
        "            hits &= (firstZero << 9) - 1;\n",
        1,
    ),
    # The backward scan reads the next word ahead, before it knows whether the current one
    # holds the terminator.
    "last-overread": Fault(
        "src/multibyte/find_mb_char.cpp",
        "            bytes = WordAt(word);\n            if (AnyZeroByte(bytes) != 0) {",
        "            bytes = WordAt(word);\n"
        "            if ((AnyZeroByte(bytes) | (WordAt(word + sizeof(Word)) & 0U)) != 0) {",
        2,
    ),
    # The forward scan of single bytes reads the next word ahead in the same way.
    "first-overread": Fault(
        "src/multibyte/find_mb_char.cpp",
        "        const Word bytes = WordAt(word);\n"
        "        if (((AnyZeroByte(bytes) | AnyZeroByte(bytes ^ pattern)) & mask) == 0) {\n"
        "            continue;\n        }\n        const Word zeros = ZeroBytes(bytes) & mask;\n"
        "        const Word hits = ZeroBytes(bytes ^ pattern) & mask;",
        "        const Word bytes = WordAt(word);\n"
        "        if (((AnyZeroByte(bytes) | AnyZeroByte(bytes ^ pattern)) & mask) == 0) {\n"
        "            continue;\n        }\n        const Word zeros = ZeroBytes(bytes) & mask;\n"
        "        const Word hits = ZeroBytes(bytes ^ pattern) & mask & ~(WordAt(word + 4) & 0U);",
        1,
    ),
    # The extension is sought from the second byte on, which steps out of character in a
    # double-byte code page and past the terminator of the empty path.
    "extension-start": Fault(
        "src/exports/PathFindExtensionA.cpp",
        "return FindLastMbCharOrEnd(path, '.');",
        "return FindLastMbCharOrEnd(path + 1, '.');",
        1,
    ),
    # A lone backslash is kept out of the name.
    "file-name-root": Fault(
        "src/exports/PathFindFileNameA.cpp",
        "if (separator != nullptr && separator[1] == '\\0') {",
        "if (separator != nullptr && separator[1] == '\\0' && separator != path) {",
        1,
    ),
    # A leading full stop is cut as well, which empties a dot file's name.
    "dot-file": Fault(
        "src/exports/PathRemoveExtensionA.cpp",
        "if (fullStop != nullptr && fullStop != path) {",
        "if (fullStop != nullptr) {",
        1,
    ),
    # The cut after a drive's colon lands a byte too far, past the terminator of `C:`.
    "drive-cut": Fault(
        "src/exports/PathStripToRootA.cpp",
        "path[2] = '\\0';",
        "path[3] = '\\0';",
        1,
    ),
}

