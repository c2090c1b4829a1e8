#!/usr/bin/python3
"""Builds the module from the same sources in two more folders, of different names and depths,
and compares the files byte for byte with each other and with the build under test; a third
build whose code differs must give another module and another time stamp. Only the module
target is built.

    check_reproducible.py <source dir> <toolchain file> <build dir>"""

import hashlib
import os
import shutil
import subprocess
import sys
import unittest

import pefile

SOURCE = TOOLCHAIN = BUILD = None
# What the module's build writes: the module, its debug file, its import library and, where the
# linker writes one, its PDB.
FILES = [os.path.join("bin", "pathlyn.dll"), os.path.join("bin", "pathlyn.dll.debug"),
         os.path.join("src", "libpathlyn.dll.a")]
PDB = os.path.join("bin", "pathlyn.pdb")


def build(folder, *settings):
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cmake", "-S", SOURCE, "-B", folder, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *settings],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "pathlyn", "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def digest(folder, name):
    with open(os.path.join(folder, name), "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


class Reproducible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.join(BUILD, "reproducible")
        cls.first = build(os.path.join(work, "first"))
        cls.second = build(os.path.join(work, "elsewhere", "second build"))
        cls.changed = build(os.path.join(work, "changed"),
                            "-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer")

    def test_two_folders_give_the_same_bytes(self):
        for name in FILES + [PDB] * os.path.exists(os.path.join(BUILD, PDB)):
            hashes = {folder: digest(folder, name) for folder in (BUILD, self.first, self.second)}
            print(f"{name}: " + ", ".join(f"{os.path.relpath(folder, BUILD) or '.'} {value}"
                                          for folder, value in hashes.items()))
            self.assertEqual(len(set(hashes.values())), 1, name)

    def test_other_code_gives_another_module_and_stamp(self):
        module = os.path.join("bin", "pathlyn.dll")
        self.assertNotEqual(digest(self.first, module), digest(self.changed, module))
        stamps = [pefile.PE(os.path.join(folder, module)).FILE_HEADER.TimeDateStamp
                  for folder in (self.first, self.changed)]
        print("time stamps: %#010x, with other code %#010x" % tuple(stamps))
        self.assertNotEqual(stamps[0], stamps[1])


if __name__ == "__main__":
    SOURCE, TOOLCHAIN, BUILD = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
