#!/usr/bin/python3
"""The release archives as a user gets them: for each installed tree (named for its platform, as
make installs them), pathlyn-<version>-<platform>.zip with the header's version, exactly the tree
under one top folder with an entry for each folder, entries in name order with one time, made on
Windows with its attributes, every text file with CRLF line endings, the README naming the
module's machine, every link and every file that the documents name inside the archive, a build
record that names this machine and holds every file's hash, SHA256SUMS inside for the files;
and one SHA256SUMS beside them for all the archives, checked by sha256sum itself.

    check_archive.py <folder of the archives> <installed tree>..."""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "docs"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sdk"))
from markdown_links import relative_links  # noqa: E402
import build_record  # noqa: E402

PACKAGE = None
TREES = []
TOP_DOCUMENTS = ["BUILDINFO.txt", "CHANGELOG.md", "LICENSE.txt", "README.txt"]
# The zip's "made by" system for MS-DOS and Windows, and the attributes an entry then has.
MADE_ON_WINDOWS = 0
FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20
# How the README names each machine's module, by the machine in the module's header.
README_MACHINES = {"IMAGE_FILE_MACHINE_I386": b"for 32-bit Windows (x86)",
                   "IMAGE_FILE_MACHINE_AMD64": b"for 64-bit Windows (x64)"}


def read_tree(tree):
    """Every file below a folder, by its path relative to it with "/" between folders."""
    files = {}
    for folder, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, tree).replace(os.sep, "/")] = file.read()
    return files


def header_version(tree):
    with open(os.path.join(tree, "include", "pathlyn.h"), encoding="ascii") as header:
        return re.search(r'#define PATHLYN_VERSION "([^"]+)"', header.read())[1]


def archive_name(tree):
    return f"pathlyn-{header_version(tree)}-{os.path.basename(os.path.normpath(tree))}.zip"


class Archive(unittest.TestCase):
    """One tree's archive."""
    TREE = None

    @classmethod
    def setUpClass(cls):
        cls.version = header_version(cls.TREE)
        cls.name = archive_name(cls.TREE)
        cls.path = os.path.join(PACKAGE, cls.name)
        with zipfile.ZipFile(cls.path) as archive:
            cls.entries = archive.infolist()
            cls.files = {entry.filename: archive.read(entry) for entry in cls.entries
                         if not entry.is_dir()}
        cls.top = cls.name[:-len(".zip")] + "/"
        cls.packed = {name[len(cls.top):]: data for name, data in cls.files.items()
                      if name.startswith(cls.top)}
        cls.folders = {entry.filename for entry in cls.entries if entry.is_dir()}

    def test_holds_exactly_the_installed_tree_under_one_folder(self):
        self.assertEqual(len(self.packed), len(self.files), "entries outside " + self.top)
        installed = read_tree(self.TREE)
        differing = sorted(name for name in set(self.packed) | set(installed)
                           if self.packed.get(name) != installed.get(name))
        self.assertEqual(differing, [])
        print(f"{self.name}: {len(self.packed)} files, the installed tree")

    def test_entries_are_in_name_order_with_one_time(self):
        names = [entry.filename for entry in self.entries]
        self.assertEqual(names, sorted(names))
        self.assertEqual(len({entry.date_time for entry in self.entries}), 1)

    def test_entries_are_made_on_windows_with_a_folder_entry_for_each_folder(self):
        for entry in self.entries:
            self.assertEqual(entry.create_system, MADE_ON_WINDOWS, entry.filename)
            attribute = FILE_ATTRIBUTE_DIRECTORY if entry.is_dir() else FILE_ATTRIBUTE_ARCHIVE
            self.assertEqual(entry.external_attr, attribute, entry.filename)
        needed = {self.top} | {self.top + name[:end + 1] for name in self.packed
                               for end in range(len(name)) if name[end] == "/"}
        self.assertEqual(self.folders, needed)

    def test_every_text_file_has_crlf(self):
        texts = 0
        for name, data in self.packed.items():
            if b"\0" in data:
                continue
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                continue
            texts += 1
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{name} has a bare LF")
        for name in TOP_DOCUMENTS + ["docs/behaviour.md", "include/pathlyn.h", "lib/pathlyn.def",
                                     "lib/pkgconfig/pathlyn.pc", "SHA256SUMS"]:
            self.assertGreater(self.packed[name].count(b"\r\n"), 5, name)
        self.assertGreaterEqual(texts, 12)
        self.assertIn(self.version.encode(), self.packed["README.txt"])

    def test_build_record_names_this_machine_and_every_file(self):
        with tempfile.TemporaryDirectory() as work:
            record = os.path.join(work, build_record.NAME)
            with open(record, "wb") as file:
                file.write(self.packed[build_record.NAME])
            sections = build_record.read(record)
        self.assertRegex(sections["Source"][0], r"^commit [0-9a-f]{40}")
        self.assertEqual(build_record.mismatches(sections, build_record.triplet_of(sections)), [])
        # Unsigned here: every file is the recorded bytes.
        self.assertEqual(build_record.recorded_hashes(sections),
                         {name: hashlib.sha256(data).hexdigest()
                          for name, data in sorted(self.packed.items())
                          if name not in (build_record.NAME, "SHA256SUMS")})
        self.assertIn(f"  git checkout --detach {sections['Source'][0].split()[1]}\r\n".encode(),
                      self.packed[build_record.NAME])

    def test_readme_names_the_module_s_machine(self):
        machine = pefile.PE(data=self.packed["bin/pathlyn.dll"], fast_load=True).FILE_HEADER.Machine
        names = [name for name, value in pefile.MACHINE_TYPE.items() if value == machine]
        title = self.packed["README.txt"].split(b"\r\n")[0]
        self.assertIn(README_MACHINES[names[0]], title)
        self.assertIn(self.name.encode(), self.packed["README.txt"])

    def test_every_link_and_named_file_is_inside(self):
        folders = {os.path.dirname(name) for name in self.packed}
        for name, data in self.packed.items():
            if not name.endswith(".md"):
                continue
            for link in relative_links(data.decode("utf-8")):
                target = link.partition("#")[0]
                resolved = os.path.normpath(os.path.join(os.path.dirname(name), target))
                self.assertTrue(resolved in self.packed or resolved in folders,
                                f"{name} links {target}, which is not in the archive")
        # The README for Windows names files by their path in the archive.
        readme = self.packed["README.txt"].decode("ascii")
        named = re.findall(r"(?<![<\w])((?:bin|docs|examples|include|lib)\\[\w.\\-]+)", readme)
        self.assertGreater(len(named), 5)
        for path in named:
            path = path.replace("\\", "/").rstrip("/")
            self.assertTrue(path in self.packed or path in folders,
                            f"README.txt names {path}, which is not in the archive")

    def test_inner_sums_cover_every_other_file(self):
        sums = dict(reversed(line.split("  ", 1))
                    for line in self.packed["SHA256SUMS"].decode("ascii").splitlines())
        expected = {name: hashlib.sha256(data).hexdigest() for name, data in self.packed.items()
                    if name != "SHA256SUMS"}
        self.assertEqual(sums, expected)


