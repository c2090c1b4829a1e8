#!/usr/bin/python3
"""Feeds pathlyn-probe --self-test damaged copies of the real module under Wine: the kinds of
damage that once crashed or hung it, each made on purpose, and a seeded run of random damage to
the headers, the relocations and the import and export tables. Every run, of the self-test and
of report mode (--json, on a few paths), must end within its limit with exit status 0, 1 or 2,
write valid JSON, and show no unhandled exception. A file that the self-test passes must answer
in report mode as the real module does, where it was linked and relocated: a copy rebased to the
probe's own base is tried as well, unless it must be relocated already. Prints the count of
files that passed, were refused (2) and failed (1), and the time they took.

    check_corruption.py <wine-run> <probe.exe> <module> <work folder> <files> <seed> [<part> <parts>]

With a part, of `parts` numbered from 1, the run takes only that share of the random files (every
parts-th of them), and the first part also the files damaged on purpose, so that the parts can
run side by side and together try the same files as one run."""

import concurrent.futures
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time

import pefile

from report_paths import PATHS

# Each child of the probe may take this long; a whole run at most RUN_LIMIT.
CHILD_LIMIT = "5"
RUN_LIMIT = 120
WORKERS = min(4, len(os.sched_getaffinity(0)))

# The probe's own base address (set in main): a module whose preferred base it is must be
# relocated, so that the loader reads its relocations.
OCCUPIED_BASE = None

# The relocations of each machine's module, by their width in bytes.
RELOCATION_WIDTHS = {pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]: 4,
                     pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"]: 8}


def is_pe32_plus(image):
    return image.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS


def rebased(data):
    """The module as if it had been linked for the probe's base, with its relocations applied,
    so that it works, but only once the loader has relocated it back. (pefile's own
    relocate_image rewrites the import tables as well.)"""
    image = pefile.PE(data=data)
    moved = bytearray(data)
    delta = OCCUPIED_BASE - image.OPTIONAL_HEADER.ImageBase
    for block in image.DIRECTORY_ENTRY_BASERELOC:
        for entry in block.entries:
            width = RELOCATION_WIDTHS.get(entry.type)
            if width is not None:
                offset = image.get_offset_from_rva(entry.rva)
                value = int.from_bytes(moved[offset:offset + width], "little")
                moved[offset:offset + width] = \
                    ((value + delta) % (1 << 8 * width)).to_bytes(width, "little")
    # ImageBase: 4 bytes at the optional header's 28 in PE32, 8 bytes at its 24 in PE32+.
    width = 8 if is_pe32_plus(image) else 4
    base = image.DOS_HEADER.e_lfanew + 24 + (24 if width == 8 else 28)
    moved[base:base + width] = OCCUPIED_BASE.to_bytes(width, "little")
    return bytes(moved)


class Image:
    """A copy of the module's bytes with the places of its parts."""

    def __init__(self, data):
        self.data = bytearray(data)
        pe = pefile.PE(data=bytes(data), fast_load=True)
        self.nt = pe.DOS_HEADER.e_lfanew
        self.optional = self.nt + 24
        self.sections = pe.sections
        self.section_table = self.optional + pe.FILE_HEADER.SizeOfOptionalHeader
        self.pe = pe
        self.directories = {entry.name: (entry.VirtualAddress, entry.Size)
                            for entry in pe.OPTIONAL_HEADER.DATA_DIRECTORY}

    def put(self, offset, value, size=4):
        self.data[offset:offset + size] = value.to_bytes(size, "little")

    def get(self, offset, size=4):
        return int.from_bytes(self.data[offset:offset + size], "little")

    def offset_of(self, rva):
        return self.pe.get_offset_from_rva(rva)

    def section_field(self, index, field):
        offsets = {"VirtualAddress": 12, "SizeOfRawData": 16, "PointerToRawData": 20}
        return self.section_table + 40 * index + offsets[field]

    def directory_offset(self, index):
        # PE32+ has 16 more bytes of stack and heap sizes before the directories.
        return self.optional + (112 if is_pe32_plus(self.pe) else 96) + 8 * index

    def region(self, name):
        """The file offsets of a directory's bytes, and of what it points to nearby."""
        rva, size = self.directories[name]
        start = self.offset_of(rva)
        return start, start + max(size, 64)


def section_at_rva_zero(image):
    image.put(image.section_field(1, "VirtualAddress"), 0)


def section_alignment_zero(image):
    image.put(image.optional + 32, 0)


