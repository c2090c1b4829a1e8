#!/usr/bin/env python3
"""Runs plant.py as the builds do, on a small project of its own: the copy differs from its
source in the planted piece alone, a piece that does not occur exactly once fails and names the
fault, and every fault of the project's own tables still plants into today's sources (the
proofs that plant theirs do not run everywhere)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLANT = os.path.join(HERE, "plant.py")
TABLES = [os.path.join(ROOT, "tests", "planted", "faults.py"),
          os.path.join(ROOT, "tests", "proofs", "faults.py")]

sys.path.insert(0, HERE)
import plant  # noqa: E402

SOURCE = b"int Twice() {\r\n    return 2;\r\n}\n// Twice, 2, once: one.\n"
TABLE = """from collections import namedtuple
Fault = namedtuple("Fault", "path original faulty")
FAULTS = {
    "once": Fault("src/twice.cpp", "return 2;", "return 3;"),
    "never": Fault("src/twice.cpp", "return 4;", "return 3;"),
    "twice": Fault("src/twice.cpp", "Twice", "Thrice"),
    "elsewhere": Fault("src/missing.cpp", "return 2;", "return 3;"),
}
"""


class Plant(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="pathlyn-plant-")
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        os.mkdir(os.path.join(self.root, "src"))
        with open(os.path.join(self.root, "src", "twice.cpp"), "wb") as source:
            source.write(SOURCE)
        self.table = os.path.join(self.root, "faults.py")
        with open(self.table, "w") as table:
            table.write(TABLE)
        self.copy = os.path.join(self.root, "build", "once", "src", "twice.cpp")

    def run_plant(self, *arguments):
        return subprocess.run([sys.executable, PLANT, self.table, *arguments],
                              capture_output=True, text=True, check=False)

    def test_the_copy_differs_from_its_source_in_the_planted_piece_alone(self):
        result = self.run_plant("once", self.root, self.copy)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(self.copy, "rb") as copy:
            self.assertEqual(copy.read(), SOURCE.replace(b"return 2;", b"return 3;"))
        with open(os.path.join(self.root, "src", "twice.cpp"), "rb") as source:
            self.assertEqual(source.read(), SOURCE)

    def test_a_fault_that_does_not_match_once_fails_and_names_itself(self):
        for fault, words in [("never", "its piece occurs 0 times in src/twice.cpp"),
                             ("twice", "its piece occurs 2 times in src/twice.cpp"),
                             ("unknown", "no such fault"),
                             ("elsewhere", "src/missing.cpp cannot be read")]:
            with self.subTest(fault):
                result = self.run_plant(fault, self.root, self.copy)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"fault {fault}: {words}", result.stderr)
                self.assertFalse(os.path.exists(self.copy))

    def test_lists_each_fault_and_its_file(self):
        result = self.run_plant()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.splitlines(), ["once src/twice.cpp", "never src/twice.cpp",
                                                      "twice src/twice.cpp",
                                                      "elsewhere src/missing.cpp"])

    def test_every_fault_of_the_project_plants_into_today_s_sources(self):
        for table in TABLES:
            for name, fault in plant.load_table(table).items():
                with self.subTest(table=os.path.relpath(table, ROOT), fault=name):
                    with open(os.path.join(ROOT, fault.path), encoding="utf-8") as source:
                        text = source.read()
                    self.assertNotEqual(plant.plant(text, name, fault), text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
