#!/usr/bin/python3
"""The build record of a release tree, BUILDINFO.txt: the commit and its date, the Debian release,
each tool that makes the tree's bytes with its Debian package, version and own words, the
commands that made the archive, and the SHA-256 of every file of the tree before it was signed
(all but the record itself and SHA256SUMS, which is made from the files after signing).

Everything is read from this machine as it is now; nothing is written in. The record is CRLF
text, as the other documents of the archive, in sections that read() parses back;
tools/check-rebuild holds a rebuild to it."""

import glob
import hashlib
import os
import shutil
import subprocess
import sys

import pefile

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "BUILDINFO.txt"
SUMS = "SHA256SUMS"
# The GNU triplet of each tree's machine, by the tree's folder name.
TRIPLETS = {"win32": "i686-w64-mingw32", "win64": "x86_64-w64-mingw32"}
# The commands that make the archives in a clone of the commit, with no signing keys and no
# SOURCE_DATE_EPOCH: the times come from the commit.
COMMANDS = ["make package"]
SECTIONS = ("Source", "Built on", "Tools", "Commands", "Files before signing")


def run(*command):
    environment = dict(os.environ, TZ="UTC")
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          env=environment).stdout


def package_of(path, words):
    """The Debian package that installed a file, and its version."""
    try:
        owner = run("dpkg-query", "-S", os.path.realpath(path)).split(":", 1)[0]
    except subprocess.CalledProcessError as error:
        raise SystemExit(f"build_record: no Debian package holds {path} ({words}), so the "
                         f"record cannot name its version: {error.stderr.strip()}") from error
    # A folder that several packages share names each; the first is the one that ships it.
    owner = owner.split(",")[0].strip()
    return owner, run("dpkg-query", "-W", "-f=${Version}", owner)


def first_line(*command):
    return run(*command).splitlines()[0].strip()


def tools(triplet):
    """(package, version, words) of each tool whose output goes into the tree, found as the
    toolchain files find them: LLVM where the plain clang command is, MinGW-w64's GCC
    libraries of its posix flavour, its headers and import libraries."""
    llvm = os.path.dirname(os.path.realpath(shutil.which("clang")))
    gcc_folder = sorted(glob.glob(f"/usr/lib/gcc/{triplet}/*-posix"))[-1]
    found = [
        (os.path.join(llvm, "clang"), first_line(os.path.join(llvm, "clang"), "--version")),
        (os.path.join(llvm, "ld.lld"), first_line(os.path.join(llvm, "ld.lld"), "--version")),
        (os.path.join(llvm, "llvm-windres"), "llvm-windres, llvm-ar, llvm-strip"),
        (shutil.which("lld-link"), "lld-link: the Visual Studio import library"),
        (os.path.join(gcc_folder, "libgcc.a"), first_line(f"{triplet}-gcc-posix", "--version")),
        (shutil.which(f"{triplet}-ld"), first_line(f"{triplet}-ld", "--version")),
        ("/usr/share/mingw-w64/include/windows.h", "MinGW-w64 headers"),
        (f"/usr/{triplet}/lib/libkernel32.a", "MinGW-w64 import libraries and runtime"),
        (shutil.which("cmake"), first_line("cmake", "--version")),
        ("/usr/bin/python3", first_line("/usr/bin/python3", "--version")),
        (pefile.__file__, f"pefile {pefile.__version__}: the modules' time stamps"),
    ]
    missing = [words for path, words in found if path is None]
    if missing:
        sys.exit(f"build_record: not installed: {', '.join(missing)} (tools/bootstrap build)")
    return [(*package_of(path, words), words) for path, words in found]


def debian_release():
    with open("/etc/debian_version", encoding="ascii") as file:
        point = file.read().strip()
    codename = ""
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            if line.startswith("VERSION_CODENAME="):
                codename = line.split("=", 1)[1].strip().strip('"')
    return f"Debian {point} ({codename}), {run('dpkg', '--print-architecture').strip()}"


