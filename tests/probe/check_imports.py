#!/usr/bin/python3
"""Builds programs of the build's machine linked each way against pathlyn, and checks what
pathlyn-probe --check says of each under Wine: where each of the five comes from, by name or by
ordinal, plain or delay-loaded, and the exit status. Then damages copies of them (truncations,
random bytes in the headers and the import tables, thunk lists that never end or are shared,
RVAs outside the image): every run must end in time with 0, 1 or 2 and valid JSON that has a
verdict or an error for each file.

    check_imports.py <wine-run> <probe.exe> <triple> <libpathlyn.dll.a> <pathlyn.lib> <GNU .def>
        <include dir> <work folder> <damaged files> <seed>"""

import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import unittest

import pefile

FUNCTIONS = ["PathFindExtensionA", "PathFindFileNameA", "PathIsUNCA", "PathRemoveExtensionA",
             "PathStripToRootA"]
WINE_RUN = PROBE = TRIPLE = IMPLIB = MSVC_LIB = GNU_DEF = INCLUDE = WORK = None
DAMAGED = SEED = 0
PROGRAMS = {}

PROGRAM = r"""
#include <pathlyn.h>
int main(void)
{
    char path[] = "C:\\dir\\file.txt";
    PathRemoveExtensionA(path);
    return PathIsUNCA(path) + *PathFindExtensionA(path) + *PathFindFileNameA(path) +
           PathStripToRootA(path);
}
"""
# The programs of lld-link are only read, never run: the delay-load helper needs only to exist.
DELAY_HELPER = ("void* __stdcall __delayLoadHelper2(const void* descriptor, void** slot)"
                " { (void)descriptor; return *slot; }\n")


def x86():
    return TRIPLE.startswith("i686")


def decorated(name):
    return f"{name}@4" if x86() else name


def run(*command):
    subprocess.run(command, check=True, cwd=WORK, capture_output=True)


def system_library():
    """The system library that the probe reads, in the prefix: a 32-bit program's in a win64
    prefix is in syswow64."""
    root, name = os.environ["PATHLYN_PREFIX_ROOT"], os.environ.get("PATHLYN_PREFIX", "main")
    win64 = os.environ.get("PATHLYN_WINEARCH", "win32") == "win64"
    folder = ("syswow64" if x86() else "system32") if win64 else "system32"
    return os.path.join(root, name + ("-win64" if win64 else ""), "drive_c", "windows", folder,
                        "shlwapi.dll")


def import_library(name, module, entries):
    """An import library of `module` from a definition of `entries` (name, ordinal, NONAME)."""
    definition = os.path.join(WORK, name + ".def")
    with open(definition, "w") as output:
        output.write(f'LIBRARY "{module}"\nEXPORTS\n')
        output.writelines(f"    {entry}\n" for entry in entries)
    library = os.path.join(WORK, f"lib{name}.a")
    run(f"{TRIPLE}-dlltool", "-d", definition, "-l", library)
    return library