def relocation_block_patches_its_own_size(image):
    """Of a module that must be relocated."""
    rva, _ = image.directories["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
    block = image.offset_of(rva)
    image.put(block, rva & ~0xFFF)
    image.put(block + 8, (3 << 12) | ((rva + 4) & 0xFFF), 2)


def export_counts_that_wrap(image):
    start, _ = image.region("IMAGE_DIRECTORY_ENTRY_EXPORT")
    image.put(start + 20, 0x40000001)  # NumberOfFunctions
    image.put(start + 24, 0x40000001)  # NumberOfNames


def e_lfanew_past_the_headers(image):
    image.put(0x3C, len(image.data) - 16)


def unaligned_raw_data(image):
    field = image.section_field(0, "PointerToRawData")
    image.put(field, image.get(field) + 0x10)


def raw_data_at_zero(image):
    image.put(image.section_field(1, "PointerToRawData"), 0)


def import_directory_too_large(image):
    image.put(image.directory_offset(1) + 4, 0xFFFFFFF0)


def section_table_outside_the_headers(image):
    image.put(image.optional + 60, 0x80)  # SizeOfHeaders


def relocated_whole(image):
    """No damage: a module that must be relocated, and works once it is."""


TARGETED = [section_at_rva_zero, section_alignment_zero, relocation_block_patches_its_own_size,
            export_counts_that_wrap, e_lfanew_past_the_headers, unaligned_raw_data,
            raw_data_at_zero, import_directory_too_large, section_table_outside_the_headers,
            relocated_whole]
# The damage that is done to a module that must be relocated.
OF_A_REBASED_MODULE = {relocation_block_patches_its_own_size, relocated_whole}

INTERESTING = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1000, 0xFFF, 0x10000000]


def randomly_damaged(image, rng):
    """One to four changes, each in the headers, the relocations, or the import or export
    tables: a byte, a bit or an aligned word set to a value that tends to matter."""
    headers_end = image.section_table + 40 * len(image.sections)
    regions = [(0, headers_end),
               image.region("IMAGE_DIRECTORY_ENTRY_BASERELOC"),
               image.region("IMAGE_DIRECTORY_ENTRY_IMPORT"),
               image.region("IMAGE_DIRECTORY_ENTRY_EXPORT")]
    for _ in range(rng.randint(1, 4)):
        start, end = rng.choice(regions)
        end = min(end, len(image.data) - 4)
        offset = rng.randrange(start, end)
        kind = rng.randrange(3)
        if kind == 0:
            image.data[offset] = rng.randrange(256)
        elif kind == 1:
            image.data[offset] ^= 1 << rng.randrange(8)
        else:
            image.put(offset & ~3, rng.choice(INTERESTING + [rng.randrange(1 << 32)]))


def probe_json(wine_run, probe, *arguments):
    """The exit status, the JSON object (None when stdout is none) with the reason it is not,
    what the probe printed, and the time it took; a status of None for no end in time."""
    started = time.monotonic()
    try:
        result = subprocess.run([wine_run, probe, "--json", "--time-limit", CHILD_LIMIT,
                                 *arguments], capture_output=True, cwd=os.path.dirname(probe),
                                timeout=RUN_LIMIT, check=False)
    except subprocess.TimeoutExpired:
        return None, None, f"no end within {RUN_LIMIT} s", "", time.monotonic() - started
    seconds = time.monotonic() - started
    output = result.stdout.decode("ascii", errors="replace")
    everything = output + result.stderr.decode("utf-8", errors="replace")
    try:
        report, invalid = json.loads(result.stdout.decode("ascii")), ""
    except ValueError as error:
        report, invalid = None, f"no valid JSON ({error})"
    return result.returncode, report, invalid, everything, seconds


def common_problems(what, status, report, invalid, everything):
    problems = []
    if status is None:
        return [f"{what}: {invalid}"]
    if status not in (0, 1, 2):
        problems.append(f"{what}: exit status {status}")
    if invalid:
        said = " ".join(everything.split())[-300:]
        problems.append(f"{what}: {invalid}, exit status {status}, printed: {said or 'nothing'}")
    if "nhandled exception" in everything or "Unhandled page fault" in everything:
        problems.append(f"{what}: an unhandled exception")
    return problems


def answers(wine_run, probe, path):
    """Report mode's exit status and answers for PATHS (its error, when it gives none), and the
    problems of the run."""
    status, report, invalid, everything, _ = probe_json(wine_run, probe, "--module", path,
                                                         *PATHS)
    problems = common_problems("report mode", status, report, invalid, everything)
    if not problems and status != 0 and "error" not in report:
        problems.append(f"report mode: exit status {status} without saying why")
    if not problems and status == 0 and "paths" not in report:
        problems.append("report mode: exit status 0 without answers")
    if not problems and status != 0:
        return status, f"exit status {status}: {report['error']}", problems
    return status, (report or {}).get("paths"), problems


