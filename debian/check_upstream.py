#!/usr/bin/python3
"""Stops the package's build where debian/ no longer agrees with the sources it packages: the
version of the newest entry of debian/changelog must be the one include/pathlyn.h defines, and
debian/copyright must hold LICENSE's holder and text (reflowed, as Debian's format wants)."""

import re
import subprocess
import sys

def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()

def words(text):
    return " ".join(text.split())

def main():
    header = re.search(r'^#define PATHLYN_VERSION "([^"]+)"', read("include/pathlyn.h"),
                       re.MULTILINE)
    packaged = subprocess.run(["dpkg-parsechangelog", "-SVersion"], check=True,
                              capture_output=True, text=True).stdout.strip()
    problems = []
    if not header or header[1] != packaged:
        problems.append(f"debian/changelog is at {packaged}, include/pathlyn.h at "
                        f"{header[1] if header else 'no version'}: add an entry for it")
    licence = read("LICENSE")
    holder = re.search(r"^Copyright \(c\) (\d+ .+)$", licence, re.MULTILINE)
    grant = licence[holder.end():] if holder else ""
    copyright_file = read("debian/copyright")
    if not holder or f"Copyright: {holder[1]}\n" not in copyright_file:
        problems.append("debian/copyright does not name LICENSE's holder")
    stanza = copyright_file.split("License: Expat\n", 1)[-1]
    stanza = "\n".join(line[1:] if line.startswith(" ") else line
                       for line in stanza.splitlines()).replace("\n.\n", "\n\n")
    if not grant.strip() or words(grant) not in words(stanza):
        problems.append("debian/copyright's licence is not LICENSE's text")
    for problem in problems:
        print(f"check_upstream: {problem}", file=sys.stderr)
    return 1 if problems else 0

if __name__ == "__main__":
    sys.exit(main())
