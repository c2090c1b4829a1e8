#!/usr/bin/python3
"""Compiles one of the module's sources from the project's root, with the root in every argument
relative to it, so that the module and its PDB are the same from every checkout.

clang writes its whole command line into each object's CodeView build information; lld keeps it
in the PDB, hashes the PDB into the GUID of the module's debug record, and the content stamp
hashes that in turn. CMake's command holds the checkout's absolute path in the include folders,
the source file and the prefix map, and the build folder in the dependency file; the compile
that is recorded holds neither. The dependency file comes from a second, preprocessing run of
the command as CMake gave it, which nothing records.

    compile_from_root.py <project root> <compiler> <argument>...
"""

import os
import re
import shlex
import subprocess
import sys

DEPENDENCY_OPTIONS = {"-MD": 0, "-MMD": 0, "-MT": 1, "-MQ": 1, "-MF": 1}
# What may stand before a path in one argument: an option's name (`-I`, `-iquote`, `-include`),
# or an option's name and `=` (`-fdebug-prefix-map=`, `-DNAME=`).
OPTION_NAME = r"-[A-Za-z][\w+-]*=?"


def under_root(root):
    """Matches an argument that names a path under the root: the path at the argument's start,
    or right after an option's name. Group 1 is the option, group 2 the path from the root."""
    return re.compile(rf"({OPTION_NAME})?{re.escape(root)}/(.*)", re.DOTALL)


def expand_response_files(arguments):
    expanded = []
    for argument in arguments:
        if argument.startswith("@"):
            with open(argument[1:], encoding="utf-8") as file:
                expanded += shlex.split(file.read())
        else:
            expanded.append(argument)
    return expanded


def recorded_compile(root, compiler, arguments):
    """The compile to run from the root: no dependency options, the output by absolute path
    (clang leaves it out of what it records) and named as CMake gave it, and paths under the
    root relative to it."""
    command = [compiler]
    folders = set()
    path_under_root = under_root(root)
    skip = 0
    for index, argument in enumerate(arguments):
        if skip:
            skip -= 1
            continue
        if argument in DEPENDENCY_OPTIONS:
            skip = DEPENDENCY_OPTIONS[argument]
            continue
        if index > 0 and arguments[index - 1] == "-o":
            # Newer clang names the object in the CodeView, by the path given, made absolute:
            # the path CMake gave, relative to the build's own folder, names no checkout.
            command += [os.path.abspath(argument), "-Xclang", "-object-file-name=" + argument]
            continue
        path = path_under_root.fullmatch(argument)
        if path is None:
            command.append(argument)
            continue
        if path[2].split("/")[0]:
            folders.add(path[2].split("/")[0])
        command.append((path[1] or "") + path[2])
    return [expanded for argument in command for expanded in prefix_maps(root, argument, folders)]


def prefix_maps(root, argument, folders):
    """A prefix map of the root becomes one of each of its folders that the compile names."""
    prefix_map = re.fullmatch(r"(-f(?:file|debug|macro)-prefix-map=)" + re.escape(root) + "=(.*)",
                              argument)
    if not prefix_map:
        return [argument]
    option, target = prefix_map[1], prefix_map[2].rstrip("/")
    return [f"{option}{folder}/={target}/{folder}/" for folder in sorted(folders)]


def dependency_run(compiler, arguments):
    """The command as CMake gave it, preprocessing only: it writes the dependency file that
    CMake reads, with the paths it expects."""
    command = [compiler]
    for index, argument in enumerate(arguments):
        if argument == "-c":
            command.append("-E")
        elif index > 0 and arguments[index - 1] == "-o":
            command.append(os.devnull)
        else:
            command.append(argument)
    return command


def main():
    root, compiler = sys.argv[1].rstrip("/"), sys.argv[2]
    arguments = expand_response_files(sys.argv[3:])
    status = subprocess.call(recorded_compile(root, compiler, arguments), cwd=root)
    if status == 0 and any(argument in DEPENDENCY_OPTIONS for argument in arguments):
        status = subprocess.call(dependency_run(compiler, arguments))
    return status


if __name__ == "__main__":
    sys.exit(main())
