#!/usr/bin/python3
"""Makes each installed tree a release tree for Windows and packs it into
pathlyn-<version>-<platform>.zip, every entry under one folder of that name, and writes one
SHA256SUMS beside the archives that lists them all, and the NuGet package of the same version
where it was packed into that folder first. The platform is the tree's folder name, as make
installs them (dist/win32, dist/win64); the version is the one the tree's header defines, the
same in every tree.

In each tree, in this order: every text file gets CRLF line endings, BUILDINFO.txt records the
build and the SHA-256 of every file, the module and the probe get Authenticode signatures where
PATHLYN_SIGN_KEY and PATHLYN_SIGN_CERT are set (sign_release.py), and SHA256SUMS lists every
file as it then is. With PATHLYN_SIGN_GPG_KEY the SHA256SUMS beside the archives gets a detached
signature, SHA256SUMS.asc.

The same tree gives the same bytes wherever and whenever it is packed: the entries go in the
order of their names, folders included, each with the time of the commit the sources come from
(SOURCE_DATE_EPOCH when it is set; 1980-01-01, the earliest a zip can hold, outside a git
checkout), and marked as made on Windows, with the archive attribute on files and the directory
attribute on folders.

    pack_release.py <output folder> <installed tree>...     both steps
    pack_release.py --complete <installed tree>...          makes the release trees only
    pack_release.py --pack <output folder> <release tree>... packs them only

make completes the trees first, so that the NuGet package, packed from them before the
archives' SHA256SUMS lists it, holds the same signed files.
"""

import hashlib
import os
import re
import subprocess
import sys
import time
import zipfile

import build_record
import sign_release

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EARLIEST_ZIP_TIME = (1980, 1, 1, 0, 0, 0)
# The text files of a tree. Each tool that reads one takes CRLF: GCC and clang the header and the
# example, lld-link the .def, pkgconf the .pc, CMake its package, sha256sum -c SHA256SUMS; so all
# of them have Windows line endings.
TEXT_SUFFIXES = (".txt", ".md", ".h", ".c", ".def", ".pc", ".cmake")
TEXT_NAMES = ("SHA256SUMS",)
# The zip's "made by" system: MS-DOS and Windows, whose attributes external_attr then holds.
MADE_ON_WINDOWS = 0
FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20


def version(tree):
    with open(os.path.join(tree, "include", "pathlyn.h"), encoding="ascii") as header:
        found = re.search(r'^#define PATHLYN_VERSION "([^"]+)"', header.read(), re.MULTILINE)
    if not found:
        sys.exit(f"pack_release: {tree}/include/pathlyn.h defines no PATHLYN_VERSION")
    return found[1]


def entry_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            epoch = subprocess.run(["git", "-C", PROJECT, "log", "-1", "--format=%ct"],
                                   check=True, capture_output=True, text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            return EARLIEST_ZIP_TIME
    return max(time.gmtime(int(epoch))[:6], EARLIEST_ZIP_TIME)


def entries(tree):
    """Every file and folder below the tree, folders ending in "/"."""
    found = []
    for folder, folders, names in os.walk(tree):
        found += [os.path.relpath(os.path.join(folder, name), tree) + os.sep for name in folders]
        found += [os.path.relpath(os.path.join(folder, name), tree) for name in names]
    return sorted(name.replace(os.sep, "/") for name in found)


def is_text(name):
    return name.endswith(TEXT_SUFFIXES) or os.path.basename(name) in TEXT_NAMES


def with_crlf(tree):
    for name in entries(tree):
        if is_text(name):
            path = os.path.join(tree, name)
            with open(path, "rb") as file:
                text = file.read()
            windows = text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            if windows != text:
                with open(path, "wb") as file:
                    file.write(windows)


def write_sums(tree):
    """SHA256SUMS of the tree anew, by the same script that the install runs."""
    subprocess.run(["cmake", f"-DCMAKE_INSTALL_PREFIX={os.path.abspath(tree)}", "-P",
                    os.path.join(PROJECT, "sdk", "write_checksums.cmake")],
                   check=True, stdout=subprocess.DEVNULL)


def complete(tree, release, keys):
    """Makes an installed tree the release tree of its platform."""
    with_crlf(tree)
    platform = os.path.basename(os.path.normpath(tree))
    build_record.write(tree, f"pathlyn {release} ({platform})")
    if "cert" in keys:
        sign_release.sign_tree(tree, keys)
    write_sums(tree)
    with_crlf(tree)


def pack(tree, release, output, stamp):
    top = f"pathlyn-{release}-{os.path.basename(os.path.normpath(tree))}"
    archive = os.path.join(output, top + ".zip")
    with zipfile.ZipFile(archive + ".partial", "w") as packed:
        for name in [""] + entries(tree):
            entry = zipfile.ZipInfo(f"{top}/{name}", stamp)
            entry.create_system = MADE_ON_WINDOWS
            if entry.is_dir():
                entry.external_attr = FILE_ATTRIBUTE_DIRECTORY
                packed.writestr(entry, b"")
                continue
            entry.external_attr = FILE_ATTRIBUTE_ARCHIVE
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(tree, name), "rb") as file:
                packed.writestr(entry, file.read(), compresslevel=9)
    os.replace(archive + ".partial", archive)
    return archive


def release_of(trees):
    releases = {version(tree) for tree in trees}
    if len(releases) != 1:
        sys.exit("pack_release: the trees are of different versions: "
                 + ", ".join(sorted(releases)))
    if len({os.path.basename(os.path.normpath(tree)) for tree in trees}) != len(trees):
        sys.exit("pack_release: two trees of one platform name")
    return releases.pop()


def complete_all(trees):
    release, keys = release_of(trees), sign_release.keys()
    for tree in trees:
        complete(tree, release, keys)


def pack_all(output, trees):
    release, keys = release_of(trees), sign_release.keys()
    os.makedirs(output, exist_ok=True)
    stamp = entry_time()
    archives = sorted(pack(tree, release, output, stamp) for tree in trees)
    listed = list(archives)
    nuget_package = os.path.join(output, f"pathlyn.{release}.nupkg")
    if os.path.isfile(nuget_package):
        listed.append(nuget_package)
    sums_path = os.path.join(output, "SHA256SUMS")
    with open(sums_path, "w", encoding="ascii") as sums:
        for archive in sorted(listed, key=os.path.basename):
            with open(archive, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            sums.write(f"{digest}  {os.path.basename(archive)}\n")
    signature = sums_path + ".asc"
    if os.path.exists(signature):
        os.remove(signature)
    if "gpg" in keys:
        sign_release.sign_sums(sums_path, keys)
    return archives


def main(arguments):
    steps = {"--complete": (True, False), "--pack": (False, True)}
    complete_trees, pack_trees = steps.get(arguments[0], (True, True))
    arguments = arguments[arguments[0] in steps:]
    if len(arguments) < (2 if pack_trees else 1):
        sys.exit(__doc__)
    output, trees = (arguments[0], arguments[1:]) if pack_trees else (None, arguments)
    if complete_trees:
        complete_all(trees)
    if pack_trees:
        for written in pack_all(output, trees):
            print(f"pathlyn: packed {os.path.relpath(written)}")
        print(f"pathlyn: SHA256SUMS beside them in {os.path.relpath(output)}")


if __name__ == "__main__":
    main(sys.argv[1:] or ["-"])
