#!/usr/bin/python3
"""Reads the imports of programs linked against pathlyn's import libraries: each import of
pathlyn.dll must carry as its hint the index of its name in the module's export name table.

    check_import_hints.py pathlyn.dll PROGRAM..."""

import sys

import pefile


def main():
    module = pefile.PE(sys.argv[1])
    # The name table is in byte order, which the loader's binary search relies on.
    names = sorted(symbol.name for symbol in module.DIRECTORY_ENTRY_EXPORT.symbols)
    failures = 0
    for path in sys.argv[2:]:
        program = pefile.PE(path)
        imports = [function for entry in program.DIRECTORY_ENTRY_IMPORT
                   if entry.dll.lower() == b"pathlyn.dll" for function in entry.imports]
        if not imports:
            print(f"{path}: imports nothing from pathlyn.dll")
            failures += 1
        for function in imports:
            expected = names.index(function.name) if function.name in names else None
            if function.hint != expected:
                print(f"{path}: {function.name.decode()} has hint {function.hint}, the module's "
                      f"name table index is {expected}")
                failures += 1
        print(f"    {path}: " + ", ".join(f"{function.name.decode()} hint {function.hint}"
                                          for function in imports))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
