#!/usr/bin/python3
"""Writes the export directory that pathlyn.def describes as an assembly .edata section, for
linkers that cannot write it themselves as the module needs it: ordinal base 1, exactly the
decorated names, sorted in byte order. lld takes an .edata section from its input in place of
the one it would make.

    export_table.py pathlyn.def export_table.s"""

import re
import sys

ENTRY = re.compile(r"^\s+\S+\s+@(\d+)\s+==\s+(\S+)\s*$")


def read_exports(path):
    module, exports = None, []
    with open(path) as definition:
        for line in definition:
            library = re.match(r'^LIBRARY\s+"([^"]+)"', line)
            if library:
                module = library.group(1)
            entry = ENTRY.match(line)
            if entry:
                exports.append((int(entry.group(1)), entry.group(2)))
    exports.sort()
    ordinals = [ordinal for ordinal, _ in exports]
    if not module or ordinals != list(range(1, len(exports) + 1)):
        sys.exit(f"{path}: expected a LIBRARY line and ordinals 1 to {len(exports)}")
    return module, exports


def main():
    module, exports = read_exports(sys.argv[1])
    by_name = sorted(exports, key=lambda export: export[1].encode())
    lines = [
        "# Generated from pathlyn.def by export_table.py.",
        '\t.section .edata,"dr"',
        "\t.p2align 2",
        "\t.long 0, 0",
        "\t.short 0, 0",
        "\t.rva module_name",
        "\t.long 1",
        f"\t.long {len(exports)}, {len(exports)}",
        "\t.rva functions, names, name_ordinals",
        "functions:",
    ]
    lines += [f'\t.rva "{name}"' for _, name in exports]
    lines.append("names:")
    lines += [f"\t.rva name_{ordinal}" for ordinal, _ in by_name]
    lines.append("name_ordinals:")
    lines += [f"\t.short {ordinal - 1}" for ordinal, _ in by_name]
    lines.append(f'module_name:\n\t.asciz "{module}"')
    lines += [f'name_{ordinal}:\n\t.asciz "{name}"' for ordinal, name in exports]
    with open(sys.argv[2], "w") as output:
        output.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
