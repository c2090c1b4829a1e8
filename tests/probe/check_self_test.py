#!/usr/bin/python3
"""Runs pathlyn-probe --self-test under Wine (the code page and the overrides come from the
environment) and checks its verdict: on the real module every group holds, in both children; on
a module with a planted fault the self-test fails and names the input that shows it, showing
the first mismatches of each function and counting the rest; on one that cannot be attached it
says so.

    check_self_test.py <wine-run> <probe.exe> passes <code page>
    check_self_test.py <wine-run> <probe.exe> planted <fault>
    check_self_test.py <wine-run> <probe.exe> unusable <fault>"""

import collections
import json
import os
import subprocess
import sys
import time

GROUPS = ["binding", "forwarding", "fallbacks", "detach"]

# For each planted fault the probe can see in the process's code page: the group, the check and
# the input (hex, "-" for a check that gives no path) of a mismatch it must cause; None for any
# input. The faults that only private instances show are the Wine suites' to catch.
PLANTED = {
    "lead_step": ("fallbacks", "PathFindFileNameA", None),
    "always_fallback": ("forwarding", "PathStripToRootA", "433A5C6469725C66696C652E747874"),
    "null_for_terminator": ("fallbacks", "PathFindExtensionA", "5C6469725C"),
    "true_is_two": ("fallbacks", "PathStripToRootA", "433A5C"),
    "drive_any_third_byte": ("fallbacks", "PathStripToRootA", "433A78"),
    "other_library": ("binding", "PathStripToRootA", "-"),
    "never_binds_find_extension": ("binding", "PathFindExtensionA", "-"),
    "crash_in_strip_to_root": ("fallbacks", "PathStripToRootA", None),
    "hang_in_strip_to_root": ("binding", "PathStripToRootA", "-"),
}

# Each child may take this long. A hang costs one, so a module that hangs gets a short limit; every
# other run gets one that a loaded machine does not reach, so that a slow child is never taken
# for a hung one.
HANG_TIME_LIMIT, TIME_LIMIT = "3", "30"
SHOWN = 20


def self_test(wine_run, probe, *arguments):
    hangs = any(os.path.basename(os.path.dirname(argument)).startswith("hang")
                for argument in arguments)
    limit = HANG_TIME_LIMIT if hangs else TIME_LIMIT
    return subprocess.run([wine_run, probe, "--self-test", "--time-limit", limit, *arguments],
                          capture_output=True, text=True, cwd=os.path.dirname(probe), check=False)


def planted_module(probe, fault):
    return os.path.join(os.path.dirname(probe), "planted", fault, "pathlyn.dll")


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
    # The two children, the module's normal load and its relocated one, each ended every part.
    if report["groups"]["detach"]["checks"] != 2 or report["stopped"] is not None:
        fail(f"not every part of both children ran: {report['groups']}, {report['stopped']}")
    print(f"code page {report['codePage']}: " +
          ", ".join(f"{group} {report['groups'][group]['checks']} checks" for group in GROUPS))


def check_planted(wine_run, probe, fault):
    module = planted_module(probe, fault)
    group, function, wanted = PLANTED[fault]
    result = self_test(wine_run, probe, "--json", "--module", module)
    if result.returncode != 1:
        fail(f"exit status {result.returncode}, not 1: {result.stderr}")
    report = json.loads(result.stdout)
    check_shown_and_counted(report)
    if report["passed"] or report["groups"][group]["mismatches"] == 0:
        fail(f"the {group} group shows no fault: {report['groups']}")
    # Each path is tried at every placement, so the input sought may lie past the first
    # mismatches shown of its function: --all has them all.
    every = check_all_shows_every_mismatch(wine_run, probe, module, report)
    found = [m for m in every["mismatches"] if m["group"] == group and
             m["function"] == function and (wanted is None or m["input"] == wanted)]
    if wanted is None:
        found = [m for m in found if m["input"] != "-"]
    if not found:
        fail(f"no mismatch of {function} names the input {wanted}: {every['mismatches'][:10]}")

    # The text report names the same input and the two answers.
    text = self_test(wine_run, probe, "--all", "--module", module)
    mismatch = found[0]
    start = f"MISMATCH {group}, {mismatch['context']}, {function}"
    # A check of no path names none; a path is named as shown and then by its bytes.
    given = mismatch["input"]
    input_words = {"-": "", "empty": ", on an empty path", "null": ", on a null path"}.get(
        given, f" ({given})")
    end = f"{input_words}: expected {mismatch['expected']}, received {mismatch['received']}"
    lines = [line for line in text.stdout.splitlines() if line.startswith(start) and
             line.endswith(end) and (input_words != f" ({given})" or ', on the path "' in line)]
    if text.returncode != 1 or not lines:
        fail(f"the text report lacks the line\n{start}...{end}\n{text.stdout[:2000]}")
    print(lines[0])
    check_group_lines(text.stdout, every)