def build_programs():
    source = os.path.join(WORK, "app.c")
    with open(source, "w") as output:
        output.write(PROGRAM)
    gcc = [f"{TRIPLE}-gcc", "-I" + INCLUDE, source]

    def mingw(name, *libraries):
        PROGRAMS[name] = os.path.join(WORK, name + ".exe")
        run(*gcc, *libraries, "-o", PROGRAMS[name])

    mingw("pathlyn_first", IMPLIB, "-lshlwapi")
    mingw("shlwapi_first", "-lshlwapi", IMPLIB)
    ordinals = [f"{decorated(name)} @{number} NONAME" for number, name in enumerate(FUNCTIONS, 1)]
    mingw("pathlyn_by_ordinal", import_library("pathlyn_ordinals", "pathlyn.dll", ordinals))
    # The system library's ordinal of PathIsUNCA, from its own export table in the prefix.
    exports = pefile.PE(system_library()).DIRECTORY_ENTRY_EXPORT.symbols
    unc = next(symbol.ordinal for symbol in exports if symbol.name == b"PathIsUNCA")
    mingw("shlwapi_by_ordinal", import_library("shlwapi_ordinal", "shlwapi.dll",
                                               [f"{decorated('PathIsUNCA')} @{unc} NONAME"]),
          IMPLIB)
    # And a function that the system library exports by its ordinal alone, which is none of the
    # five, beside the five from pathlyn.
    unnamed = next(symbol.ordinal for symbol in exports if symbol.name is None)
    extra = os.path.join(WORK, "unnamed.c")
    with open(extra, "w") as output:
        output.write("int __stdcall Unnamed(int); int CallUnnamed(void) { return Unnamed(0); }\n")
    mingw("shlwapi_unnamed_ordinal", extra, IMPLIB,
          import_library("shlwapi_unnamed", "shlwapi.dll",
                         [f"{decorated('Unnamed')} @{unnamed} NONAME"]))
    delay_library = os.path.join(WORK, "libpathlyn_delay.a")
    run(f"{TRIPLE}-dlltool", "-d", GNU_DEF, "-y", delay_library)
    mingw("gcc_delay_load", delay_library)

    # The SDK's Visual Studio example, which calls all five; MinGW's kernel32 import library
    # stands in for the Windows SDK's.
    target = TRIPLE.split("-")[0] + "-pc-windows-msvc"
    with open(os.path.join(WORK, "helper.c"), "w") as output:
        output.write(DELAY_HELPER)
    example = os.path.join(os.path.dirname(INCLUDE), "examples", "msvc", "link_msvc.c")
    for name, path in (("app", example), ("helper", "helper.c")):
        run("clang", f"--target={target}", "-O2", "-I" + INCLUDE, "-c", path, "-o", name + ".obj")
    lld = ["lld-link", "/nologo", "/entry:Start", "/subsystem:console", "/nodefaultlib",
           *(["/safeseh:no"] if x86() else []), "app.obj", "helper.obj", MSVC_LIB,
           f"/usr/{TRIPLE}/lib/libkernel32.a"]
    for name, options in (("lld_link", []), ("lld_link_delay_load", ["/delayload:pathlyn.dll"])):
        PROGRAMS[name] = os.path.join(WORK, name + ".exe")
        run(*lld, *options, "/out:" + PROGRAMS[name])

    # The same program with the module's name in capitals, bound, and renamed to another module.
    with open(PROGRAMS["pathlyn_first"], "rb") as original:
        data = original.read()
    assert data.count(b"pathlyn.dll\0") == 1
    for name, bytes_ in (("capitals", data.replace(b"pathlyn.dll\0", b"PATHLYN.DLL\0")),
                         ("bound", bound(data)),
                         ("another_module", data.replace(b"pathlyn.dll\0", b"pathlin.dll\0"))):
        PROGRAMS[name] = os.path.join(WORK, name + ".exe")
        with open(PROGRAMS[name], "wb") as output:
            output.write(bytes_)


def bound(data):
    """Marked bound as a binder leaves it: each descriptor's time stamp -1, the list of names
    kept, the addresses' list filled with addresses."""
    image = pefile.PE(data=data)
    moved = bytearray(data)
    width = 8 if image.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
    for entry in image.DIRECTORY_ENTRY_IMPORT:
        offset = entry.struct.get_file_offset()
        moved[offset + 4:offset + 8] = b"\xff\xff\xff\xff"
        slots = image.get_offset_from_rva(entry.struct.FirstThunk)
        for index, _ in enumerate(entry.imports):
            at = slots + width * index
            moved[at:at + width] = (0x7FF00000 + 16 * index).to_bytes(width, "little")
    return bytes(moved)


