#!/usr/bin/python3
"""The NuGet package that build_packages.py made in two checkouts: the same bytes in both; named
for the header's version, which its manifest carries too, with the licence and a README at its
top; and its targets evaluated by a real MSBuild engine, Mono's xbuild, in a small project per
platform: the include folder and import library it gives, the files it copies into the output
folder, and for any other platform a stopped build that says why. Prints the package's listing
and each evaluation's output.

    check_nuget.py <source dir> <work dir>"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from packages import NUGET_TREES, built, checkouts, run_tests  # noqa: E402

SOURCE = WORK = None
MACHINES = {"Win32": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
            "x64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}
MSBUILD = "{http://schemas.microsoft.com/developer/msbuild/2003}"
# A project as Visual Studio's C++ projects are, as far as the package's targets see them.
PROJECT = """<Project ToolsVersion="4.0" DefaultTargets="Build"
         xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <Import Project="{targets}" />
  <Target Name="Build">
    <Message Importance="high" Text="include=$(PathlynIncludeFolder)" />
    <Message Importance="high" Text="library=$(PathlynImportLibrary)" />
  </Target>
</Project>
"""


def read(path):
    with open(path, "rb") as file:
        return file.read()


class NuGetPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.packages = [built(checkout, "build/nuget/pathlyn.*.nupkg")
                        for checkout in checkouts(WORK)]
        if None in cls.packages:
            if built(checkouts(WORK)[0], "build/deb/*.deb") is None:
                raise unittest.SkipTest("build_packages.py made no package")
            if shutil.which("nuget") is None:
                raise unittest.SkipTest("this release of Debian packs no nuget")
            raise AssertionError("build_packages.py made no NuGet package")
        cls.trees = os.path.join(checkouts(WORK)[0], NUGET_TREES)
        with open(os.path.join(SOURCE, "include", "pathlyn.h"), encoding="ascii") as header:
            cls.version = re.search(r'#define PATHLYN_VERSION "([^"]+)"', header.read())[1]
        cls.unpacked = tempfile.mkdtemp(prefix="pathlyn-nuget.", dir=WORK)
        with zipfile.ZipFile(cls.packages[0]) as package:
            package.extractall(cls.unpacked)
            print(f"{os.path.basename(cls.packages[0])}: "
                  f"{os.path.getsize(cls.packages[0])} bytes")
            for entry in package.infolist():
                print("%9d  %s" % (entry.file_size, entry.filename))
        cls.native = os.path.join(cls.unpacked, "build", "native")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.unpacked, ignore_errors=True)

    def test_both_checkouts_give_the_same_package(self):
        self.assertEqual(read(self.packages[0]), read(self.packages[1]))

    def test_carries_the_headers_version_the_licence_and_a_readme(self):
        self.assertEqual(os.path.basename(self.packages[0]), f"pathlyn.{self.version}.nupkg")
        manifest = ElementTree.parse(os.path.join(self.unpacked, "pathlyn.nuspec")).getroot()
        namespace = manifest.tag[:manifest.tag.index("}") + 1]
        self.assertEqual(manifest.findtext(f"{namespace}metadata/{namespace}version"),
                         self.version)
        self.assertEqual(read(os.path.join(self.unpacked, "LICENSE.txt")).replace(b"\r\n", b"\n"),
                         read(os.path.join(SOURCE, "LICENSE")))
        readme = read(os.path.join(self.unpacked, "README.txt")).decode("utf-8")
        self.assertIn(f"pathlyn {self.version}", readme)
        self.assertEqual(readme.count("\r\n"), readme.count("\n"), "README.txt is CRLF")

    def evaluate(self, platform):
        """xbuild on a project that imports the package's targets, for one platform."""
        work = tempfile.mkdtemp(prefix=f"msbuild-{platform or 'none'}.", dir=self.unpacked)
        project = os.path.join(work, "app.vcxproj")
        with open(project, "w", encoding="utf-8") as file:
            file.write(PROJECT.format(targets=os.path.join(self.native, "pathlyn.targets")))
        output = os.path.join(work, "out") + "/"
        done = subprocess.run(["xbuild", "/nologo",
                               f"/p:Platform={platform}", f"/p:OutDir={output}", project],
                              capture_output=True, text=True)
        print(f"== xbuild /p:Platform={platform}: exit {done.returncode}\n{done.stdout}")
        return done, output

    def test_each_platform_gets_its_header_import_library_and_module(self):
        if shutil.which("xbuild") is None:
            self.skipTest("this release of Debian packs no xbuild")
        for platform, machine in MACHINES.items():
            with self.subTest(platform=platform):
                tree = os.path.join(self.trees, platform)
                done, output = self.evaluate(platform)
                self.assertEqual(done.returncode, 0)
                given = dict(re.findall(r"^\s*(include|library)=(.*)$", done.stdout,
                                        re.MULTILINE))
                self.assertEqual(os.path.normpath(given["include"]),
                                 os.path.join(self.native, "include"))
                self.assertEqual(read(os.path.join(given["include"], "pathlyn.h")),
                                 read(os.path.join(tree, "include", "pathlyn.h")))
                self.assertEqual(read(given["library"].replace("\\", "/")),
                                 read(os.path.join(tree, "lib", "pathlyn.lib")))
                self.assertEqual(sorted(os.listdir(output)), ["pathlyn.dll", "pathlyn.pdb"])
                for name in ("pathlyn.dll", "pathlyn.pdb"):
                    self.assertEqual(read(os.path.join(output, name)),
                                     read(os.path.join(tree, "bin", name)), name)
                image = pefile.PE(os.path.join(output, "pathlyn.dll"), fast_load=True)
                self.assertEqual(image.FILE_HEADER.Machine, machine)

    def test_the_compile_and_the_link_take_them_first(self):
        # xbuild does not apply item definitions: these are read as Visual Studio would use them.
        targets = ElementTree.parse(os.path.join(self.native, "pathlyn.targets")).getroot()
        definitions = targets.find(f"{MSBUILD}ItemDefinitionGroup")
        self.assertRegex(definitions.findtext(f"{MSBUILD}ClCompile/"
                                              f"{MSBUILD}AdditionalIncludeDirectories"),
                         r"^\$\(PathlynIncludeFolder\);%\(AdditionalIncludeDirectories\)$")
        self.assertRegex(definitions.findtext(f"{MSBUILD}Link/{MSBUILD}AdditionalDependencies"),
                         r"^\$\(PathlynImportLibrary\);%\(AdditionalDependencies\)$")

    def test_any_other_platform_stops_the_build_and_says_why(self):
        if shutil.which("xbuild") is None:
            self.skipTest("this release of Debian packs no xbuild")
        for platform in ("ARM64", "x86", ""):
            with self.subTest(platform=platform):
                done, output = self.evaluate(platform)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("pathlyn: this package holds pathlyn.dll for Win32 and x64 only, "
                              f"not for the platform '{platform}'.", done.stdout)
                self.assertFalse(os.path.exists(output), "files copied for " + platform)


if __name__ == "__main__":
    SOURCE, WORK = map(os.path.abspath, sys.argv[1:3])
    del sys.argv[1:3]
    run_tests()
