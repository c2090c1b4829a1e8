#!/usr/bin/python3
"""Reads pathlyn.dll as the loader and the system see it and fails on any deviation from what the
module promises for its machine: a PE32 i386 or PE32+ AMD64 DLL at the build's image base with
relocations, NX and dynamic base (and high-entropy addresses on x64), no SEH handlers on x86 and a
function table entry of no handler for every function on x64, the build's system version, a hash
of its content as its time stamp, read-only resources holding one asInvoker manifest and one
version resource, no debug information or symbols of its own but a link to the file that holds
them, a size within the machine's limit, exactly the machine's five export names at ordinals 1
to 5, each export's code the load of its slot, a test and a jump, and imports of only the
platform functions its code calls.

    check_module_file.py <pathlyn.dll> <version> <llvm-symbolizer> <Visual Studio definition>
        <machine: x86|x64> <image base> <system version> <objdump> <llvm-dwarfdump>"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "src"))
import content_stamp  # noqa: E402

MODULE_PATH = EXPECTED_VERSION = SYMBOLIZER = DEFINITION_PATH = None
MACHINE = IMAGE_BASE = WINDOWS_VERSION = OBJDUMP = DWARFDUMP = None

# Each machine's export names: x86 decorates a function of one argument as _name@4, x64 decorates
# no name. The ordinals and the answers are the same in both modules.
EXPECTED_EXPORTS = {
    "x86": [
        (1, b"_PathFindExtensionA@4"),
        (2, b"_PathFindFileNameA@4"),
        (3, b"_PathIsUNCA@4"),
        (4, b"_PathRemoveExtensionA@4"),
        (5, b"_PathStripToRootA@4"),
    ],
    "x64": [
        (1, b"PathFindExtensionA"),
        (2, b"PathFindFileNameA"),
        (3, b"PathIsUNCA"),
        (4, b"PathRemoveExtensionA"),
        (5, b"PathStripToRootA"),
    ],
}

EXPECTED_IMPORTS = {
    "KERNEL32.dll": {
        "GetSystemDirectoryA", "LoadLibraryA", "GetProcAddress", "FreeLibrary", "lstrlenA",
        "GetACP", "IsValidCodePage", "GetCPInfo",
    },
    "USER32.dll": {"IsCharAlphaA"},
}

# Five searches over a path, their dispatch and a binding at attach fit in 12 KiB on x86 with
# either linker, headers, resources and relocations included, though each fallback carries its
# own copy of the word scan, one for single-byte and one for multibyte code pages, with the sought
# byte built in, which is what brings a short path close to one pass over it. x64 code is larger
# by its instruction prefixes and eight-byte pointers, and carries a function table entry and
# unwind codes for every function: 16 KiB. A module larger than this has grown code or tables
# that nobody asked for: raise a limit only with the reason written here.
MAX_MODULE_SIZE = {"x86": 12 * 1024, "x64": 16 * 1024}

RT_VERSION = 16
RT_MANIFEST = 24
MANIFEST_NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}


def plain_name(name):
    """An export's name without x86's decoration."""
    return name.decode().lstrip("_").split("@")[0]


def instructions(start, length):
    """The instructions from an address of the module up to `length` bytes on, as objdump reads
    them: each one's address and text."""
    listing = subprocess.run(
        [OBJDUMP, "-d", "--no-show-raw-insn", "--start-address=%#x" % start,
         "--stop-address=%#x" % (start + length), MODULE_PATH],
        capture_output=True, text=True, check=True).stdout
    return [(int(found[1], 16), found[2].strip())
            for found in re.finditer(r"(?m)^\s*([0-9a-f]+):\t(.*)$", listing)]