def run(wine_run, probe, path, original_answers, rebase):
    status, report, invalid, everything, seconds = probe_json(
        wine_run, probe, "--self-test", "--module", path)
    problems = common_problems("the self-test", status, report, invalid, everything)
    # What the report says of a module that failed or was refused.
    verdict = ""
    if report is not None:
        if status == 2 and "unusable" not in report:
            problems.append("exit status 2 without saying why")
        if status in (0, 1) and report.get("passed") != (status == 0):
            problems.append("a verdict unlike the exit status")
        if status == 1 and report.get("mismatches"):
            first = report["mismatches"][0]
            verdict = f"{first['group']}, {first['function']}: {first['received'][:60]}"
        elif status == 2:
            verdict = str(report.get("unusable", "")).rsplit(": ", 1)[-1]
    report_status, given, report_problems = answers(wine_run, probe, path)
    problems += report_problems
    # How far the pass was questioned: its answers (1), and those of its rebased copy (2).
    questioned = 0
    if status == 0 and not report_problems:
        questioned = 1
        # A pass holds only if the module answers as the real one does, relocated too.
        if report_status != 0 or given != original_answers:
            problems.append(f"passes, but report mode gives {given}")
        elif rebase:
            try:
                with open(path, "rb") as source:
                    moved = rebased(source.read())
            # pefile raises errors of many kinds on a damaged file; the self-test's own
            # relocated run then stands for the rebased one.
            except Exception as error:
                verdict = f"not rebased ({type(error).__name__})"
            else:
                questioned = 2
                moved_path = path[:-len(".dll")] + "-rebased.dll"
                with open(moved_path, "wb") as output:
                    output.write(moved)
                moved_status, moved_given, moved_problems = answers(wine_run, probe, moved_path)
                problems += [f"rebased, {problem}" for problem in moved_problems]
                if not moved_problems and (moved_status != 0 or moved_given != original_answers):
                    problems.append(f"passes, but rebased, report mode gives {moved_given}")
    return path, status, "; ".join(problems), seconds, verdict, questioned


def main():
    wine_run, probe, module, work, files, seed = sys.argv[1:7]
    part, parts = (int(sys.argv[7]), int(sys.argv[8])) if len(sys.argv) > 8 else (1, 1)
    if not 1 <= part <= parts:
        sys.exit(f"check_corruption.py: part {part} of {parts} does not exist")
    files = int(os.environ.get("PATHLYN_CORRUPTION_FILES", files))
    global OCCUPIED_BASE
    OCCUPIED_BASE = pefile.PE(probe, fast_load=True).OPTIONAL_HEADER.ImageBase
    with open(module, "rb") as source:
        original = source.read()
    moved = rebased(original)
    status, original_answers, refused = answers(wine_run, probe, module)
    if status != 0 or refused:
        sys.exit(f"check_corruption.py: report mode on the real module gives {status}: {refused}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    paths = []
    # The files that the loader need not relocate, which a pass must also hold for rebased.
    unmoved = set()
    for damage in TARGETED if part == 1 else []:
        image = Image(moved if damage in OF_A_REBASED_MODULE else original)
        damage(image)
        paths.append(os.path.join(work, damage.__name__ + ".dll"))
        if damage not in OF_A_REBASED_MODULE:
            unmoved.add(paths[-1])
        with open(paths[-1], "wb") as output:
            output.write(image.data)
    for number in range(part - 1, files, parts):
        # Half the modules must be relocated, so that the loader reads their relocations.
        rng = random.Random(f"{seed}-{number}")
        must_move = rng.randrange(2)
        image = Image(moved if must_move else original)
        randomly_damaged(image, rng)
        paths.append(os.path.join(work, f"random-{number:04}.dll"))
        if not must_move:
            unmoved.add(paths[-1])
        with open(paths[-1], "wb") as output:
            output.write(image.data)

    started = time.monotonic()
    counts = {0: 0, 1: 0, 2: 0}
    problems = []
    slowest = 0.0
    questioned = {1: 0, 2: 0}
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for path, status, problem, seconds, verdict, how_far in pool.map(
                lambda path: run(wine_run, probe, path, original_answers, path in unmoved),
                paths):
            slowest = max(slowest, seconds)
            if how_far:
                questioned[how_far] += 1
            name = os.path.basename(path)
            if problem:
                problems.append(f"{name}: {problem}")
            elif status in counts:
                counts[status] += 1
            if not name.startswith("random-") or status == 1:
                print(f"{name}: exit status {status}, {seconds:.1f} s {verdict}")
    random_files = len(range(part - 1, files, parts))
    made_on_purpose = len(paths) - random_files
    print(f"{len(paths)} damaged modules ({made_on_purpose} made on purpose, {random_files} of "
          f"{files} at random, seed {seed}, part {part} of {parts}) in "
          f"{time.monotonic() - started:.0f} s, {WORKERS} at a time, the slowest "
          f"{slowest:.1f} s: {counts[0]} passed, {counts[2]} refused, {counts[1]} failed; "
          f"{questioned[1] + questioned[2]} passes held to the real module's answers, "
          f"{questioned[2]} of them also rebased")
    for problem in problems:
        print("PROBLEM", problem)
    if not problems:
        shutil.rmtree(work)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