def probe(*files, json_output=True, timeout=120):
    arguments = [WINE_RUN, PROBE, "--check", *(["--json"] if json_output else []), *files]
    return subprocess.run(arguments, capture_output=True, timeout=timeout, check=False,
                          cwd=WORK)


def windows(path):
    return "Z:" + path.replace("/", "\\")


EXPECTED = {
    # name: (where each of the five comes from, "name" or the ordinal, delay-loaded, status)
    "pathlyn_first": ("pathlyn", "name", False, 0),
    "shlwapi_first": ("system", "name", False, 1),
    "pathlyn_by_ordinal": ("pathlyn", "ordinal", False, 0),
    "gcc_delay_load": ("pathlyn", "name", True, 0),
    "lld_link": ("pathlyn", "name", False, 0),
    "lld_link_delay_load": ("pathlyn", "name", True, 0),
    "shlwapi_unnamed_ordinal": ("pathlyn", "name", False, 0),
    "capitals": ("pathlyn", "name", False, 0),
    "bound": ("pathlyn", "name", False, 0),
    "another_module": ("other", "name", False, 1),
}


class Check(unittest.TestCase):
    def test_each_way_of_linking_gets_its_verdict(self):
        names = sorted(PROGRAMS)
        result = probe(*[windows(PROGRAMS[name]) for name in names])
        report = json.loads(result.stdout)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(report["status"], 1)
        entries = dict(zip(names, report["check"]))
        machine = "x86" if x86() else "x64"
        for name, entry in entries.items():
            with self.subTest(program=name):
                self.assertEqual(entry["format"], f"PE32, {machine}" if x86() else
                                 f"PE32+, {machine}")
                self.assertTrue(entry["file"].endswith(name + ".exe"))
                functions = entry["functions"]
                if name == "shlwapi_by_ordinal":
                    # PathIsUNCA by the system library's ordinal, the rest by name from pathlyn.
                    self.assertEqual(functions["PathIsUNCA"]["from"], "system")
                    self.assertEqual(functions["PathIsUNCA"]["imports"][0]["module"],
                                     "shlwapi.dll")
                    self.assertIsInstance(functions["PathIsUNCA"]["imports"][0]["ordinal"], int)
                    self.assertEqual({functions[f]["from"] for f in FUNCTIONS if
                                      f != "PathIsUNCA"}, {"pathlyn"})
                    self.assertEqual(entry["status"], 1)
                    continue
                source, how, delayed, status = EXPECTED[name]
                self.assertEqual(entry["status"], status)
                for number, function in enumerate(FUNCTIONS, 1):
                    self.assertEqual(functions[function]["from"], source, function)
                    (imported,) = functions[function]["imports"]
                    self.assertEqual(imported["ordinal"], number if how == "ordinal" else None)
                    self.assertEqual(imported["delayLoad"], delayed)

    def test_exit_status_and_text_of_the_trap_and_the_right_order(self):
        right = probe(windows(PROGRAMS["pathlyn_first"]), json_output=False)
        trap = probe(windows(PROGRAMS["shlwapi_first"]), json_output=False)
        print("\n" + right.stdout.decode() + "\n" + trap.stdout.decode())
        self.assertEqual((right.returncode, trap.returncode), (0, 1))
        right_lines = right.stdout.decode().splitlines()
        trap_lines = trap.stdout.decode().splitlines()
        # The system library's name as the program has it, in the case of MinGW's import library.
        (system,) = [entry.dll.decode() for entry in
                     pefile.PE(PROGRAMS["shlwapi_first"]).DIRECTORY_ENTRY_IMPORT
                     if entry.dll.lower() == b"shlwapi.dll"]
        for function in FUNCTIONS:
            self.assertIn(f"{function:<22} pathlyn.dll by name", right_lines)
            self.assertIn(f"{function:<22} {system} by name: the system library, not pathlyn",
                          trap_lines)
        self.assertIn("verdict                each of the five that it imports comes from "
                      "pathlyn.dll", right_lines)
        self.assertTrue(trap_lines[-1].startswith("verdict                it bypasses pathlyn"))

    def test_a_file_that_is_no_module_is_named_with_exit_status_2(self):
        text = os.path.join(WORK, "notes.txt")
        with open(text, "w") as output:
            output.write("not a program\n")
        result = probe(windows(text), windows(PROGRAMS["shlwapi_first"]), windows(WORK),
                       windows(os.path.join(WORK, "missing.exe")))
        self.assertEqual(result.returncode, 2)
        report = json.loads(result.stdout)
        self.assertEqual([entry["status"] for entry in report["check"]], [2, 1, 2, 2])
        self.assertEqual(report["check"][0]["error"], "it is not a Windows module (no MZ header)")
        self.assertEqual(report["check"][2]["error"], "it is a folder")
        stderr = result.stderr.decode()
        self.assertIn("cannot check Z:\\\\", stderr)
        self.assertIn("missing.exe: there is no such file (2)", stderr)

    def test_damaged_files_end_with_a_status_and_valid_json(self):
        files = damaged_files()
        started = time.monotonic()
        counts = {0: 0, 1: 0, 2: 0}
        for start in range(0, len(files), 40):
            batch = files[start:start + 40]
            result = probe(*[windows(path) for path in batch])
            self.assertIn(result.returncode, (0, 1, 2), batch)
            self.assertNotIn(b"nhandled", result.stderr, batch)
            report = json.loads(result.stdout.decode("ascii"))
            self.assertEqual(len(report["check"]), len(batch))
            statuses = [entry["status"] for entry in report["check"]]
            self.assertEqual(max(statuses), report["status"])
            self.assertEqual(max(statuses), result.returncode)
            for path, entry in zip(batch, report["check"]):
                self.assertIn("verdict" if entry["status"] < 2 else "error", entry, path)
                if "-many-descriptors-" in path:
                    self.assertIn("more imports than any program has", entry["error"])
                counts[entry["status"]] += 1
        print(f"\n{len(files)} damaged files in {time.monotonic() - started:.0f} s: "
              f"{counts[0]} passed, {counts[1]} not pathlyn's, {counts[2]} refused")


