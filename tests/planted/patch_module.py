#!/usr/bin/python3
"""Makes a variant of the built module by rewriting bytes of a copy of it, for faults that no
source change should carry: the library it loads, one function name it looks up, the code of an
export or of the entry point, relocations, or one instruction as the compiler placed it.

    patch_module.py <module> <output> other-library
        loads user32.dll in place of shlwapi.dll: it binds nothing, and releases what it loaded
    patch_module.py <module> <output> never-binds <function>
        looks up another name in place of <function>, which it then never binds
    patch_module.py <module> <output> crash|hang <export>
        the export's first instruction faults (ud2), or jumps to itself for ever
    patch_module.py <module> <output> crash|hang attach
        the same at the entry point, so the module cannot be attached
    patch_module.py <module> <output> unrelocated-slots
        each export's load of its slot loses its relocation: the module works at its preferred
        base and, relocated, reads its slots where they are not
    patch_module.py <module> <output> no-relocations
        every base relocation becomes padding: the module works at its preferred base alone
    patch_module.py <module> <output> neg-to-imul <export>
        the fallback of <export> takes the flags of the bytes up to the terminator from an
        `imul` in place of the `neg` of `flags & -flags`, in each of its searches: the bytes
        after the terminator then count as the path's

The module holds the library name as a string or, as clang writes it, as the immediates of three
stores of four bytes; the function names as strings. Each must be found exactly once. The
checksum is made anew, although the loader checks none for a DLL. The module is a 32-bit or a
64-bit one: its exports carry the decorated names (_name@4) or the plain ones, and their code
loads the slot with an absolute or a RIP-relative address. The x64 slot loads carry no
relocation, so unrelocated-slots is for the 32-bit module alone."""

import os
import re
import subprocess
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
    name = function.encode() + b"\0"
    # The plain name, which the module looks up. The 32-bit module's exports carry the decorated
    # one, which has no NUL right after the name; the 64-bit one's name table has it too.
    image = pefile.PE(data=data)
    directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
    start = image.get_offset_from_rva(directory.VirtualAddress)
    stop = start + directory.Size
    found = [offset for offset in (match.start() for match in re.finditer(re.escape(name), data))
             if not start <= offset < stop]
    if len(found) != 1:
        sys.exit(f"patch_module: {name!r} is outside the export table {len(found)} times, not once")
    return data[:found[0]] + name[:-2] + b"Q\0" + data[found[0] + len(name):]


CODE = {"crash": b"\x0f\x0b", "hang": b"\xeb\xfe"}


def broken_code(data, fault, where):
    image = pefile.PE(data=data)
    if where == "attach":
        rva = image.OPTIONAL_HEADER.AddressOfEntryPoint
    else:
        rva = export_rva(image, where)
    offset = image.get_offset_from_rva(rva)
    return data[:offset] + CODE[fault] + data[offset + len(CODE[fault]):]


def is_64_bit(image):
    return image.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


def export_rva(image, name):
    # The 64-bit module's names are plain, the 32-bit one's decorated.
    form = name if is_64_bit(image) else rf"_{name}@\d+"
    exports = [symbol for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols
               if symbol.name and re.fullmatch(form, symbol.name.decode())]
    if len(exports) != 1:
        sys.exit(f"patch_module: the module has no export {name}")
    return exports[0].address


# An export: the load of its slot, a test of it, then jz to its fallback. x86: mov eax, [slot];
# test eax, eax. x64: mov rax, [rip + slot]; test rax, rax.
EXPORT_FORMS = {False: (b"\xa1", 4, b"\x85\xc0"), True: (b"\x48\x8b\x05", 4, b"\x48\x85\xc0")}
JZ_NEAR = b"\x0f\x84"


def slot_load(image):
    opcode, address, _ = EXPORT_FORMS[is_64_bit(image)]
    return opcode, len(opcode) + address


def export_fallback(image, rva):
    """Where the export at `rva` jumps when its slot is null, or None for an export that has no
    fallback (and returns)."""
    opcode, load = slot_load(image)
    test = EXPORT_FORMS[is_64_bit(image)][2]
    code = image.get_data(rva, load + len(test) + 6)
    if not code.startswith(opcode) or code[load:load + len(test)] != test:
        sys.exit(f"patch_module: the export at {rva:#x} does not begin with its slot's load")
    jump = code[load + len(test):]
    if jump[:2] != JZ_NEAR:
        return None
    return rva + len(code) + int.from_bytes(jump[2:6], "little", signed=True)


def export_rvas(image):
    return [symbol.address for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols]


