#!/usr/bin/python3
"""Packs each installed tree into pathlyn-<version>-<platform>.zip, every entry under one folder of
that name, and writes one SHA256SUMS beside the archives that lists them all, and the NuGet
package of the same version where it was packed into that folder first. The platform is the
tree's folder name, as make installs them (dist/win32, dist/win64); the version is the one the
tree's header defines, the same in every tree.

The same tree gives the same bytes wherever and whenever it is packed: the entries go in the
order of their names, each with the time of the commit the sources come from (SOURCE_DATE_EPOCH
when it is set; 1980-01-01, the earliest a zip can hold, outside a git checkout), and with fixed
permissions.

    pack_release.py <output folder> <installed tree>...
"""

import hashlib
import os
import re
import subprocess
import sys
import time
import zipfile

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EARLIEST_ZIP_TIME = (1980, 1, 1, 0, 0, 0)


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


def files(tree):
    found = []
    for folder, _, names in os.walk(tree):
        found += [os.path.relpath(os.path.join(folder, name), tree) for name in names]
    return sorted(name.replace(os.sep, "/") for name in found)


def pack(tree, release, output, stamp):
    top = f"pathlyn-{release}-{os.path.basename(os.path.normpath(tree))}"
    archive = os.path.join(output, top + ".zip")
    with zipfile.ZipFile(archive + ".partial", "w") as packed:
        for name in files(tree):
            entry = zipfile.ZipInfo(f"{top}/{name}", stamp)
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(tree, name), "rb") as file:
                packed.writestr(entry, file.read(), compresslevel=9)
    os.replace(archive + ".partial", archive)
    return archive


def pack_all(output, trees):
    releases = {version(tree) for tree in trees}
    if len(releases) != 1:
        sys.exit("pack_release: the trees are of different versions: "
                 + ", ".join(sorted(releases)))
    if len({os.path.basename(os.path.normpath(tree)) for tree in trees}) != len(trees):
        sys.exit("pack_release: two trees of one platform name")
    os.makedirs(output, exist_ok=True)
    stamp = entry_time()
    release = releases.pop()
    archives = sorted(pack(tree, release, output, stamp) for tree in trees)
    listed = list(archives)
    nuget_package = os.path.join(output, f"pathlyn.{release}.nupkg")
    if os.path.isfile(nuget_package):
        listed.append(nuget_package)
    with open(os.path.join(output, "SHA256SUMS"), "w", encoding="ascii") as sums:
        for archive in sorted(listed, key=os.path.basename):
            with open(archive, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            sums.write(f"{digest}  {os.path.basename(archive)}\n")
    return archives


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    for written in pack_all(sys.argv[1], sys.argv[2:]):
        print(f"pathlyn: packed {os.path.relpath(written)}")
    print(f"pathlyn: SHA256SUMS beside them in {os.path.relpath(sys.argv[1])}")