def damaged_files():
    """Made on purpose, then at random (seeded), from the plain and the delay-loaded programs."""
    folder = os.path.join(WORK, "damaged")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    made = []

    def save(name, data):
        made.append(os.path.join(folder, name + ".exe"))
        with open(made[-1], "wb") as output:
            output.write(data)

    sources = [PROGRAMS[name] for name in ("pathlyn_first", "shlwapi_first", "gcc_delay_load",
                                           "lld_link_delay_load")]
    rng = random.Random(SEED)
    for source in sources:
        with open(source, "rb") as original:
            data = original.read()
        image = pefile.PE(data=data)
        base = os.path.basename(source)[:-4]
        width = 8 if image.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
        directory = image.OPTIONAL_HEADER.DATA_DIRECTORY
        regions = [(0, image.sections[-1].get_file_offset() + 40)]
        for index in (1, 13):
            rva, size = directory[index].VirtualAddress, directory[index].Size
            if rva:
                start = image.get_offset_from_rva(rva)
                regions.append((start, start + max(size, 256)))
        for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []):
            start = image.get_offset_from_rva(entry.struct.OriginalFirstThunk or
                                              entry.struct.FirstThunk)
            regions.append((start, start + width * (len(entry.imports) + 1)))
        for cut in (0, 2, 63, 64, image.DOS_HEADER.e_lfanew + 30, len(data) // 2, len(data) - 1):
            save(f"{base}-cut-{cut}", data[:cut])
        # Every import descriptor's lists the first one's; every list without its end.
        descriptors = [entry.struct.get_file_offset() for entry in
                       getattr(image, "DIRECTORY_ENTRY_IMPORT", [])]
        if descriptors:
            shared = bytearray(data)
            first = shared[descriptors[0]:descriptors[0] + 4]
            for offset in descriptors:
                shared[offset:offset + 4] = first
            save(f"{base}-shared-lists", bytes(shared))
            endless = bytearray(data)
            for entry in image.DIRECTORY_ENTRY_IMPORT:
                start = image.get_offset_from_rva(entry.struct.OriginalFirstThunk)
                end = start + width * len(entry.imports)
                endless[end:end + width] = endless[start:start + width]
            save(f"{base}-endless-lists", bytes(endless))
            for field, value in ((0, 0x7FFFFFF0), (12, 0xFFFFFFFF), (16, 0x10000000)):
                outside = bytearray(data)
                outside[descriptors[0] + field:descriptors[0] + field + 4] = \
                    struct.pack("<I", value)
                save(f"{base}-descriptor-{field}-outside", bytes(outside))
        if source == PROGRAMS["lld_link_delay_load"]:
            save(f"{base}-many-descriptors-share-one-long-list",
                 shared_long_list(image, data, width))
        directories = image.OPTIONAL_HEADER.get_file_offset() + (112 if width == 8 else 96)
        for index in (1, 13):
            outside = bytearray(data)
            outside[directories + 8 * index:directories + 8 * index + 4] = \
                struct.pack("<I", 0xFFFFFF00)
            save(f"{base}-directory-{index}-outside", bytes(outside))
        for number in range(DAMAGED // len(sources)):
            changed = bytearray(data)
            for _ in range(rng.randint(1, 6)):
                start, end = rng.choice(regions)
                offset = rng.randrange(start, min(end, len(data) - 4))
                kind = rng.randrange(3)
                if kind == 0:
                    changed[offset] = rng.randrange(256)
                elif kind == 1:
                    changed[offset] ^= 1 << rng.randrange(8)
                else:
                    changed[offset & ~3:(offset & ~3) + 4] = struct.pack("<I", rng.choice(
                        [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1000, rng.randrange(1 << 32)]))
            save(f"{base}-random-{number:03}", bytes(changed))
    return made


def shared_long_list(image, data, width, descriptors=4000, thunks=100000):
    """Thousands of import descriptors appended to the last section, each naming one list of a
    hundred thousand thunks: read whole, they would take minutes."""
    last = image.sections[-1]
    assert last.PointerToRawData + last.SizeOfRawData == len(data)
    start = last.VirtualAddress + last.SizeOfRawData
    first = image.DIRECTORY_ENTRY_IMPORT[0]
    offset = image.get_offset_from_rva(first.struct.OriginalFirstThunk)
    name = int.from_bytes(data[offset:offset + width], "little")
    thunk_list = start + 20 * (descriptors + 1)
    added = bytearray()
    for _ in range(descriptors):
        added += struct.pack("<5I", thunk_list, 0, 0, first.struct.Name, thunk_list)
    added += bytes(20) + name.to_bytes(width, "little") * thunks + bytes(width)
    changed = bytearray(data + bytes(added))
    changed[last.get_file_offset() + 16:last.get_file_offset() + 20] = \
        struct.pack("<I", last.SizeOfRawData + len(added))
    directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[1].get_file_offset()
    changed[directory:directory + 4] = struct.pack("<I", start)
    return bytes(changed)


def main():
    global WINE_RUN, PROBE, TRIPLE, IMPLIB, MSVC_LIB, GNU_DEF, INCLUDE, WORK, DAMAGED, SEED
    (WINE_RUN, PROBE, TRIPLE, IMPLIB, MSVC_LIB, GNU_DEF, INCLUDE, WORK, damaged,
     seed) = sys.argv[1:11]
    DAMAGED, SEED = int(damaged), int(seed)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # The prefix must exist before its system library is read.
    probe("--version")
    build_programs()
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    subprocess.run([WINE_RUN, "--end"], check=False)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