def debug_functions(debug_file):
    """Every function that has code of its own in the module, as its DWARF names it: its name
    and the address ranges of its code. An inline function's copies are parts of its callers."""
    listing = subprocess.run([DWARFDUMP, "--debug-info", debug_file], capture_output=True,
                             text=True, check=True).stdout
    entries = {}
    for entry in re.split(r"\n(?=0x[0-9a-f]+:\s+(?:DW_TAG|NULL))", listing):
        found = re.match(r"(0x[0-9a-f]+):\s+DW_TAG_subprogram\b", entry)
        if found:
            entries[int(found[1], 16)] = entry

    def name_of(entry, depth=0):
        """Its own name, or that of another subprogram entry that it points to: the abstract
        function of an inlined or out-of-line copy, or the declaration of a definition."""
        own = re.search(r'DW_AT_(?:linkage_)?name\t\("([^"]+)"\)', entry)
        if own or depth > 4:
            return own[1] if own else None
        for target in re.findall(r"DW_AT_\w+\t\((0x[0-9a-f]+) \"", entry):
            if int(target, 16) in entries:
                return name_of(entries[int(target, 16)], depth + 1)
        return None

    functions = {}
    for offset, entry in entries.items():
        name = name_of(entry)
        low = re.search(r"DW_AT_low_pc\t\(0x([0-9a-f]+)\)", entry)
        high = re.search(r"DW_AT_high_pc\t\(0x([0-9a-f]+)\)", entry)
        ranges = []
        if low and high:
            ranges.append((int(low[1], 16), int(high[1], 16)))
        ranged = re.search(r"DW_AT_ranges\t\(0x[0-9a-f]+((?:\s+\[0x[0-9a-f]+, 0x[0-9a-f]+\))+)",
                           entry)
        if ranged:
            ranges += [(int(first, 16), int(last, 16)) for first, last in
                       re.findall(r"\[0x([0-9a-f]+), 0x([0-9a-f]+)\)", ranged[1])]
        if ranges:
            functions.setdefault(name or "%#x" % offset, []).extend(ranges)
    return functions


class ModuleFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(MODULE_PATH)

    def test_is_a_dll_of_its_machine(self):
        header = self.pe.FILE_HEADER
        machine, magic = {
            "x86": ("IMAGE_FILE_MACHINE_I386", pefile.OPTIONAL_HEADER_MAGIC_PE),
            "x64": ("IMAGE_FILE_MACHINE_AMD64", pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)}[MACHINE]
        self.assertEqual(header.Machine, pefile.MACHINE_TYPE[machine])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, magic)
        self.assertTrue(header.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.AddressOfEntryPoint, 0)

    def test_stays_within_its_size(self):
        """The build's bytes: a release's Authenticode signature, as long as its certificate
        chain, is appended to them."""
        security = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        self.assertLessEqual(os.path.getsize(MODULE_PATH) - security.Size,
                             MAX_MODULE_SIZE[MACHINE])

    def test_prefers_its_base_and_can_move(self):
        optional = self.pe.OPTIONAL_HEADER
        self.assertEqual(optional.ImageBase, IMAGE_BASE)
        self.assertFalse(self.pe.FILE_HEADER.Characteristics
                         & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])
        relocations = getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])
        self.assertGreater(sum(len(block.entries) for block in relocations), 0)
        flags = optional.DllCharacteristics
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"])
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"])
        # Only a 64-bit process has the address space to place the module anywhere in it.
        high_entropy = flags & pefile.DLL_CHARACTERISTICS[
            "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"]
        self.assertEqual(bool(high_entropy), MACHINE == "x64", f"DllCharacteristics {flags:#06x}")

    def test_declares_it_has_no_exception_handlers(self):
        """On x86 the module has no SEH handlers and no SafeSEH table; without the flag the
        loader would let any address in it pass as a handler. x64 has no such handlers: there an
        exception finds a function's handler in its function table entry, of which none has one."""
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        no_seh = flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NO_SEH"]
        if MACHINE == "x86":
            self.assertTrue(no_seh, f"DllCharacteristics {flags:#06x}")
            self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_EXCEPTION"))
            return
        entries = self.pe.DIRECTORY_ENTRY_EXCEPTION
        self.assertGreater(len(entries), 0)
        for entry in entries:
            self.assertEqual((entry.unwindinfo.Version, entry.unwindinfo.Flags), (1, 0),
                             "the unwind information at %#x names a handler or a chain"
                             % entry.struct.BeginAddress)

    def test_time_stamp_is_a_hash_of_the_content(self):
        """The same sources give the same file whenever they are built, and its stamp names
        that file alone: it changes with any byte of the code."""
        stamp = self.pe.FILE_HEADER.TimeDateStamp
        self.assertNotEqual(stamp, 0)
        self.assertEqual(self.pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp, stamp)
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_DEBUG", []):
            self.assertEqual(entry.struct.TimeDateStamp, stamp)
        self.assertEqual(content_stamp.content_stamp(self.pe), stamp)
        code = self.pe.sections[0]
        self.assertEqual(code.Name.rstrip(b"\0"), b".text")
        for offset in (0, code.SizeOfRawData // 2, code.SizeOfRawData - 1):
            changed = bytearray(self.pe.__data__)
            changed[code.PointerToRawData + offset] ^= 0x01
            self.assertNotEqual(content_stamp.content_stamp(pefile.PE(data=bytes(changed))),
                                stamp, offset)

    def test_restamping_keeps_the_stamp_and_makes_a_set_checksum_right(self):
        """A checksum that a linker set must still hold once the stamp is written."""
        data = bytearray(self.pe.__data__)
        offset = self.pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
        data[offset:offset + 4] = (1).to_bytes(4, "little")
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "pathlyn.dll")
            with open(copy, "wb") as file:
                file.write(data)
            subprocess.run([sys.executable, content_stamp.__file__, copy], check=True)
            stamped = pefile.PE(copy)
            self.assertEqual(stamped.FILE_HEADER.TimeDateStamp, self.pe.FILE_HEADER.TimeDateStamp)
            self.assertNotEqual(stamped.OPTIONAL_HEADER.CheckSum, 1)
            self.assertTrue(stamped.verify_checksum())
            stamped.close()

    def test_asks_for_its_machine_s_first_system_version(self):
        optional = self.pe.OPTIONAL_HEADER
        self.assertEqual((optional.MajorOperatingSystemVersion,
                          optional.MinorOperatingSystemVersion), WINDOWS_VERSION)
        self.assertEqual((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion),
                         WINDOWS_VERSION)
        self.assertEqual(optional.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_has_no_thread_local_storage(self):
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_TLS"))

    def test_embeds_one_as_invoker_manifest(self):
        manifests = [entry for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries
                     if entry.id == RT_MANIFEST]
        self.assertEqual(len(manifests), 1)
        names = manifests[0].directory.entries
        self.assertEqual([name.id for name in names], [2])
        languages = names[0].directory.entries
        self.assertEqual([language.id for language in languages], [1033])
        data = languages[0].data.struct
        text = self.pe.get_data(data.OffsetToData, data.Size)
        root = ElementTree.fromstring(text)
        self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
        levels = root.findall(".//v3:requestedExecutionLevel", MANIFEST_NS)
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertEqual(levels[0].get("uiAccess"), "false")

    def test_holds_only_the_manifest_and_the_version(self):
        types = [entry.id for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries]
        self.assertEqual(sorted(types), [RT_VERSION, RT_MANIFEST])

    def test_version_resource_names_the_module_and_its_version(self):
        numbers = tuple(int(part) for part in EXPECTED_VERSION.split(".")) + (0,)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        # A DLL of no subtype, for 32-bit and 64-bit Windows NT alike (VOS_NT_WINDOWS32: there is
        # no other value for 64-bit Windows).
        self.assertEqual((fixed.FileType, fixed.FileSubtype, fixed.FileOS), (2, 0, 0x00040004))
        for most, least in ((fixed.FileVersionMS, fixed.FileVersionLS),
                            (fixed.ProductVersionMS, fixed.ProductVersionLS)):
            self.assertEqual((most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF), numbers)
        strings = {}
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update(table.entries)
        self.assertEqual(strings[b"OriginalFilename"], b"pathlyn.dll")
        self.assertEqual(strings[b"FileVersion"], EXPECTED_VERSION.encode())
        self.assertEqual(strings[b"ProductVersion"], EXPECTED_VERSION.encode())
        self.assertTrue(strings[b"FileDescription"])

    def test_resources_are_read_only(self):
        resources = [section for section in self.pe.sections
                     if section.Name.rstrip(b"\0") == b".rsrc"]
        self.assertEqual(len(resources), 1)
        self.assertFalse(resources[0].Characteristics
                         & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"])

    def section_name(self, section):
        """The full name: one longer than eight bytes is "/offset" into the COFF string table."""
        name = section.Name.rstrip(b"\0")
        if not name.startswith(b"/"):
            return name
        header = self.pe.FILE_HEADER
        strings = header.PointerToSymbolTable + header.NumberOfSymbols * 18
        start = strings + int(name[1:])
        data = self.pe.__data__
        return bytes(data[start:data.find(b"\0", start)])

    def test_keeps_its_debug_information_in_a_linked_file(self):
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0, "a symbol table of its own")
        sections = {self.section_name(section): section for section in self.pe.sections}
        self.assertFalse([name for name in sections if name.startswith(b".debug")])
        self.assertIn(b".gnu_debuglink", sections)
        link = sections[b".gnu_debuglink"].get_data()
        self.assertEqual(link.split(b"\0")[0], b"pathlyn.dll.debug")

    def test_exports_exactly_the_five_names_of_its_machine(self):
        directory = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(self.pe.get_string_at_rva(directory.struct.Name), b"pathlyn.dll")
        self.assertEqual(directory.struct.Base, 1)
        self.assertEqual(directory.struct.NumberOfFunctions, 5)
        self.assertEqual(directory.struct.NumberOfNames, 5)
        self.assertEqual([(symbol.ordinal, symbol.name) for symbol in directory.symbols],
                         EXPECTED_EXPORTS[MACHINE])
        names = [symbol.name for symbol in directory.symbols]
        self.assertEqual(names, sorted(names))

    def test_every_export_is_code_of_the_module(self):
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            self.assertIsNone(symbol.forwarder, symbol.name)
            section = self.pe.get_section_by_rva(symbol.address)
            self.assertIsNotNone(section, symbol.name)
            self.assertTrue(section.Characteristics
                            & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"], symbol.name)

    def test_imports_only_the_platform_functions_it_calls(self):
        imports = {}
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            functions = {function.name.decode() for function in entry.imports}
            self.assertTrue(all(function.name for function in entry.imports), "no ordinal imports")
            imports[entry.dll.decode()] = functions
        self.assertEqual(imports, EXPECTED_IMPORTS)
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))

    def test_uses_no_instruction_newer_than_its_machine_s_first_processors(self):
        """32-bit Windows XP runs on processors without conditional moves or SSE; XP x64 on the
        first x64 processors, with SSE2 and nothing later: no SSE3 and later, no AVX, no bit
        counts or manipulation, no 16-byte compare-exchange and no LAHF in 64-bit mode. GCC
        writes a bit scan of a word known not to be zero with a REP prefix, which objdump reads as
        TZCNT and a processor without TZCNT runs as the BSF it was: the same answer."""
        listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", MODULE_PATH],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn("\tret", listing)
        newer = {
            "x86": r"\t(cmov\w*|fcomi\w*|\w+\s+.*%x?mm\d.*|rdtsc|cpuid)",
            "x64": r"\t(\w+\s+.*%[yz]mm\d.*|v\w+|popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr"
                   r"|bzhi|pdep|pext|rorx|sarx|shlx|shrx|movbe|cmpxchg16b|lahf|sahf|pshufb|palignr"
                   r"|ptest|pcmp[ei]str\w|pminsb|pminu[wd]|pminsd|pmaxsb|pmaxu[wd]|pmaxsd|pblend\w*"
                   r"|blendv?p[sd]|crc32"
                   r"|lddqu|movddup|movs[hl]dup|hadd\w+|hsub\w+|addsubp[sd]|roundp[sd]|rounds[sd]"
                   r"|pinsr[bdq]|pextr[bdq]|dpp[sd]|pmulld|pmuldq|packusdw)\b",
        }[MACHINE]
        self.assertEqual(re.findall(newer, listing), [])

    def test_every_export_is_one_load_a_test_and_one_indirect_jump(self):
        """A forwarded call reads its slot, tests it and jumps into the system function: no
        frame, no call, no store and no copy of the path before the jump. A null slot branches
        to the export's fallback, or for PathIsUNCA to a return of the null slot as FALSE. The
        five slots are consecutive pointers of the module's writable data, in ordinal order; x64
        reads each relative to the instruction, x86 at its address."""
        register, pointer_size, load, return_ = {
            "x86": ("%eax", 4, r"mov    0x([0-9a-f]{8}),%eax", "ret    $0x4"),
            "x64": ("%rax", 8, r"mov    0x[0-9a-f]+\(%rip\),%rax\s+# 0x([0-9a-f]+)(?: <.*>)?",
                    "ret")}[MACHINE]
        slots = []
        for name, code in self.export_instructions():
            instructions = [text for _, text in code]
            jump = instructions.index(f"jmp    *{register}")
            self.assertEqual(len(instructions[:jump]), 3, (name, instructions[:jump]))
            loaded, test, branch = instructions[:jump]
            slot = re.fullmatch(load, loaded)
            self.assertIsNotNone(slot, (name, loaded))
            slots.append(int(slot.group(1), 16))
            self.assertEqual(test, f"test   {register},{register}", name)
            target = re.fullmatch(r"je     (?:0x)?([0-9a-f]+)(?: <.*>)?", branch)
            self.assertIsNotNone(target, (name, branch))
            target = int(target.group(1), 16)
            if plain_name(name) == "PathIsUNCA":
                self.assertEqual(target, code[jump + 1][0], name)
                self.assertEqual(instructions[jump + 1], return_, name)
            else:
                self.assertIn("Fallback" + plain_name(name), self.function_at(target), name)
        self.assertEqual(slots, [slots[0] + pointer_size * index for index in range(5)])
        section = self.pe.get_section_by_rva(slots[0] - IMAGE_BASE)
        self.assertIsNotNone(section)
        self.assertTrue(section.Characteristics & 0x80000000, "the slots are writable data")
        self.assertFalse(section.Characteristics & 0x20000000, "the slots are no code")

    def export_instructions(self):
        """The first instructions of each export, with their addresses, read at its address:
        the module carries no symbols to find them by."""
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            yield symbol.name, instructions(IMAGE_BASE + symbol.address, 32)

    def function_at(self, address):
        """The name of the function at a code address, from the debug information the module
        names: its debug file or its PDB."""
        return subprocess.run([SYMBOLIZER, "--obj=" + MODULE_PATH, "--functions=linkage",
                               "%#x" % address], capture_output=True, text=True,
                              check=True).stdout.split("\n")[0]


