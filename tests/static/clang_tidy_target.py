#!/usr/bin/python3
"""Runs clang-tidy over the sources with one target's own compile commands only. The build also
compiles the module's sources into test variants of the module, each with one more definition,
and the probe compiles some of them too; clang-tidy would otherwise analyse a source once for
each of them.

    clang_tidy_target.py <clang-tidy> <build dir> <target> <source...>"""

import json
import os
import sys


def main():
    clang_tidy, build, target, sources = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(os.path.join(build, "compile_commands.json")) as file:
        commands = json.load(file)
    own = [entry for entry in commands if f" -o CMakeFiles/{target}.dir/" in entry["command"]]
    if not own:
        sys.exit(f"clang_tidy_target.py: no compile command of {target} in {build}")
    folder = os.path.join(build, "static-analysis", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "compile_commands.json"), "w") as file:
        json.dump(own, file)
    os.execv(clang_tidy, [clang_tidy, "-p", folder, "--quiet", *sources])


if __name__ == "__main__":
    main()
