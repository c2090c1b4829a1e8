#!/usr/bin/python3
"""The Debian package that build_packages.py made in two checkouts: the same bytes in both;
lintian with no error (its whole output printed); and each file where the system's own tools
look for it: the header in an include folder of the triplet's gcc, the import library in one
of its library folders, pathlyn.pc in a folder of the triplet's pkg-config wrapper, and the CMake
package where find_package finds it with a toolchain confined to the sysroot, naming the header,
the import library and the DLL, with the PDB, the debug file and the probe beside the DLL.
Besides those, only the licence, the change logs, the documents and lintian's overrides, in
Debian's places.

    check_deb.py <source dir> <work dir>"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from packages import built, checkouts, run_tests  # noqa: E402

PACKAGE = "libpathlyn-mingw-w64-dev"
SOURCE = WORK = None


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def read(path):
    with open(path, "rb") as file:
        return file.read()


def triplets(source):
    """Every machine pathlyn builds: the triplets of its clang toolchain files."""
    found = []
    for path in sorted(glob.glob(os.path.join(source, "cmake", "*-w64-mingw32-clang.cmake"))):
        with open(path, encoding="utf-8") as file:
            found += re.findall(r"set\(PATHLYN_TARGET_TRIPLE (\S+)\)", file.read())
    return found


def real(folders):
    return {os.path.realpath(folder) for folder in folders if folder}


def include_folders(triplet):
    listing = subprocess.run([f"{triplet}-gcc", "-xc", "-E", "-v", "-"], input="",
                             capture_output=True, text=True, check=True).stderr
    searched = listing.split("#include <...> search starts here:")[1].split("End of search")[0]
    return real(line.strip() for line in searched.splitlines())


def library_folders(triplet):
    dirs = run(f"{triplet}-gcc", "-print-search-dirs")
    return real(re.search(r"^libraries: =(.*)$", dirs, re.MULTILINE)[1].split(":"))


def pkg_config_folders(triplet):
    """The folders that Debian's wrapper hands pkg-config: it sets PKG_CONFIG_LIBDIR for the
    triplet and runs the pkg-config it finds first, here one that prints that variable."""
    with tempfile.TemporaryDirectory() as stub:
        with open(os.path.join(stub, "pkg-config"), "w", encoding="ascii") as file:
            file.write('#!/bin/sh\necho "$PKG_CONFIG_LIBDIR"\n')
        os.chmod(os.path.join(stub, "pkg-config"), 0o755)
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith("PKG_CONFIG")}
        environment["PATH"] = stub + os.pathsep + environment["PATH"]
        searched = run(f"{triplet}-pkg-config", "--libs", "pathlyn", env=environment)
    return real(searched.strip().split(":"))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.debs = [built(checkout, f"build/deb/{PACKAGE}_*_all.deb")
                    for checkout in checkouts(WORK)]
        if None in cls.debs:
            raise unittest.SkipTest("build_packages.py made no package")
        cls.root = tempfile.mkdtemp(prefix="pathlyn-deb.", dir=WORK)
        run("dpkg-deb", "-x", cls.debs[0], cls.root)
        listing = run("dpkg-deb", "-c", cls.debs[0])
        print(f"{os.path.basename(cls.debs[0])}: {os.path.getsize(cls.debs[0])} bytes\n{listing}")
        cls.files = {"/" + os.path.relpath(os.path.join(folder, name), cls.root)
                     for folder, _, names in os.walk(cls.root) for name in names}
        cls.placed = set()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, installed):
        return os.path.join(self.root, installed.lstrip("/"))

    def one(self, sysroot, name):
        found = [path for path in self.files
                 if path.startswith(sysroot + "/") and os.path.basename(path) == name]
        self.assertEqual(len(found), 1, f"{name} under {sysroot}: {found}")
        self.placed.add(found[0])
        return found[0]

    def test_both_checkouts_give_the_same_package(self):
        first, second = (read(deb) for deb in self.debs)
        if first != second:
            listings = [run("dpkg-deb", "-c", deb).splitlines() for deb in self.debs]
            print("\n".join(sorted(set(listings[0]) ^ set(listings[1]))))
        self.assertEqual(first, second, "the two checkouts' packages differ")

    def test_lintian_finds_no_error(self):
        done = subprocess.run(["lintian", "--pedantic", "--display-experimental",
                               "--fail-on", "error", self.debs[0]],
                              capture_output=True, text=True)
        print(f"lintian {run('lintian', '--version').strip()}:\n{done.stdout}{done.stderr}")
        self.assertEqual(done.returncode, 0)
        self.assertNotRegex(done.stdout, r"(?m)^E: ")

    def test_each_file_is_where_the_systems_tools_look(self):
        for triplet in triplets(SOURCE):
            sysroot = f"/usr/{triplet}"
            with self.subTest(triplet=triplet):
                header = self.one(sysroot, "pathlyn.h")
                self.assertIn(os.path.dirname(header), include_folders(triplet))
                library = self.one(sysroot, "libpathlyn.dll.a")
                self.assertIn(os.path.dirname(library), library_folders(triplet))
                pc = self.one(sysroot, "pathlyn.pc")
                self.assertIn(os.path.dirname(pc), pkg_config_folders(triplet))
                found = self.find_package(triplet)
                self.assertEqual(found["include"], self.path(os.path.dirname(header)))
                self.assertEqual(found["implib"], self.path(library))
                for name in ("pathlynConfig.cmake", "pathlynConfigVersion.cmake"):
                    self.placed.add(self.one(sysroot, name))
                module = "/" + os.path.relpath(found["dll"], self.root)
                for name in ("pathlyn.dll", "pathlyn.pdb", "pathlyn.dll.debug",
                             "pathlyn-probe.exe"):
                    self.assertEqual(os.path.dirname(self.one(sysroot, name)),
                                     os.path.dirname(module), name)
        documents = f"/usr/share/doc/{PACKAGE}"
        rest = self.files - self.placed
        self.assertEqual(sorted(path for path in rest if not path.startswith(documents + "/")),
                         [f"/usr/share/lintian/overrides/{PACKAGE}"])
        with open(self.path(f"{documents}/copyright"), encoding="utf-8") as file, \
                open(os.path.join(SOURCE, "debian", "copyright"), encoding="utf-8") as source:
            self.assertEqual(file.read(), source.read())
        with gzip.open(self.path(f"{documents}/changelog.gz"), "rt", encoding="utf-8") as file, \
                open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as source:
            self.assertEqual(file.read(), source.read())
        self.assertIn(f"{documents}/changelog.Debian.gz", rest)

    def find_package(self, triplet):
        """What find_package(pathlyn) gives with a toolchain file confined to the sysroot."""
        with tempfile.TemporaryDirectory(dir=WORK) as work:
            with open(os.path.join(HERE, "consumer", "toolchain.cmake.in"),
                      encoding="utf-8") as file:
                toolchain = file.read().replace("@TRIPLET@", triplet).replace("@ROOT@", self.root)
            with open(os.path.join(work, "toolchain.cmake"), "w", encoding="utf-8") as file:
                file.write(toolchain)
            with open(os.path.join(work, "CMakeLists.txt"), "w", encoding="utf-8") as file:
                file.write("cmake_minimum_required(VERSION 3.13)\nproject(found C)\n"
                           "find_package(pathlyn REQUIRED)\n"
                           "get_target_property(include pathlyn::pathlyn "
                           "INTERFACE_INCLUDE_DIRECTORIES)\n"
                           "get_target_property(implib pathlyn::pathlyn IMPORTED_IMPLIB)\n"
                           'message(STATUS "found: include=${include}")\n'
                           'message(STATUS "found: implib=${implib}")\n'
                           'message(STATUS "found: dll=${PATHLYN_DLL}")\n')
            configured = subprocess.run(
                ["cmake", "-S", work, "-B", os.path.join(work, "build"),
                 f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(work, 'toolchain.cmake')}"],
                capture_output=True, text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        return dict(re.findall(r"^-- found: (\w+)=(.*)$", configured.stdout, re.MULTILINE))


if __name__ == "__main__":
    SOURCE, WORK = map(os.path.abspath, sys.argv[1:3])
    del sys.argv[1:3]
    run_tests()
