#!/usr/bin/python3
"""The version that pathlyn.h defines is the one every other place gives: the version resource
of the module and of every other image in bin/ that has one (numbers and strings), with the
company and copyright of the licence, and the file type that matches the image (a DLL or a
program, of no subtype); the CMake package's version and the pkg-config file's. The change log's
first entry is "Unreleased" or the header's version, and each version's date is that of the
commit that first gave the sources the version, in a checkout.

    check_version.py <source dir> <build dir>"""

import glob
import os
import re
import subprocess
import sys
import unittest

import pefile

SOURCE = BUILD = None
# The fixed file info's types (VS_FIXEDFILEINFO.dwFileType), and "no subtype" (VFT2_UNKNOWN).
VFT_APP, VFT_DLL, VFT2_UNKNOWN = 1, 2, 0


def header_version():
    with open(os.path.join(SOURCE, "include", "pathlyn.h"), encoding="ascii") as header:
        text = header.read()
    numbers = tuple(int(re.search(rf"#define PATHLYN_VERSION_{part} (\d+)", text)[1])
                    for part in ("MAJOR", "MINOR", "PATCH"))
    return numbers, re.search(r'#define PATHLYN_VERSION "([^"]+)"', text)[1]


def version_resource(path):
    """The fixed file version, type and subtype and the string table of an image, or None
    without a resource."""
    pe = pefile.PE(path)
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return None
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = {name: (getattr(fixed, name + "MS") >> 16, getattr(fixed, name + "MS") & 0xFFFF,
                      getattr(fixed, name + "LS") >> 16)
               for name in ("FileVersion", "ProductVersion")}
    numbers["FileType"] = (fixed.FileType, fixed.FileSubtype)
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    return numbers, strings


class OneVersion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.numbers, cls.text = header_version()
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as licence:
            cls.copyright = re.search(r"^Copyright .*$", licence.read(), re.MULTILINE)[0]

    def test_header_string_spells_the_numbers(self):
        self.assertEqual(self.text, "%d.%d.%d" % self.numbers)

    def test_version_resources(self):
        images = sorted(glob.glob(os.path.join(BUILD, "bin", "*.dll"))
                        + glob.glob(os.path.join(BUILD, "bin", "*.exe")))
        resources = {os.path.basename(path): version_resource(path) for path in images}
        resources = {name: found for name, found in resources.items() if found}
        self.assertIn("pathlyn.dll", resources)
        for name, (numbers, strings) in resources.items():
            with self.subTest(image=name):
                kind = VFT_DLL if name.endswith(".dll") else VFT_APP
                self.assertEqual(numbers, {"FileVersion": self.numbers,
                                           "ProductVersion": self.numbers,
                                           "FileType": (kind, VFT2_UNKNOWN)})
                self.assertEqual(strings.get("FileVersion"), self.text)
                self.assertEqual(strings.get("ProductVersion"), self.text)
                self.assertEqual(strings.get("LegalCopyright"), self.copyright)
                self.assertIn(strings.get("CompanyName", "(none)"), self.copyright)
        print("version resources:", ", ".join(sorted(resources)), self.text)

    def test_cmake_package_and_pkg_config(self):
        package = os.path.join(BUILD, "sdk", "pathlynConfigVersion.cmake")
        with open(package, encoding="utf-8") as file:
            self.assertIn(f'set(PACKAGE_VERSION "{self.text}")', file.read())
        with open(os.path.join(BUILD, "sdk", "pathlyn.pc"), encoding="utf-8") as file:
            self.assertIn(f"\nVersion: {self.text}\n", file.read())


class ChangeLog(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as file:
            self.headings = re.findall(r"^## (.*)$", file.read(), re.MULTILINE)

    def test_first_entry_is_unreleased_or_the_header_s_version(self):
        self.assertIn(self.headings[0], ["Unreleased", f"{header_version()[1]} "
                                         f"({self.version_dates().get(header_version()[1])})"])

    def version_dates(self):
        """The date of the first commit whose version file holds each version: pathlyn.h now,
        the project's CMakeLists.txt before the version moved there."""
        dates = {}
        for heading in self.headings:
            version = heading.split(" ")[0]
            first = subprocess.run(
                ["git", "-C", SOURCE, "log", "--reverse", "--format=%cs", "-S", version, "--",
                 "include/pathlyn.h", "CMakeLists.txt"], capture_output=True, text=True)
            if first.returncode == 0 and first.stdout.strip():
                dates[version] = first.stdout.split()[0]
        return dates

    def test_each_version_has_the_date_of_the_commit_that_made_it(self):
        if subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"],
                          capture_output=True).returncode != 0:
            self.skipTest(f"{SOURCE} is no git checkout: there is no history to date by")
        dates = self.version_dates()
        versions = [heading for heading in self.headings if heading != "Unreleased"]
        self.assertGreaterEqual(len(versions), 2)
        for heading in versions:
            version = heading.split(" ")[0]
            self.assertEqual(heading, f"{version} ({dates[version]})")


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
