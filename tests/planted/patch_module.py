#!/usr/bin/python3
"""Makes a variant of the built module by rewriting bytes of a copy of it, for faults that no
source change should carry: the library it loads, or one function name it looks up.

    patch_module.py <module> <output> other-library
        loads user32.dll in place of shlwapi.dll: it binds nothing, and releases what it loaded
    patch_module.py <module> <output> never-binds <function>
        looks up another name in place of <function>, which it then never binds
    patch_module.py <module> <output> crash|hang <export>
        the export's first instruction faults (ud2), or jumps to itself for ever
    patch_module.py <module> <output> crash|hang attach
        the same at the entry point, so the module cannot be attached

The module holds the library name as a string or, as clang writes it, as the immediates of three
stores of four bytes; the function names as strings. Each must be found exactly once. The
checksum is made anew, although the loader checks none for a DLL."""

import sys

import pefile


def replace_once(data, old, new):
    if data.count(old) != 1:
        sys.exit(f"patch_module: {old!r} is in the module {data.count(old)} times, not once")
    return data.replace(old, new)


def other_library(data):
    if b"shlwapi.dll\0" in data:
        return replace_once(data, b"shlwapi.dll\0", b"user32.dll\0\0")
    # Three stores of four bytes each: "shlw", "api.", "dll\0", in that order, close together.
    start = data.find(b"shlw")
    window = data[start:start + 24]
    if start < 0 or data.count(b"shlw") != 1 or b"api." not in window or b"dll\0" not in window:
        sys.exit("patch_module: the library name is in no form this script knows")
    second = start + window.index(b"api.")
    third = start + window.index(b"dll\0")
    patched = bytearray(data)
    patched[start:start + 4] = b"user"
    patched[second:second + 4] = b"32.d"
    patched[third:third + 4] = b"ll\0\0"
    return bytes(patched)


def never_binds(data, function):
    name = function.encode()
    # The plain name, which the module looks up; its exports carry the decorated one, which
    # has no NUL right after the name.
    return replace_once(data, name + b"\0", name[:-1] + b"Q\0")


CODE = {"crash": b"\x0f\x0b", "hang": b"\xeb\xfe"}


def broken_code(data, fault, where):
    image = pefile.PE(data=data)
    if where == "attach":
        rva = image.OPTIONAL_HEADER.AddressOfEntryPoint
    else:
        exports = [symbol for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols
                   if symbol.name and symbol.name.decode().startswith(f"_{where}@")]
        if len(exports) != 1:
            sys.exit(f"patch_module: the module has no export {where}")
        rva = exports[0].address
    offset = image.get_offset_from_rva(rva)
    return data[:offset] + CODE[fault] + data[offset + len(CODE[fault]):]


def main():
    module, output, fault = sys.argv[1:4]
    with open(module, "rb") as source:
        data = source.read()
    if fault == "other-library":
        data = other_library(data)
    elif fault == "never-binds":
        data = never_binds(data, sys.argv[4])
    else:
        data = broken_code(data, fault, sys.argv[4])
    image = pefile.PE(data=data)
    image.OPTIONAL_HEADER.CheckSum = image.generate_checksum()
    image.write(output)


if __name__ == "__main__":
    main()
