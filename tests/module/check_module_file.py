#!/usr/bin/python3
"""Reads pathlyn.dll as the loader and the system see it and fails on any deviation from what the
module promises: a PE32 i386 DLL at 0x10000000 with relocations, NX, dynamic base and no SEH
handlers, system version 5.1, a hash of its content as its time stamp, read-only resources
holding one asInvoker manifest and one version resource, no debug information or symbols of its
own but a link to the file that holds them, at most 12 KiB, exactly five decorated exports at
ordinals 1 to 5, and imports of only the platform functions its code calls."""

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

MODULE_PATH = None
EXPECTED_VERSION = None
SYMBOLIZER = None

EXPECTED_EXPORTS = [
    (1, b"_PathFindExtensionA@4"),
    (2, b"_PathFindFileNameA@4"),
    (3, b"_PathIsUNCA@4"),
    (4, b"_PathRemoveExtensionA@4"),
    (5, b"_PathStripToRootA@4"),
]

EXPECTED_IMPORTS = {
    "KERNEL32.dll": {
        "GetSystemDirectoryA", "LoadLibraryA", "GetProcAddress", "FreeLibrary", "lstrlenA",
        "GetACP", "IsValidCodePage", "GetCPInfo",
    },
    "USER32.dll": {"IsCharAlphaA"},
}

# Five searches over a path, their dispatch and a binding at attach fit in 12 KiB with either
# linker, headers, resources and relocations included, though each fallback carries its own copy
# of the word scan, one for single-byte and one for multibyte code pages, with the sought byte
# built in, which is what brings a short path close to one pass over it. A module larger than
# this has grown code or tables that nobody asked for: raise the limit only with the reason
# written here.
MAX_MODULE_SIZE = 12 * 1024

RT_VERSION = 16
RT_MANIFEST = 24
MANIFEST_NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}


class ModuleFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(MODULE_PATH)

    def test_is_a_32_bit_x86_dll(self):
        header = self.pe.FILE_HEADER
        self.assertEqual(header.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertTrue(header.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.AddressOfEntryPoint, 0)

    def test_stays_within_its_size(self):
        self.assertLessEqual(os.path.getsize(MODULE_PATH), MAX_MODULE_SIZE)

    def test_prefers_0x10000000_and_can_move(self):
        optional = self.pe.OPTIONAL_HEADER
        self.assertEqual(optional.ImageBase, 0x10000000)
        self.assertFalse(self.pe.FILE_HEADER.Characteristics
                         & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])
        relocations = getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])
        self.assertGreater(sum(len(block.entries) for block in relocations), 0)
        flags = optional.DllCharacteristics
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"])
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"])

    def test_declares_it_has_no_exception_handlers(self):
        """The module has no SEH handlers and no SafeSEH table; without the flag the loader
        would let any address in it pass as a handler."""
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NO_SEH"],
                        f"DllCharacteristics {flags:#06x}")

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

    def test_asks_for_system_version_5_1(self):
        optional = self.pe.OPTIONAL_HEADER
        self.assertEqual((optional.MajorOperatingSystemVersion,
                          optional.MinorOperatingSystemVersion), (5, 1))
        self.assertEqual((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion), (5, 1))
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
        sections = {self.section_name(section): section for section in self.pe.sections}
        self.assertFalse([name for name in sections if name.startswith(b".debug")])
        self.assertIn(b".gnu_debuglink", sections)
        link = sections[b".gnu_debuglink"].get_data()
        self.assertEqual(link.split(b"\0")[0], b"pathlyn.dll.debug")

    def test_exports_exactly_the_five_decorated_names(self):
        directory = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(self.pe.get_string_at_rva(directory.struct.Name), b"pathlyn.dll")
        self.assertEqual(directory.struct.Base, 1)
        self.assertEqual(directory.struct.NumberOfFunctions, 5)
        self.assertEqual(directory.struct.NumberOfNames, 5)
        self.assertEqual([(symbol.ordinal, symbol.name) for symbol in directory.symbols],
                         EXPECTED_EXPORTS)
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

    def test_uses_no_instruction_newer_than_the_386s(self):
        """Windows XP runs on processors without conditional moves or SSE."""
        listing = subprocess.run(["i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn",
                                  MODULE_PATH], capture_output=True, text=True, check=True).stdout
        newer = re.findall(r"\t(cmov\w*|fcomi\w*|\w+\s+.*%x?mm\d.*|rdtsc|cpuid)", listing)
        self.assertEqual(newer, [])

    def test_every_export_is_one_load_a_test_and_one_indirect_jump(self):
        """A forwarded call reads its slot, tests it and jumps into the system function: no
        frame, no call, no store and no copy of the path before the jump. A null slot branches
        to the export's fallback, or for PathIsUNCA to a return of the null slot as FALSE. The
        five slots are consecutive words of the module's writable data, in ordinal order."""
        slots = []
        for name, code in self.export_instructions():
            function = name.decode()[1:].split("@")[0]
            instructions = [text for _, text in code]
            jump = instructions.index("jmp    *%eax")
            self.assertEqual(len(instructions[:jump]), 3, (name, instructions[:jump]))
            load, test, branch = instructions[:jump]
            slot = re.fullmatch(r"mov    0x([0-9a-f]{8}),%eax", load)
            self.assertIsNotNone(slot, (name, load))
            slots.append(int(slot.group(1), 16))
            self.assertEqual(test, "test   %eax,%eax", name)
            target = re.fullmatch(r"je     (?:0x)?([0-9a-f]+)(?: <.*>)?", branch)
            self.assertIsNotNone(target, (name, branch))
            target = int(target.group(1), 16)
            if function == "PathIsUNCA":
                self.assertEqual(target, code[jump + 1][0], name)
                self.assertEqual(instructions[jump + 1], "ret    $0x4", name)
            else:
                self.assertIn("Fallback" + function, self.function_at(target), name)
        self.assertEqual(slots, [slots[0] + 4 * index for index in range(5)])
        base = self.pe.OPTIONAL_HEADER.ImageBase
        section = self.pe.get_section_by_rva(slots[0] - base)
        self.assertIsNotNone(section)
        self.assertTrue(section.Characteristics & 0x80000000, "the slots are writable data")
        self.assertFalse(section.Characteristics & 0x20000000, "the slots are no code")

    def export_instructions(self):
        """The first instructions of each export, with their addresses, read at its address:
        the module carries no symbols to find them by."""
        base = self.pe.OPTIONAL_HEADER.ImageBase
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            start = base + symbol.address
            listing = subprocess.run(
                ["i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn",
                 "--start-address=%#x" % start, "--stop-address=%#x" % (start + 32), MODULE_PATH],
                capture_output=True, text=True, check=True).stdout
            code = []
            for line in listing.splitlines():
                found = re.match(r"^\s*([0-9a-f]+):\t(.*)$", line)
                if found:
                    code.append((int(found.group(1), 16), found.group(2).strip()))
            yield symbol.name, code

    def function_at(self, address):
        """The name of the function at a code address, from the debug information the module
        names: its debug file or its PDB."""
        return subprocess.run([SYMBOLIZER, "--obj=" + MODULE_PATH, "--functions=linkage",
                               "%#x" % address], capture_output=True, text=True,
                              check=True).stdout.split("\n")[0]


class VisualStudioDefinition(unittest.TestCase):
    """The export table in the form the Visual Studio tools read, shipped as lib/pathlyn.def and
    made into pathlyn.lib, must list what the module exports."""

    def test_lists_the_module_s_exports(self):
        with open(DEFINITION_PATH) as definition:
            text = definition.read()
        self.assertIn('LIBRARY "pathlyn.dll"', text)
        entries = re.findall(r"^\s+(\S+)\s+@(\d+)\s*$", text, re.MULTILINE)
        self.assertEqual([(int(ordinal), name.encode()) for name, ordinal in entries],
                         EXPECTED_EXPORTS)


if __name__ == "__main__":
    MODULE_PATH = sys.argv.pop(1)
    EXPECTED_VERSION = sys.argv.pop(1)
    SYMBOLIZER = sys.argv.pop(1)
    DEFINITION_PATH = sys.argv.pop(1)
    unittest.main(verbosity=2)