def source():
    commit = run("git", "-C", PROJECT, "rev-parse", "HEAD").strip()
    date = run("git", "-C", PROJECT, "log", "-1",
               "--date=format-local:%Y-%m-%d %H:%M:%S UTC", "--format=%cd").strip()
    changed = run("git", "-C", PROJECT, "status", "--porcelain", "--untracked-files=no").strip()
    return commit, date, bool(changed)


def file_hashes(tree):
    hashes = {}
    for folder, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, tree).replace(os.sep, "/")
            if relative in (NAME, SUMS):
                continue
            with open(path, "rb") as file:
                hashes[relative] = hashlib.sha256(file.read()).hexdigest()
    return dict(sorted(hashes.items()))


def machine_lines(triplet):
    """The lines of the record that a machine must match to give the same bytes."""
    return {"Built on": [debian_release()],
            "Tools": [f"{package} {version}  {words}" for package, version, words
                      in tools(triplet)]}


def write(tree, title):
    commit, date, changed = source()
    platform = os.path.basename(os.path.normpath(tree))
    sections = {
        "Source": [f"commit {commit}" + (" with changes not committed" if changed else ""),
                   f"date {date}"],
        **machine_lines(TRIPLETS[platform]),
        "Commands": [f"git checkout --detach {commit}", *COMMANDS],
        "Files before signing": [f"{digest}  {name}"
                                 for name, digest in file_hashes(tree).items()],
    }
    lines = [f"{title}: build record", "", *EXPLANATION, ""]
    for heading in SECTIONS:
        lines += [heading, *(f"  {line}" for line in sections[heading]), ""]
    with open(os.path.join(tree, NAME), "w", encoding="utf-8", newline="\r\n") as record:
        record.write("\n".join(lines))


EXPLANATION = [
    "What made this archive. The same commit, built with these commands on the",
    "same Debian release with the same tools, gives every file below byte for",
    "byte; a signed file is the same once its signature is removed",
    "(tools/strip-signature). tools/check-rebuild in a checkout compares.",
]


def read(path):
    """The record's sections, each a list of its lines without the indent."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as record:
        for line in record.read().splitlines():
            if line in SECTIONS:
                current = sections.setdefault(line, [])
            elif line.startswith("  ") and current is not None:
                current.append(line[2:])
            elif not line:
                current = None
    missing = [heading for heading in SECTIONS if heading not in sections]
    if missing:
        raise ValueError(f"{path} is no build record: it has no {', '.join(missing)} section")
    return sections


def recorded_hashes(sections):
    return {name: digest for digest, name in
            (line.split("  ", 1) for line in sections["Files before signing"])}


def mismatches(sections, triplet):
    """What of the machine differs from the record, in words; empty where it can rebuild."""
    here = machine_lines(triplet)
    differences = []
    recorded, live = sections["Built on"][0].split(" (")[1], here["Built on"][0].split(" (")[1]
    if recorded != live:
        differences.append(f"the record was built on {sections['Built on'][0]}, this machine is "
                           f"{here['Built on'][0]}")
    for recorded_line, live_line in zip(sections["Tools"], here["Tools"]):
        if recorded_line.split()[:2] != live_line.split()[:2]:
            differences.append(f"the record has {' '.join(recorded_line.split()[:2])}, this "
                               f"machine {' '.join(live_line.split()[:2])}")
    if len(sections["Tools"]) != len(here["Tools"]):
        differences.append("the record names other tools than this project does")
    return differences


def triplet_of(sections):
    """The triplet of the record's machine, from the MinGW-w64 libraries it names."""
    for line in sections["Tools"]:
        for triplet in TRIPLETS.values():
            if line.startswith(f"mingw-w64-{triplet.split('-')[0].replace('_', '-')}-dev "):
                return triplet
    raise ValueError("the record names no MinGW-w64 libraries, so no machine")
