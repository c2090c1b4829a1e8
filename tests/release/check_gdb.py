#!/usr/bin/python3
"""Gives MinGW's gdb the stripped module with only its debug file beside it, as the release
ships them, and asks it for the source line of each export's address: each must be the line
that makes that export in src/exports/dispatch.S. Without the debug file gdb must find no line
at all, since the module carries none.

    check_gdb.py <pathlyn.dll> <gdb> <source dir>"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

MODULE = GDB = SOURCE = None
DISPATCH = "src/exports/dispatch.S"


def export_line(name):
    """The number of the line in dispatch.S that makes the export `name`."""
    with open(os.path.join(SOURCE, DISPATCH)) as source:
        return next(number for number, line in enumerate(source.read().split("\n"), 1)
                    if re.match(rf"^\s+EXPORT\(\d+, {name},", line))


class DebugFile(unittest.TestCase):
    def setUp(self):
        pe = pefile.PE(MODULE)
        self.exports = {symbol.name.decode(): pe.OPTIONAL_HEADER.ImageBase + symbol.address
                        for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols}
        self.folder = tempfile.mkdtemp(prefix="pathlyn-gdb-")
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copy(MODULE, self.folder)

    def lines(self):
        """What gdb says of the source line of each export."""
        commands = [argument for address in self.exports.values()
                    for argument in ("-ex", "info line *%#x" % address)]
        output = subprocess.run([GDB, "-batch", "-nx", *commands,
                                 os.path.join(self.folder, os.path.basename(MODULE))],
                                capture_output=True, text=True, check=True).stdout
        print(output)
        return dict(zip(self.exports, [line for line in output.split("\n")
                                       if line.startswith(("Line ", "No line"))]))

    def test_gdb_names_each_export_s_source_line_from_the_debug_file(self):
        shutil.copy(MODULE + ".debug", self.folder)
        for export, answer in self.lines().items():
            name = export.lstrip("_").split("@")[0]
            found = re.match(r'^Line (\d+) of "pathlyn/(\S+)"', answer)
            self.assertIsNotNone(found, f"{export}: {answer}")
            self.assertEqual(found.group(2), DISPATCH, export)
            self.assertEqual(int(found.group(1)), export_line(name), f"{export}: {answer}")

    def test_the_module_alone_has_no_lines(self):
        answers = self.lines()
        self.assertEqual(len(answers), len(self.exports))
        for export, answer in answers.items():
            self.assertTrue(answer.startswith("No line number information"), answer)


if __name__ == "__main__":
    MODULE, GDB, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
