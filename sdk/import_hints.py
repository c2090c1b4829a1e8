#!/usr/bin/python3
"""Sets the hint of every import in import libraries of pathlyn.dll to the index of its name in
the module's export name table, which is where the loader looks first. The linkers write the
export's ordinal there, one more than that index, so the loader would miss every time and fall
back to a binary search.

    import_hints.py pathlyn.dll LIBRARY...

Reads both forms of import: the short import object (lld-link, the Visual Studio linker) and
the COFF object whose .idata$6 section holds hint and name (GNU ld). Fails on an import of a
name that the module does not export."""

import struct
import sys

import pefile

SHORT_IMPORT_SIGNATURE = b"\0\0\xff\xff"
IMPORT_OBJECT_ORDINAL, IMPORT_OBJECT_NAME, IMPORT_OBJECT_NAME_NO_PREFIX = 0, 1, 2
IMPORT_OBJECT_NAME_UNDECORATE = 3


def name_table(module):
    pe = pefile.PE(module, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    directory = pe.DIRECTORY_ENTRY_EXPORT.struct
    names = [pe.get_string_at_rva(pe.get_dword_at_rva(directory.AddressOfNames + 4 * index))
             for index in range(directory.NumberOfNames)]
    return {name: index for index, name in enumerate(names)}


def members(archive):
    """Yields the offset and size of each member's contents."""
    if archive[:8] != b"!<arch>\n":
        sys.exit("not an archive")
    offset = 8
    while offset + 60 <= len(archive):
        size = int(archive[offset + 48:offset + 58])
        yield offset + 60, size
        offset += 60 + size + (size & 1)


def imported_name(symbol, name_type):
    if name_type == IMPORT_OBJECT_NAME:
        return symbol
    name = symbol.lstrip(b"?@_") if symbol[:1] in b"?@_" else symbol
    if name_type == IMPORT_OBJECT_NAME_UNDECORATE:
        name = name.split(b"@")[0]
    return name


def hint_offsets(archive, start, size):
    """The offset of the hint field of each import in one member, with the name it imports."""
    body = bytes(archive[start:start + size])
    if body[:4] == SHORT_IMPORT_SIGNATURE:
        name_type = (struct.unpack_from("<H", body, 18)[0] >> 2) & 7
        if name_type != IMPORT_OBJECT_ORDINAL:
            symbol = body[20:body.index(b"\0", 20)]
            yield start + 16, imported_name(symbol, name_type)
        return
    machine, sections = struct.unpack_from("<HH", body, 0)
    optional_size = struct.unpack_from("<H", body, 16)[0]
    if machine not in (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
                       pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]):
        return
    headers = {}
    for index in range(sections):
        header = 20 + optional_size + 40 * index
        headers[body[header:header + 8].rstrip(b"\0")] = struct.unpack_from("<II", body,
                                                                            header + 16)
    # The import descriptor's .idata$6 holds the module's name, not an import.
    if b".idata$6" in headers and b".idata$2" not in headers:
        raw_size, raw_pointer = headers[b".idata$6"]
        text = body[raw_pointer + 2:raw_pointer + raw_size]
        yield start + raw_pointer, text[:text.index(b"\0")]


def main():
    names = name_table(sys.argv[1])
    for path in sys.argv[2:]:
        with open(path, "rb") as library:
            archive = bytearray(library.read())
        seen = set()
        for start, size in members(archive):
            for offset, name in hint_offsets(archive, start, size):
                if name not in names:
                    sys.exit(f"{path}: imports {name.decode()}, which the module does not export")
                struct.pack_into("<H", archive, offset, names[name])
                seen.add(name)
        if seen != set(names):
            sys.exit(f"{path}: imports {len(seen)} of the module's {len(names)} names")
        with open(path, "wb") as library:
            library.write(archive)


if __name__ == "__main__":
    main()