class FunctionTable(unittest.TestCase):
    """On x64 an unwind finds how to leave a function only in the function's entry of the
    module's function table (.pdata): a function without one is taken for a leaf whose return
    address is on top of the stack, which no function with a frame is, so an exception or a
    debugger that walks through it would lose the caller. A leaf that keeps no frame needs no
    entry, and clang writes none for it. x86 unwinds through frames."""

    @classmethod
    def setUpClass(cls):
        if MACHINE != "x64":
            raise unittest.SkipTest("x86 has no function table")
        cls.pe = pefile.PE(MODULE_PATH)
        cls.entries = cls.pe.DIRECTORY_ENTRY_EXCEPTION
        cls.by_start = {entry.struct.BeginAddress: entry for entry in cls.entries}

    def test_entries_are_in_order_and_do_not_overlap(self):
        """The unwinder searches the table by halves."""
        for before, after in zip(self.entries, self.entries[1:]):
            self.assertLess(before.struct.BeginAddress, before.struct.EndAddress)
            self.assertLessEqual(before.struct.EndAddress, after.struct.BeginAddress)

    def test_every_function_of_the_debug_information_with_a_frame_has_an_entry(self):
        functions = debug_functions(MODULE_PATH + ".debug")
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            functions.setdefault(plain_name(symbol.name), [])
        names = ", ".join(sorted(functions))
        print(f"{len(functions)} functions: {names}")
        self.assertIn("FallbackPathStripToRootA", functions)
        self.assertIn("PathlynDllEntry", functions)
        missing = []
        for name, ranges in functions.items():
            for start, end in ranges:
                entry = self.by_start.get(start - IMAGE_BASE)
                if entry is not None and entry.struct.EndAddress >= end - IMAGE_BASE:
                    continue
                frame = self.frame_of(start, end)
                if frame or entry is not None:
                    missing.append(f"{name} {start:#x}-{end:#x}, "
                                   f"{'a frame: ' + frame if frame else 'a short entry'}")
        self.assertEqual(missing, [])

    @staticmethod
    def frame_of(start, end):
        """What the code between two addresses does to the stack pointer, or calls: what an
        entry would have to describe; empty for a leaf that keeps no frame."""
        code = [text for _, text in instructions(start, end - start)]
        moves = [text for text in code if re.match(r"(push|pop|call|enter|leave)\b", text)
                 or re.search(r",%rsp$", text)]
        return "; ".join(moves[:3])

    def test_each_export_s_entry_covers_its_code_and_describes_no_frame(self):
        """The export jumps with the caller's stack as it found it: its return address on top,
        nothing pushed, nothing saved."""
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            with self.subTest(export=symbol.name.decode()):
                entry = self.by_start.get(symbol.address)
                self.assertIsNotNone(entry)
                code = instructions(IMAGE_BASE + symbol.address, 32)
                last = next(index for index, (_, text) in enumerate(code)
                            if text.startswith(("jmp    *", "ret")) and
                            (text == "ret" or code[index + 1][1] != "ret"))
                self.assertEqual(entry.struct.EndAddress, code[last + 1][0] - IMAGE_BASE)
                unwind = entry.unwindinfo
                self.assertEqual((unwind.Version, unwind.Flags, unwind.SizeOfProlog,
                                  unwind.CountOfCodes, unwind.FrameRegister), (1, 0, 0, 0, 0))


class VisualStudioDefinition(unittest.TestCase):
    """The export table in the form the Visual Studio tools read, shipped as lib/pathlyn.def and
    made into pathlyn.lib, must list what the module exports."""

    def test_lists_the_module_s_exports(self):
        with open(DEFINITION_PATH) as definition:
            text = definition.read()
        self.assertIn('LIBRARY "pathlyn.dll"', text)
        entries = re.findall(r"^\s+(\S+)\s+@(\d+)\s*$", text, re.MULTILINE)
        self.assertEqual([(int(ordinal), name.encode()) for name, ordinal in entries],
                         EXPECTED_EXPORTS[MACHINE])


if __name__ == "__main__":
    (MODULE_PATH, EXPECTED_VERSION, SYMBOLIZER, DEFINITION_PATH, MACHINE, IMAGE_BASE,
     WINDOWS_VERSION, OBJDUMP, DWARFDUMP) = sys.argv[1:10]
    del sys.argv[1:10]
    IMAGE_BASE = int(IMAGE_BASE, 16)
    WINDOWS_VERSION = tuple(int(part) for part in WINDOWS_VERSION.split("."))
    unittest.main(verbosity=2)
