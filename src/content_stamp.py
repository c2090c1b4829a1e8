#!/usr/bin/python3
"""Stamps a linked module with a hash of its content in place of the time of the link: the
file header's, the export directory's and each debug directory entry's TimeDateStamp get the
first four bytes of the SHA-256 of the file with those fields and the checksum zeroed. The same
sources and tools give the same stamp, and any change to the file gives another, so the
stamp and SizeOfImage name one build, as symbol servers and bound imports take them to. An
Authenticode signature is no part of the content, as it is none of what it signs: its table at
the end of the file and the data directory's entry for it are left out, so a signed module
keeps the stamp of its build.

    content_stamp.py pathlyn.dll

A checksum that the linker set is computed anew."""

import hashlib
import struct
import sys

import pefile


def stamp_offsets(pe):
    """The file offsets of every time stamp the module carries."""
    offsets = [pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp")]
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        offsets.append(pe.DIRECTORY_ENTRY_EXPORT.struct.get_field_absolute_offset(
            "TimeDateStamp"))
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        offsets.append(entry.struct.get_field_absolute_offset("TimeDateStamp"))
    return offsets


def content_stamp(pe):
    """The stamp of the module as it is, whatever its stamps, checksum and signature say now."""
    data = bytearray(pe.__data__)
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if security.VirtualAddress and security.VirtualAddress + security.Size == len(data):
        del data[security.VirtualAddress:]
    struct.pack_into("<II", data, security.get_file_offset(), 0, 0)
    for offset in stamp_offsets(pe) + [pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")]:
        struct.pack_into("<I", data, offset, 0)
    # Zero would read as "no time stamp".
    return struct.unpack_from("<I", hashlib.sha256(data).digest())[0] or 1


def main():
    pe = pefile.PE(sys.argv[1])
    data = bytearray(pe.__data__)
    stamp = content_stamp(pe)
    for offset in stamp_offsets(pe):
        struct.pack_into("<I", data, offset, stamp)
    if pe.OPTIONAL_HEADER.CheckSum:
        stamped = pefile.PE(data=bytes(data))
        struct.pack_into("<I", data, pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"),
                         stamped.generate_checksum())
    pe.close()
    with open(sys.argv[1], "wb") as module:
        module.write(data)


if __name__ == "__main__":
    main()
