"""Known faults to plant in a copy of the core's sources, so the proofs show they can fail.

Each one is a piece of a source file, what replaces it, and the fewest words of a block that
hold a string showing it, for words of 4 bytes and of 8: a larger block only makes the formula
larger. tests/faults/plant.py
plants it in a copy of its file in the build tree, which the proofs read; never in the sources
or in the module.
"""
from collections import namedtuple

Fault = namedtuple("Fault", "path original faulty words")

SEARCHES = "src/multibyte/find_mb_char.h"
FALLBACKS = "src/exports/fallbacks.c"

FAULTS = {
    # The run of lead bytes before a candidate is counted one short when it reaches the
    # string's first byte, so a candidate right after a lead byte there is taken for a character.
    "parity": Fault(
        SEARCHES,
        "if (run == string || !leadBytes[ByteAt(run - 1)]) {",
        "if (run <= string + 1 || !leadBytes[ByteAt(run - 1)]) {",
        {4: 1, 8: 1},
    ),
    # The backward scan keeps the byte after the terminator among its candidates.
    "last-mask": Fault(
        SEARCHES,
        "for (Word hits = ZeroBytes(bytes ^ pattern) & UpToFirst(zeros);;",
        "for (Word hits = ZeroBytes(bytes ^ pattern) & ((UpToFirst(zeros) << 8) | 0xFFU);;",
        {4: 1, 8: 1},
    ),
    # The forward scan keeps the byte after the terminator among its candidates.
    "first-mask": Fault(
        SEARCHES,
        "for (Word hits = ZeroBytes(bytes ^ pattern) & UpToFirst(zeros); hits != 0;",
        "for (Word hits = ZeroBytes(bytes ^ pattern) & ((UpToFirst(zeros) << 8) | 0xFFU);"
        " hits != 0;",
        {4: 1, 8: 1},
    ),
    # The backward scan's pass to the terminator reads the next word ahead, before it knows
    # whether the current one holds the terminator.
    "last-overread": Fault(
        SEARCHES,
        "while (FirstZeroFlagged(bytes) == 0) {",
        "while ((FirstZeroFlagged(bytes) | (WordAt(word + sizeof(Word)) & 0U)) == 0) {",
        {4: 2, 8: 2},
    ),
    # The way back from the terminator goes on past the string's first word.
    "last-underread": Fault(
        SEARCHES,
        "        if (word == first) {\n            return matches;",
        "        if (word + sizeof(Word) == first) {\n            return matches;",
        {4: 1, 8: 1},
    ),
    # The forward scan reads the next word ahead in the same way, once a word holds a candidate
    # or the terminator.
    "first-overread": Fault(
        SEARCHES,
        "        const Word zeros = FirstZeroFlagged(bytes);\n        for (Word hits",
        "        const Word zeros = FirstZeroFlagged(bytes) | (WordAt(word + sizeof(Word)) & 0U);\n"
        "        for (Word hits",
        {4: 1, 8: 1},
    ),
    # The forward scan hands back the byte after the second match, as a UNC root's second
    # backslash: the share's name ends a byte late.
    "second-match": Fault(
        SEARCHES,
        "match != NULL ? candidate : NULL};",
        "match != NULL ? candidate + 1 : NULL};",
        {4: 2, 8: 1},
    ),
    # The forward scan tests only its first match for beginning a character, so the second
    # may be the second byte of a two-byte one. The fallback's proof shows it only from 7 bytes
    # on (`\\s\`, a two-byte character ending in `\`, one more byte); this harness's, from 3.
    "second-trail": Fault(
        SEARCHES,
        "if (leadBytes != NULL && !StartsCharacter(string, candidate, leadBytes)) {",
        "if (leadBytes != NULL && match == NULL && !StartsCharacter(string, candidate, leadBytes))"
        " {",
        {4: 1, 8: 1},
    ),
    # The walk for a two-byte value seeks the match after the first from its second byte, which
    # steps out of character.
    "second-walk": Fault(
        SEARCHES,
        "WalkCharactersForFirst(matches.first + (value > 0xFF ? 2 : 1), value);",
        "WalkCharactersForFirst(matches.first + 1, value);",
        {4: 1, 8: 1},
    ),
    # The extension is sought from the second byte on, which steps out of character in a
    # double-byte code page and past the terminator of the empty path.
    "extension-start": Fault(
        FALLBACKS,
        "return FindLastMbCharOrEnd(path, '.');",
        "return FindLastMbCharOrEnd(path + 1, '.');",
        {4: 1, 8: 1},
    ),
    # A lone backslash is kept out of the name.
    "file-name-root": Fault(
        FALLBACKS,
        "return Writable(separator != NULL ? separator + 1 : path);",
        "return Writable(separator != NULL ? separator + 1 : path + (path[0] == '\\\\'));",
        {4: 1, 8: 1},
    ),
    # A leading full stop is cut as well, which empties a dot file's name.
    "dot-file": Fault(
        FALLBACKS,
        "if (fullStop != NULL && fullStop != path) {",
        "if (fullStop != NULL) {",
        {4: 1, 8: 1},
    ),
    # The cut after a drive's colon lands a byte too far, past the terminator of `C:`.
    "drive-cut": Fault(
        FALLBACKS,
        "path[2] = '\\0';",
        "path[3] = '\\0';",
        {4: 1, 8: 1},
    ),
}