def unrelocated_slots(data):
    image = pefile.PE(data=data)
    if is_64_bit(image):
        sys.exit("patch_module: the 64-bit module loads its slots RIP-relative, with no relocation")
    loads = set()
    opcode, _ = slot_load(image)
    for rva in export_rvas(image):
        if image.get_data(rva, 1) != opcode:
            sys.exit(f"patch_module: the export at {rva:#x} does not begin with its slot's load")
        loads.add(rva + 1)
    patched = bytearray(data)
    removed = 0
    highlow = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
    for block in image.DIRECTORY_ENTRY_BASERELOC:
        for entry in block.entries:
            if entry.rva in loads and entry.type == highlow:
                # Type 0 (IMAGE_REL_BASED_ABSOLUTE) is padding, which the loader skips.
                offset = entry.struct.get_file_offset()
                word = int.from_bytes(patched[offset:offset + 2], "little")
                patched[offset:offset + 2] = (word & 0x0FFF).to_bytes(2, "little")
                removed += 1
    if removed != len(loads):
        sys.exit(f"patch_module: {removed} of the {len(loads)} slot loads have a relocation")
    return bytes(patched)


def no_relocations(data):
    image = pefile.PE(data=data)
    patched = bytearray(data)
    removed = 0
    for block in getattr(image, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type != 0:
                offset = entry.struct.get_file_offset()
                word = int.from_bytes(patched[offset:offset + 2], "little")
                patched[offset:offset + 2] = (word & 0x0FFF).to_bytes(2, "little")
                removed += 1
    if removed == 0:
        sys.exit("patch_module: the module has no base relocations")
    return bytes(patched)


def disassembly(module, start, stop):
    """(address, mnemonic, operands, source line) of each instruction of the module from `start`
    to `stop`; the line, as "file:number" from the module's debug file, or None without one.
    The x64 objdump reads both machines' modules."""
    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-dl", "--no-show-raw-insn",
                              f"--start-address={start:#x}", f"--stop-address={stop:#x}", module],
                             capture_output=True, text=True, check=True).stdout
    instructions = []
    line_of_source = None
    for line in listing.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if match:
            instructions.append((int(match[1], 16), match[2], match[3].strip(), line_of_source))
        elif re.fullmatch(r"\S+:\d+( \(discriminator \d+\))?", line):
            line_of_source = line.split()[0]
    return instructions


# The line that computes `flags & -flags` in the searches, by which the debug file names every
# copy of it the compiler inlined, whatever the code around it.
SEARCHES = os.path.join(os.path.dirname(__file__), "..", "..", "src", "multibyte", "find_mb_char.h")


def lowest_flag_line():
    with open(SEARCHES, encoding="utf-8") as source:
        lines = source.read().splitlines()
    start = lines.index("static inline Word UpToFirst(Word flags) {")
    if "(0U - flags)" not in lines[start + 1]:
        sys.exit("patch_module: UpToFirst is in no form this script knows")
    return start + 2


def neg_to_imul(data, module, name):
    """The fallback of `name` is where its export's jz goes; it ends where the next fallback or
    export begins. Every `neg` in it that the debug file places on UpToFirst's line becomes an
    `imul`, in each of its searches alike."""
    image = pefile.PE(data=data)
    base = image.OPTIONAL_HEADER.ImageBase
    fallbacks = [fallback for fallback in map(lambda rva: export_fallback(image, rva),
                                              export_rvas(image)) if fallback is not None]
    start = export_fallback(image, export_rva(image, name))
    if start is None:
        sys.exit(f"patch_module: the export {name} has no jz to a fallback")
    stop = min(address for address in fallbacks + export_rvas(image) if address > start) + base
    line = f"find_mb_char.h:{lowest_flag_line()}"
    found = [address - base for address, mnemonic, _, source in
             disassembly(module, base + start, stop)
             if mnemonic == "neg" and source is not None and source.endswith("/" + line)]
    if not found:
        sys.exit(f"patch_module: no `neg` of {line} in the fallback of {name}")
    patched = bytearray(data)
    for address in found:
        offset = image.get_offset_from_rva(address)
        # neg r is F7 /3 (ModRM 11 011 reg); imul r is F7 /5 (11 101 reg); on x64 either may
        # have a REX prefix.
        if is_64_bit(image) and patched[offset] & 0xF0 == 0x40:
            offset += 1
        if patched[offset] != 0xF7 or patched[offset + 1] & 0xF8 != 0xD8:
            sys.exit(f"patch_module: the instruction at {address:#x} is not a neg of a register")
        patched[offset + 1] ^= 0x30
    return bytes(patched)


def main():
    module, output, fault = sys.argv[1:4]
    with open(module, "rb") as source:
        data = source.read()
    if fault == "other-library":
        data = other_library(data)
    elif fault == "never-binds":
        data = never_binds(data, sys.argv[4])
    elif fault == "unrelocated-slots":
        data = unrelocated_slots(data)
    elif fault == "no-relocations":
        data = no_relocations(data)
    elif fault == "neg-to-imul":
        data = neg_to_imul(data, module, sys.argv[4])
    else:
        data = broken_code(data, fault, sys.argv[4])
    image = pefile.PE(data=data)
    image.OPTIONAL_HEADER.CheckSum = image.generate_checksum()
    image.write(output)


if __name__ == "__main__":
    main()
