#!/usr/bin/python3
"""Runs pathlyn-probe --self-test under Wine (the code page and the overrides come from the
environment) and checks its verdict: on the real module every group holds, and on a module with
a planted fault the self-test fails and names the input that shows it.

    check_self_test.py <wine-run> <probe.exe> passes <code page>
    check_self_test.py <wine-run> <probe.exe> planted <fault>"""

import json
import os
import subprocess
import sys

GROUPS = ["forwarding", "fallbacks", "binding"]

# For each planted fault: the group, the check and the input (hex, "-" for a check that gives
# no path) of a mismatch it must cause; None for any input.
PLANTED = {
    "lead_step": ("fallbacks", "PathFindFileNameA", None),
    "always_fallback": ("forwarding", "PathStripToRootA", "433A5C6469725C66696C652E747874"),
    "null_for_terminator": ("fallbacks", "PathFindExtensionA", "5C6469725C"),
    "true_is_two": ("fallbacks", "PathStripToRootA", "433A5C"),
    "drive_any_third_byte": ("fallbacks", "PathStripToRootA", "433A78"),
    "lookup_without_library": ("binding", "GetProcAddress", "-"),
    "free_null_handle": ("binding", "FreeLibrary at the detach", "-"),
    "system_directory_one_short": ("binding", "LoadLibraryA", "-"),
}


def self_test(wine_run, probe, *arguments):
    return subprocess.run([wine_run, probe, "--self-test", *arguments], capture_output=True,
                          text=True, cwd=os.path.dirname(probe), check=False)


def fail(message):
    sys.exit(f"check_self_test: {message}")


def check_passes(wine_run, probe, code_page):
    result = self_test(wine_run, probe, "--json")
    if result.returncode != 0:
        fail(f"exit status {result.returncode}, not 0:\n{result.stdout[:4000]}{result.stderr}")
    report = json.loads(result.stdout)
    if report["codePage"] != code_page:
        fail(f"the process has code page {report['codePage']}, not {code_page}")
    if not report["passed"] or report["mismatches"]:
        fail(f"the report does not pass: {report['mismatches'][:20]}")
    for group in GROUPS:
        counts = report["groups"][group]
        if counts["checks"] == 0 or counts["mismatches"] != 0:
            fail(f"group {group}: {counts}")
    print(f"code page {report['codePage']}: " +
          ", ".join(f"{group} {report['groups'][group]['checks']} checks" for group in GROUPS))


def check_planted(wine_run, probe, fault):
    module = os.path.join(os.path.dirname(probe), "planted", fault, "pathlyn.dll")
    group, function, wanted = PLANTED[fault]
    result = self_test(wine_run, probe, "--json", "--module", module)
    if result.returncode != 1:
        fail(f"exit status {result.returncode}, not 1: {result.stderr}")
    report = json.loads(result.stdout)
    if report["passed"] or report["groups"][group]["mismatches"] == 0:
        fail(f"the {group} group shows no fault: {report['groups']}")
    found = [m for m in report["mismatches"] if m["group"] == group and
             m["function"] == function and (wanted is None or m["input"] == wanted)]
    if wanted is None:
        found = [m for m in found if m["input"] != "-"]
    if not found:
        fail(f"no mismatch of {function} names the input {wanted}: {report['mismatches'][:10]}")

    # The text report names the same input and the two answers.
    text = self_test(wine_run, probe, "--module", module)
    mismatch = found[0]
    line = (f"MISMATCH {group}, {mismatch['context']}, {function}, input {mismatch['input']}: "
            f"expected {mismatch['expected']}, received {mismatch['received']}")
    if text.returncode != 1 or line not in text.stdout.splitlines():
        fail(f"the text report lacks the line\n{line}\n{text.stdout[:2000]}")
    print(line)


def main():
    wine_run, probe, mode = sys.argv[1:4]
    if mode == "passes":
        check_passes(wine_run, probe, int(sys.argv[4]))
    else:
        check_planted(wine_run, probe, sys.argv[4])


if __name__ == "__main__":
    main()