def check_group_lines(text, report):
    """Each group's line in words: its checks, and all held or how many failed."""
    for group in GROUPS:
        counts = report["groups"][group]
        words = (f"{counts['checks']} checks, all held" if counts["mismatches"] == 0 else
                 f"{counts['checks']} checks, {counts['mismatches']} failure"
                 f"{'s' if counts['mismatches'] != 1 else ''}")
        if counts["checks"] == 0:
            words = (f"no check completed, {counts['mismatches']} failure" if counts["mismatches"]
                     else "not run")
        if not any(line.startswith(group + " ") and line.split(None, 1)[1].startswith(words)
                   for line in text.splitlines()):
            fail(f"no line says {group} {words}:\n{text[:2000]}")


def check_shown_and_counted(report):
    """The first mismatches of each group and function are shown, the rest counted."""
    shown = collections.Counter((m["group"], m["function"]) for m in report["mismatches"])
    more = {(entry["group"], entry["function"]): entry["mismatches"]
            for entry in report["notShown"]}
    for key, count in shown.items():
        if count > SHOWN or (key in more and count != SHOWN):
            fail(f"{count} mismatches of {key} shown, with {more.get(key)} more")
    for group in GROUPS:
        total = sum(count for key, count in shown.items() if key[0] == group) + \
            sum(count for key, count in more.items() if key[0] == group)
        if total != report["groups"][group]["mismatches"]:
            fail(f"group {group}: {total} mismatches shown and counted, "
                 f"not {report['groups'][group]['mismatches']}")


def check_all_shows_every_mismatch(wine_run, probe, module, report):
    result = self_test(wine_run, probe, "--json", "--all", "--module", module)
    every = json.loads(result.stdout)
    total = sum(every["groups"][group]["mismatches"] for group in GROUPS)
    if every["notShown"] or len(every["mismatches"]) != total or every["groups"] != report["groups"]:
        fail(f"--all shows {len(every['mismatches'])} of {total} mismatches")
    print(f"--all: {total} mismatches, {len(report['mismatches'])} shown without it")
    return every


def check_unusable(wine_run, probe, fault):
    """A module whose entry point crashes or hangs cannot be attached: exit 2, one line that
    says so, and JSON that says it too, within seconds."""
    module = planted_module(probe, fault)
    for form in ([], ["--json"]):
        started = time.monotonic()
        result = self_test(wine_run, probe, "--module", module, *form)
        # The shell may add a warning of its own about the locale.
        errors = [line for line in result.stderr.splitlines() if "setlocale" not in line]
        if result.returncode != 2 or len(errors) != 1:
            fail(f"exit status {result.returncode}, not 2, or not one line: {result.stderr}")
        if not any(words in result.stderr for words in ("cannot be attached",
                                                        "its entry point raised")):
            fail(f"the error does not say the module cannot be attached: {result.stderr}")
        # "error", as in the report, and "unusable", its old name, while the change log keeps it.
        report = json.loads(result.stdout) if form else {}
        if form and not (report.get("error") and report.get("unusable") == report["error"]
                         and report.get("passed") is False):
            fail(f"the JSON does not say the module is unusable: {result.stdout}")
        if time.monotonic() - started > 60:
            fail("the self-test took more than a minute")
    print(errors[0])


def main():
    wine_run, probe, mode = sys.argv[1:4]
    if mode == "passes":
        check_passes(wine_run, probe, int(sys.argv[4]))
    elif mode == "unusable":
        check_unusable(wine_run, probe, sys.argv[4])
    else:
        check_planted(wine_run, probe, sys.argv[4])


if __name__ == "__main__":
    main()
