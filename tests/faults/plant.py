#!/usr/bin/env python3
"""Plants one known fault in a copy of a source file, so that a test can show it catches it.

A table of faults is a Python file whose FAULTS maps each fault's name to a record with the
source file it lies in (`path`, from the project's folder), one exact piece of that file
(`original`) and what replaces it (`faulty`). The piece must occur in the file exactly once: a
piece the sources no longer hold, or hold twice, fails the build and names the fault, so no
variant is ever built without its fault. The sources themselves are never changed.

    plant.py TABLE                    each fault of TABLE and its file, one a line
    plant.py TABLE FAULT ROOT OUTPUT  writes the file of FAULT, from the project in ROOT, to
                                      OUTPUT with the fault planted
"""
import runpy
import os
import sys


class PlantError(Exception):
    pass


def load_table(path):
    """The FAULTS of the table file at `path`."""
    return runpy.run_path(path)["FAULTS"]


def plant(text, name, fault):
    """`text`, the content of the fault's file, with the fault `name` planted in it."""
    count = text.count(fault.original)
    if count != 1:
        raise PlantError(f"fault {name}: its piece occurs {count} times in {fault.path}, not "
                         "once; make the fault's piece match the source again")
    return text.replace(fault.original, fault.faulty)


def plant_file(faults, name, root, output):
    """Writes the file of the fault `name`, read from `root`, to `output` with the fault in it."""
    if name not in faults:
        raise PlantError(f"fault {name}: no such fault (known: {', '.join(sorted(faults))})")
    fault = faults[name]
    # Bytes in, bytes out: the copy differs from its source in the planted piece alone.
    try:
        with open(os.path.join(root, fault.path), encoding="utf-8", newline="") as source:
            text = source.read()
    except OSError as error:
        raise PlantError(f"fault {name}: {fault.path} cannot be read: {error.strerror}") from error
    text = plant(text, name, fault)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w", encoding="utf-8", newline="") as copy:
        copy.write(text)


def main(arguments):
    if len(arguments) == 1:
        for name, fault in load_table(arguments[0]).items():
            print(name, fault.path)
        return 0
    if len(arguments) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    table, name, root, output = arguments
    try:
        plant_file(load_table(table), name, root, output)
    except PlantError as error:
        print(f"plant.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
