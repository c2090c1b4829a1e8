#!/usr/bin/python3
"""Reads the module's CodeView record and the PDB it names with llvm-pdbutil, as a Windows
debugger matches them: the PDB's GUID and age must be the record's, and the PDB must place each
export and each fallback at its address in the module, and each export on the line of
dispatch.S that makes it, as long as the code the module holds there. A module built without a
PDB must not name one.

    check_pdb.py <source dir> <pathlyn.dll> <llvm-pdbutil> <objdump> [pathlyn.pdb]"""

import os
import re
import subprocess
import sys
import unittest
import uuid

import pefile

SOURCE = MODULE = PDBUTIL = OBJDUMP = PDB = None
FALLBACKS = ["FallbackPathFindExtensionA", "FallbackPathFindFileNameA",
             "FallbackPathRemoveExtensionA", "FallbackPathStripToRootA"]
IMAGE_DEBUG_TYPE_CODEVIEW = 2


def pdbutil(*arguments):
    return subprocess.run([PDBUTIL, "dump", *arguments, PDB], capture_output=True, text=True,
                          check=True).stdout


class ProgramDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(MODULE)
        cls.records = [entry for entry in getattr(cls.pe, "DIRECTORY_ENTRY_DEBUG", [])
                       if entry.struct.Type == IMAGE_DEBUG_TYPE_CODEVIEW]

    def rva(self, section, offset):
        return self.pe.sections[section - 1].VirtualAddress + offset

    def procedures(self, sizes=False):
        """Each procedure the PDB describes: its name and address in the module, and with
        `sizes` its code size too."""
        listing = pdbutil("-symbols")
        return {name: ((self.rva(int(section), int(offset)), int(size)) if sizes
                       else self.rva(int(section), int(offset)))
                for name, section, offset, size in re.findall(
                    r"S_[GL]PROC32 \[size = \d+\] `([^`]+)`\n\s+parent = \d+, end = \d+, "
                    r"addr = (\d+):(\d+), code size = (\d+)", listing)}

    def exports(self):
        """Each export's plain name and address in the module."""
        return {symbol.name.decode().lstrip("_").split("@")[0]: symbol.address
                for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols}

    def code_length(self, address):
        """The length of an export's code as the module holds it: its instructions up to its
        indirect jump, and the return right after that jump when the null slot's branch lands
        there (the padding that follows is no part of it)."""
        start = self.pe.OPTIONAL_HEADER.ImageBase + address
        listing = subprocess.run(
            [OBJDUMP, "-d", "--no-show-raw-insn", "--start-address=%#x" % start,
             "--stop-address=%#x" % (start + 32), MODULE], capture_output=True, text=True,
            check=True).stdout
        code = [(int(found[1], 16), found[2].strip()) for found in
                re.finditer(r"(?m)^\s*([0-9a-f]+):\t(.*)$", listing)]
        jump = next(index for index, (_, text) in enumerate(code)
                    if re.fullmatch(r"jmp\s+\*%[er]ax", text))
        branch = re.search(r"je\s+(?:0x)?([0-9a-f]+)", code[jump - 1][1])
        end = jump + 1
        if branch is not None and int(branch[1], 16) == code[jump + 1][0]:
            end += 1
        return code[end][0] - start

    @staticmethod
    def export_lines():
        """The line of dispatch.S on which each export's macro is used."""
        with open(os.path.join(SOURCE, "src", "exports", "dispatch.S"), encoding="utf-8") as file:
            return {found[1]: number for number, line in enumerate(file, 1)
                    for found in [re.match(r"\s*EXPORT\(\d+, (\w+),", line)] if found}

    def test_the_module_names_its_pdb_or_none(self):
        if PDB is None:
            self.assertEqual(self.records, [])
            return
        self.assertEqual(len(self.records), 1)
        record = self.records[0]
        self.assertEqual(record.entry.CvSignature, b"RSDS")
        self.assertEqual(record.entry.PdbFileName.rstrip(b"\0"), b"pathlyn.pdb")
        self.assertEqual(record.struct.TimeDateStamp, self.pe.FILE_HEADER.TimeDateStamp)

    def test_the_pdb_is_the_one_the_module_names(self):
        if PDB is None:
            self.skipTest("this build writes no PDB")
        record = self.records[0]
        start = record.struct.PointerToRawData
        guid = uuid.UUID(bytes_le=bytes(self.pe.__data__[start + 4:start + 20]))
        summary = pdbutil("-summary")
        print(summary)
        self.assertIn(f"GUID: {{{str(guid).upper()}}}", summary)
        self.assertRegex(summary, rf"\n\s*Age: {record.entry.Age}\n")

    def test_each_export_and_fallback_has_its_symbol(self):
        if PDB is None:
            self.skipTest("this build writes no PDB")
        procedures = self.procedures()
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            name = symbol.name.decode().lstrip("_").split("@")[0]
            self.assertEqual(procedures.get(name), symbol.address, name)
        for name in FALLBACKS:
            self.assertIn(name, procedures)
            section = self.pe.get_section_by_rva(procedures[name])
            self.assertTrue(section.Characteristics
                            & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"], name)

    def test_each_export_has_its_line_of_dispatch_s(self):
        if PDB is None:
            self.skipTest("this build writes no PDB")
        lines = pdbutil("-l")
        block = re.search(r"/pathlyn/src/exports/dispatch\.S[^\n]*\n((?:\s+\d{4}:.*\n(?:\s+\d+ "
                          r"[0-9A-F]{8}.*\n)+)+)", lines)
        self.assertIsNotNone(block, "no lines of dispatch.S")
        # Each range of code: its start, its end and the line of its first byte.
        ranges = {self.rva(int(section), int(start, 16)): (self.rva(int(section), int(end, 16)),
                                                           int(line))
                  for section, start, end, line in re.findall(
                      r"(\d{4}):([0-9A-F]{8})-([0-9A-F]{8}).*\n\s+(\d+) ", block.group(1))}
        source_lines = self.export_lines()
        exports = self.exports()
        self.assertEqual(set(source_lines), set(exports))
        for name, address in exports.items():
            with self.subTest(export=name):
                self.assertIn(address, ranges)
                end, line = ranges[address]
                self.assertEqual(line, source_lines[name])
                self.assertEqual(end - address, self.code_length(address))

    def test_each_export_s_procedure_is_as_long_as_its_code(self):
        if PDB is None:
            self.skipTest("this build writes no PDB")
        procedures = self.procedures(sizes=True)
        for name, address in self.exports().items():
            with self.subTest(export=name):
                self.assertEqual(procedures.get(name), (address, self.code_length(address)))


if __name__ == "__main__":
    SOURCE, MODULE, PDBUTIL, OBJDUMP = sys.argv[1:5]
    PDB = sys.argv[5] if len(sys.argv) > 5 else None
    del sys.argv[1:]
    unittest.main(verbosity=2)
