#!/usr/bin/python3
"""Writes the export table that pathlyn.def describes in the forms the build needs, for the
machine of the module: on x86 the decorated names as they stand, on x64, which decorates no
name, the plain ones.

    export_table.py edata pathlyn.def x86|x64 export_table.s
        an assembly .edata section, for linkers that cannot write the export directory as the
        module needs it: ordinal base 1, exactly the module's names, sorted in byte order. lld
        takes an .edata section from its input in place of the one it would make.
    export_table.py def pathlyn.def x86|x64 pathlyn.def
        the definition in the form the Visual Studio tools read (lib /def), which the SDK ships
        and both import libraries are made from."""

import re
import sys

ENTRY = re.compile(r"^\s+\S+\s+@(\d+)\s+==\s+(\S+)\s*$")


def read_exports(path, machine):
    module, exports = None, []
    with open(path) as definition:
        for line in definition:
            library = re.match(r'^LIBRARY\s+"([^"]+)"', line)
            if library:
                module = library.group(1)
            entry = ENTRY.match(line)
            if entry:
                name = entry.group(2)
                if machine == "x64":
                    name = re.fullmatch(r"_(\w+)@\d+", name).group(1)
                exports.append((int(entry.group(1)), name))
    exports.sort()
    ordinals = [ordinal for ordinal, _ in exports]
    if not module or ordinals != list(range(1, len(exports) + 1)):
        sys.exit(f"{path}: expected a LIBRARY line and ordinals 1 to {len(exports)}")
    return module, exports


def export_section(module, exports):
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
    return "\n".join(lines) + "\n"


def visual_studio_definition(module, exports, machine):
    lines = [f"; The export table of the {machine} module in the form that the Visual Studio",
             "; tools read:",
             f"; lib /def:pathlyn.def /machine:{machine} makes pathlyn.lib from it."]
    if machine == "x86":
        lines.append("; The leading underscore makes each entry import its decorated name.")
    lines += [f'LIBRARY "{module}"', "EXPORTS"]
    lines += [f"    {name} @{ordinal}" for ordinal, name in exports]
    return "\n".join(lines) + "\n"


def main():
    form, source, machine, output = sys.argv[1:]
    if form not in ("edata", "def") or machine not in ("x86", "x64"):
        sys.exit(__doc__)
    module, exports = read_exports(source, machine)
    text = (export_section(module, exports) if form == "edata"
            else visual_studio_definition(module, exports, machine))
    with open(output, "w") as file:
        file.write(text)


if __name__ == "__main__":
    main()
