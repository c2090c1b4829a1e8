#!/usr/bin/python3
"""Packs an installed tree into pathlyn-<version>-win32.zip, every entry under one folder of that
name, and writes SHA256SUMS beside it for every file of that folder. The version is the one the
tree's header defines.

The same tree gives the same bytes wherever and whenever it is packed: the entries go in the
order of their names, each with the time of the commit the sources come from (SOURCE_DATE_EPOCH
when it is set; 1980-01-01, the earliest a zip can hold, outside a git checkout), and with fixed
permissions.

    pack_release.py <installed tree> <output folder>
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


def pack(tree, output):
    top = f"pathlyn-{version(tree)}-win32"
    archive = os.path.join(output, top + ".zip")
    os.makedirs(output, exist_ok=True)
    stamp = entry_time()
    with zipfile.ZipFile(archive + ".partial", "w") as packed:
        for name in files(tree):
            entry = zipfile.ZipInfo(f"{top}/{name}", stamp)
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(tree, name), "rb") as file:
                packed.writestr(entry, file.read(), compresslevel=9)
    os.replace(archive + ".partial", archive)
    # Every file of the output folder: the NuGet package is packed into it before the archive.
    with open(os.path.join(output, "SHA256SUMS"), "w", encoding="ascii") as sums:
        for name in sorted(os.listdir(output)):
            if name == "SHA256SUMS" or not os.path.isfile(os.path.join(output, name)):
                continue
            with open(os.path.join(output, name), "rb") as file:
                sums.write(f"{hashlib.sha256(file.read()).hexdigest()}  {name}\n")
    return archive


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    written = pack(sys.argv[1], sys.argv[2])
    print(f"pathlyn: packed {os.path.relpath(written)} and SHA256SUMS beside it")
