#!/usr/bin/python3
"""Packs installed trees into pathlyn.<version>.nupkg, a native NuGet package for C++ projects,
with the nuget tool. Each PLATFORM=TREE names a Visual Studio platform (Win32, x64) and the
installed tree of its build; the version is the one the trees' header defines.

The package holds build/native/pathlyn.targets, the header in build/native/include/, and for
each platform build/native/<platform>/ with pathlyn.dll, pathlyn.pdb and pathlyn.lib; at its top
README.txt and LICENSE.txt. nuget writes its entries in the order it finds the files and with
the time of the pack, and names the system it ran on; the package is written again with the
entries in name order, each with the time of the release archive's entries, and the tool's name
alone, so the same trees give the same bytes.

Without nuget (Debian 13 packs none) it says so and writes nothing.

    pack_nuget.py <output folder> PLATFORM=TREE...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pack_release import entry_time, version  # noqa: E402  (the archive's version and time)

HERE = os.path.dirname(os.path.abspath(__file__))
PLATFORMS = ("Win32", "x64")
RUNTIME_FILES = ("bin/pathlyn.dll", "bin/pathlyn.pdb", "lib/pathlyn.lib")
CORE_PROPERTIES = re.compile(rb"(<lastModifiedBy>[^<;]*);[^<]*(</lastModifiedBy>)")


def substitute(template, values):
    with open(os.path.join(HERE, template), encoding="utf-8") as file:
        text = file.read()
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    return text


def write(path, text, newline="\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline=newline) as file:
        file.write(text)


def licence(tree):
    with open(os.path.join(tree, "LICENSE.txt"), encoding="utf-8") as file:
        text = file.read()
    found = re.search(r"^(Copyright \(c\) \d+ (.+?))\r?$", text, re.MULTILINE)
    if not found:
        sys.exit(f"pack_nuget: {tree}/LICENSE.txt names no copyright holder")
    return text, found[1], found[2]


def stage(folder, trees, release):
    listed = " and ".join(trees)
    text, copyright_line, holder = licence(next(iter(trees.values())))
    values = {"VERSION": release, "PLATFORMS": listed, "HOLDER": holder,
              "COPYRIGHT": copyright_line}
    native = os.path.join(folder, "build", "native")
    write(os.path.join(folder, "pathlyn.nuspec"), substitute("manifest.xml.in", values))
    write(os.path.join(native, "pathlyn.targets"), substitute("pathlyn.targets.in", values),
          "\r\n")
    write(os.path.join(folder, "README.txt"), substitute("README.txt.in", values), "\r\n")
    write(os.path.join(folder, "LICENSE.txt"), text.replace("\r\n", "\n"), "\r\n")
    os.makedirs(os.path.join(native, "include"))
    shutil.copyfile(os.path.join(next(iter(trees.values())), "include", "pathlyn.h"),
                    os.path.join(native, "include", "pathlyn.h"))
    for platform, tree in trees.items():
        os.makedirs(os.path.join(native, platform))
        for name in RUNTIME_FILES:
            shutil.copyfile(os.path.join(tree, name),
                            os.path.join(native, platform, os.path.basename(name)))


def normalise(packed, written):
    stamp = entry_time()
    with zipfile.ZipFile(packed) as source, zipfile.ZipFile(written, "w") as target:
        for entry in sorted(source.infolist(), key=lambda item: item.filename):
            data = source.read(entry)
            if entry.filename.endswith(".psmdcp"):
                data = CORE_PROPERTIES.sub(rb"\1\2", data)
            copy = zipfile.ZipInfo(entry.filename, stamp)
            copy.compress_type = entry.compress_type
            copy.create_system = 0
            copy.external_attr = 0
            target.writestr(copy, data, compresslevel=9)


def pack(output, trees):
    releases = {platform: version(tree) for platform, tree in trees.items()}
    if len(set(releases.values())) != 1:
        sys.exit(f"pack_nuget: the trees are of different versions: {releases}")
    release = next(iter(releases.values()))
    nuget = shutil.which("nuget")
    if nuget is None:
        print("pathlyn: no nuget here (Debian 13 packs none; as root, tools/bootstrap nuget "
              "installs it where packaged): no NuGet package written")
        return None
    with tempfile.TemporaryDirectory(prefix="pathlyn-nuget.") as work:
        staged = os.path.join(work, "package")
        stage(staged, trees, release)
        # nuget keeps its settings in the user's home: this one is the run's own.
        environment = dict(os.environ, HOME=work)
        # Its analysis takes every DLL for a .NET assembly outside lib/.
        result = subprocess.run([nuget, "pack", os.path.join(staged, "pathlyn.nuspec"),
                                 "-OutputDirectory", work, "-NonInteractive",
                                 "-NoPackageAnalysis", "-NoDefaultExcludes"],
                                cwd=staged, env=environment, capture_output=True, text=True)
        packed = os.path.join(work, f"pathlyn.{release}.nupkg")
        if result.returncode != 0 or not os.path.isfile(packed):
            sys.exit(f"pack_nuget: nuget pack failed:\n{result.stdout}{result.stderr}")
        os.makedirs(output, exist_ok=True)
        written = os.path.join(output, os.path.basename(packed))
        normalise(packed, written + ".partial")
        os.replace(written + ".partial", written)
    return written


def arguments(words):
    trees = {}
    for word in words:
        platform, _, tree = word.partition("=")
        if platform not in PLATFORMS or not tree:
            sys.exit(f"pack_nuget: {word!r} is not PLATFORM=TREE with PLATFORM one of "
                     f"{', '.join(PLATFORMS)}")
        if os.path.isdir(tree):
            trees[platform] = tree
    return trees


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    chosen = arguments(sys.argv[2:])
    if not chosen:
        sys.exit("pack_nuget: none of the trees is installed")
    done = pack(sys.argv[1], chosen)
    if done:
        print(f"pathlyn: packed {os.path.relpath(done)} for {' and '.join(chosen)}")
