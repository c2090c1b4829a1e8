#!/usr/bin/python3
"""Reads the module's CodeView record and the PDB it names with llvm-pdbutil, as a Windows
debugger matches them: the PDB's GUID and age must be the record's, and the PDB must place each
export and each fallback at its address in the module, with the source lines of the exports.
A module built without a PDB must not name one.

    check_pdb.py <pathlyn.dll> <llvm-pdbutil> [pathlyn.pdb]"""

import re
import subprocess
import sys
import unittest
import uuid

import pefile

MODULE = PDBUTIL = PDB = None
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

    def procedures(self):
        """Each procedure the PDB describes: its name and address in the module."""
        listing = pdbutil("-symbols")
        return {name: self.rva(int(section), int(offset)) for name, section, offset in re.findall(
            r"S_[GL]PROC32 \[size = \d+\] `([^`]+)`\n\s+parent = \d+, end = \d+, "
            r"addr = (\d+):(\d+)", listing)}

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

    def test_the_exports_have_source_lines(self):
        if PDB is None:
            self.skipTest("this build writes no PDB")
        lines = pdbutil("-l")
        block = re.search(r"/pathlyn/src/exports/dispatch\.S[^\n]*\n((?:\s+\d{4}:.*\n(?:\s+\d+ "
                          r"[0-9A-F]{8}.*\n)+)+)", lines)
        self.assertIsNotNone(block, "no lines of dispatch.S")
        addresses = {self.rva(int(section), int(offset, 16))
                     for section, offset in re.findall(r"(\d{4}):([0-9A-F]{8})-", block.group(1))}
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            self.assertIn(symbol.address, addresses, symbol.name)


if __name__ == "__main__":
    MODULE, PDBUTIL = sys.argv[1:3]
    PDB = sys.argv[3] if len(sys.argv) > 3 else None
    del sys.argv[1:]
    unittest.main(verbosity=2)