def listed_packages():
    """What SHA256SUMS beside the archives lists: the archives, and the NuGet package of the
    same version where the release packed one (not every Debian release has the tool)."""
    names = [archive_name(tree) for tree in TREES]
    nuget_package = f"pathlyn.{header_version(TREES[0])}.nupkg"
    if os.path.exists(os.path.join(PACKAGE, nuget_package)):
        names.append(nuget_package)
    return sorted(names)


class Package(unittest.TestCase):
    """The folder of the archives."""

    def test_holds_an_archive_of_each_tree_named_for_the_headers_version(self):
        names = sorted(archive_name(tree) for tree in TREES)
        self.assertEqual(len(set(names)), len(TREES))
        signature = ["SHA256SUMS.asc"] if os.path.exists(
            os.path.join(PACKAGE, "SHA256SUMS.asc")) else []
        self.assertEqual(sorted(os.listdir(PACKAGE)),
                         sorted(listed_packages() + ["SHA256SUMS"] + signature))

    def test_every_archive_has_the_same_top(self):
        """Users of either machine find the same documents and folders at the top."""
        tops = {}
        for tree in TREES:
            with zipfile.ZipFile(os.path.join(PACKAGE, archive_name(tree))) as archive:
                tops[tree] = sorted({name.split("/")[1] for name in archive.namelist()})
        self.assertIn("README.txt", tops[TREES[0]])
        for tree in TREES[1:]:
            self.assertEqual(tops[tree], tops[TREES[0]], tree)

    def test_sums_beside_them_verify_every_archive(self):
        checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=PACKAGE,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout.splitlines(),
                         [f"{name}: OK" for name in listed_packages()])


def load_tests(loader, tests, pattern):
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(Package)])
    for tree in TREES:
        case = type(f"Archive_{os.path.basename(os.path.normpath(tree))}", (Archive,),
                    {"TREE": tree})
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == "__main__":
    PACKAGE, TREES = sys.argv[1], sys.argv[2:]
    del sys.argv[1:]
    unittest.main(verbosity=2)
