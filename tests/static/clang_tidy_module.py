#!/usr/bin/python3
"""Runs clang-tidy over the product sources with the module's own compile commands only. The
build also compiles the same sources into test variants of the module, each with one more
definition; clang-tidy would otherwise analyse every source once for each of them.

    clang_tidy_module.py <clang-tidy> <build dir> <source...>"""

import json
import os
import sys


def main():
    clang_tidy, build, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(build, "compile_commands.json")) as file:
        commands = json.load(file)
    module = [entry for entry in commands if " -o CMakeFiles/pathlyn.dir/" in entry["command"]]
    folder = os.path.join(build, "static-analysis")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "compile_commands.json"), "w") as file:
        json.dump(module, file)
    os.execv(clang_tidy, [clang_tidy, "-p", folder, "--quiet", *sources])


if __name__ == "__main__":
    main()
