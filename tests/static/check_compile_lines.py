#!/usr/bin/python3
"""Every compile line of the build's C and C++ carries exactly one optimisation flag, and the
module's is -O2: two on one line leave the reader to know that the last one wins. Assembly
carries none.

    check_compile_lines.py <build dir>"""

import json
import os
import re
import shlex
import sys

build = sys.argv[1]
with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
    commands = json.load(file)
failures = []
for entry in commands:
    flags = [word for word in shlex.split(entry["command"]) if re.fullmatch(r"-O\S*", word)]
    module = os.path.realpath(entry["directory"]) == os.path.realpath(os.path.join(build, "src"))
    if entry["file"].endswith((".S", ".s")):
        wanted = []
    else:
        wanted = ["-O2"] if module else flags[:1] if len(flags) == 1 else None
    if flags != wanted:
        failures.append(f"{entry['file']}: {' '.join(flags) or 'no optimisation flag'}")
print(f"{len(commands)} compile lines, {len(failures)} with other optimisation flags")
for failure in failures:
    print("   ", failure)
sys.exit(1 if failures else 0)
