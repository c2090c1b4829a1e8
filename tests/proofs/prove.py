#!/usr/bin/env python3
"""Runs the model checker on one linked proof harness and holds it to the verdict expected.

    prove.py --cbmc CBMC [--sat-solver SOLVER] --pointer-bits 32|64 --word-bytes 4|8 --bytes N
             --words W --expect proved|refuted HARNESS.goto

The harness, built for pointers of the given width and the searches' words of B bytes, covers
the strings of up to N bytes whose block is W words long, so no string it meets is longer than
B W - 1 bytes. Every loop is unwound as far as such a string can take it,
and the unwinding assertions prove that no loop can run further, so the verdict covers every
such input. Loops over the string's characters get one more pass than the longest string has
bytes; those over the words of the block, the flags of one word, the pairs of bytes before a
position and the bytes of the block get bounds of their own, found from their source lines: a
uniform bound would multiply the checker's work in the nested loops. A bound that is too small
for a loop fails its unwinding assertion; it can never pass unsoundly.

SOLVER, a SAT solver that reads DIMACS (CaDiCaL, for a proof with its settings for formulas
that have no solution), takes the place of the checker's built-in MiniSat, which is several
times slower on these formulas.

proved: the checker must report VERIFICATION SUCCESSFUL. refuted (a harness with a planted
fault): it must report VERIFICATION FAILED through an assertion or a memory check (not an
unwinding assertion), and the property it refuted is printed.
"""
import argparse
import json
import re
import subprocess
import sys
import time


def loop_bounds(cbmc, harness, word_bytes, words, longest):
    """--unwindset entries for the loops over words, over the flags of a word, over pairs of the
    bytes before a position and over the bytes of a block of `words` words of `word_bytes`
    bytes; `longest` is the longest string's length."""
    listing = subprocess.run([cbmc, "--show-loops", "--json-ui", harness], check=True,
                             capture_output=True, text=True).stdout
    loops = next(entry["loops"] for entry in json.loads(listing) if "loops" in entry)
    bounds = []
    lines_of = {}
    for loop in loops:
        where = loop["sourceLocation"]
        path, line = where["file"], int(where["line"])
        if path not in lines_of:
            with open(path, encoding="utf-8") as source:
                lines_of[path] = source.read().splitlines()
        text = " ".join(lines_of[path][line - 1:line + 1])
        if re.search(r"\bword [-+]= sizeof\(Word\)", text):
            bounds.append(f"{loop['name']}:{words}")
        elif re.search(r"hits != 0[;)]", text):
            bounds.append(f"{loop['name']}:{word_bytes}")  # one flag per byte of a word
        elif re.search(r"\brun -= 2\)", text):
            # Two bytes a pass back from a position at most at the terminator, and a last pass
            # that reaches the string's start.
            bounds.append(f"{loop['name']}:{longest // 2 + 1}")
        elif re.search(r"position > string|index < \w+\.size", text):
            # Over the bytes of the block: one more pass finds the condition false.
            bounds.append(f"{loop['name']}:{word_bytes * words + 1}")
    return bounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cbmc", default="cbmc")
    parser.add_argument("--sat-solver")
    parser.add_argument("--pointer-bits", type=int, choices=(32, 64), required=True)
    parser.add_argument("--word-bytes", type=int, choices=(4, 8), required=True)
    parser.add_argument("--bytes", type=int, required=True)
    parser.add_argument("--words", type=int, required=True)
    parser.add_argument("--expect", choices=("proved", "refuted"), required=True)
    parser.add_argument("harness")
    arguments = parser.parse_args()

    # Every other loop steps through the string, its terminator included.
    longest = min(arguments.bytes, arguments.word_bytes * arguments.words - 1)
    unwind = longest + 1
    command = [arguments.cbmc, arguments.harness, f"--{arguments.pointer_bits}",
               "--unwind", str(unwind),
               # Every read and write inside its object, and every loop within its bound. The
               # checker's other standard checks stay on; a check of pointer arithmetic that
               # leaves its object would make each proof about four times slower, and the
               # reads and writes it could lead to are checked anyway.
               "--unwinding-assertions", "--bounds-check", "--pointer-check"]
    bounds = loop_bounds(arguments.cbmc, arguments.harness, arguments.word_bytes,
                         arguments.words, longest)
    if bounds:
        command += ["--unwindset", ",".join(bounds)]
    if arguments.sat_solver:
        command += ["--external-sat-solver", arguments.sat_solver]
    if arguments.expect == "refuted":
        command.append("--stop-on-fail")

    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    output = result.stdout + result.stderr
    lines = output.splitlines()
    # What the checker refuted: the description under each "Violated property:".
    failed = [lines[index + 2].strip() for index, line in enumerate(lines[:-2])
              if line.startswith("Violated property:")]

    if arguments.expect == "proved":
        ok = result.returncode == 0 and "VERIFICATION SUCCESSFUL" in output
    else:
        # A fault must be found by an assertion or a check, not by a loop outrunning its bound.
        ok = (result.returncode == 10 and "VERIFICATION FAILED" in output and failed != []
              and not any(line.startswith("unwinding assertion") for line in failed))
    words = f"{arguments.words} word{'' if arguments.words == 1 else 's'}"
    print(f"{arguments.harness}: {arguments.bytes} bytes, {arguments.word_bytes}-byte {words}, "
          f"{seconds:.1f} s, "
          f"{'as expected' if ok else 'NOT as expected'} ({arguments.expect})")
    for line in failed:
        print("  refuted: " + line)
    if not ok:
        print(" ".join(command))
        print(output[-6000:])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
