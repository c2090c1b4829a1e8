#!/usr/bin/python3
"""Runs pathlyn-probe under Wine on a module that tries to fool it (tests/probe/hostile) and
checks its verdict, in text and in JSON, within a time bound:

- forges_pass writes records that say every part held, then ends its process with status 0 at
  its attach: the self-test fails (1), and report mode says the module ended before its report;
- writes_stdout writes to its standard output at its attach and is the real module otherwise:
  the self-test passes with the real module's counts, and report mode gives valid JSON with the
  real module's answers and never the module's bytes;
- exits_in_attach ends its process with status 0 at its attach: report mode exits 1 with one
  error line and valid JSON, the self-test 1 or 2 with words, never 0;
- hangs_at_detach and crashes_at_detach: the self-test names the detach, of the relocated child
  as well, still runs every group, and fails;
- needs_preferred_base works only where it was linked: the self-test fails it relocated, or finds
  it unusable where the process holds that place already;
- neg_to_imul's file-name search takes the bytes after the terminator for the path's: the
  self-test fails it on PathFindFileNameA;
- last-mask, first-mask and last-underread, the searches' faults that the proofs show, look at
  bytes outside the string: the self-test fails each on the answer of a path function;
- far_answer's PathFindExtensionA fallback answers 2^20 (x86) or 2^40 (x64) bytes past the full
  stop: the self-test and report mode show that offset exactly, not cut to 32 bits.

    check_hostile.py <wine-run> <probe.exe> <module name>"""

import json
import os
import subprocess
import sys
import time

import pefile

from report_paths import PATHS

# Each child may take this long; a whole run of the probe at most RUN_LIMIT.
TIME_LIMIT = ["--time-limit", "3"]
RUN_LIMIT = 150


def fail(message):
    sys.exit(f"check_hostile: {message}")


class Probe:
    def __init__(self, wine_run, probe):
        self.wine_run = wine_run
        self.probe = probe
        self.real = os.path.join(os.path.dirname(probe), "pathlyn.dll")

    def module(self, name):
        return os.path.join(os.path.dirname(self.probe), "hostile", name, "pathlyn.dll")

    def run(self, *arguments, overrides=""):
        started = time.monotonic()
        try:
            result = subprocess.run([self.wine_run, self.probe, *arguments], capture_output=True,
                                    text=True, errors="surrogateescape",
                                    cwd=os.path.dirname(self.probe), timeout=RUN_LIMIT,
                                    check=False, env=dict(os.environ, WINEDLLOVERRIDES=overrides))
        except subprocess.TimeoutExpired:
            fail(f"pathlyn-probe {' '.join(arguments)}: no end within {RUN_LIMIT} s")
        seconds = time.monotonic() - started
        shown = " ".join(argument for argument in arguments if argument not in PATHS)
        print(f"pathlyn-probe {shown}: exit status {result.returncode}, {seconds:.1f} s")
        return result

    def json(self, *arguments, overrides=""):
        """The exit status and the one JSON object that stdout must be."""
        result = self.run("--json", *arguments, overrides=overrides)
        try:
            return result.returncode, json.loads(result.stdout)
        except ValueError as error:
            fail(f"pathlyn-probe --json {' '.join(arguments)}: no valid JSON ({error}):\n"
                 f"{result.stdout[:2000]}")

    def self_test(self, module):
        """The JSON report and the text one, which must agree on the exit status."""
        status, report = self.json("--self-test", *TIME_LIMIT, "--module", module)
        text = self.run("--self-test", *TIME_LIMIT, "--module", module)
        if text.returncode != status:
            fail(f"exit status {text.returncode} in text, {status} in JSON")
        return status, report, text

    def report(self, module):
        status, report = self.json("--module", module, *PATHS)
        text = self.run("--module", module, *PATHS)
        if text.returncode != status:
            fail(f"report mode: exit status {text.returncode} in text, {status} in JSON")
        return status, report, text


def error_lines(result):
    # The shell may add a warning of its own about the locale.
    return [line for line in result.stderr.splitlines() if "setlocale" not in line]


def check_failed(status, report, text, wanted=(1,)):
    if status not in wanted:
        fail(f"the self-test gives exit status {status}, not {' or '.join(map(str, wanted))}: "
             f"{json.dumps(report)[:2000]}\n{text.stderr}")
    if report.get("passed") is not False:
        fail(f"the JSON does not say the self-test failed: {json.dumps(report)[:2000]}")
    if "passed" in text.stdout.splitlines():
        fail(f"the text says passed:\n{text.stdout[:2000]}")


def check_ended_before_its_report(status, report, text):
    """Report mode on a module that ends its process at its attach."""
    if status != 1 or "error" not in report:
        fail(f"report mode gives exit status {status}, not 1 with an error: {report}")
    errors = error_lines(text)
    if len(errors) != 1 or not errors[0].startswith("pathlyn-probe: "):
        fail(f"report mode does not say in one line what went wrong: {text.stderr}")
    print(errors[0])


def mismatches(report, function=None, group=None):
    return [m for m in report.get("mismatches", []) if
            (function is None or m["function"] == function) and
            (group is None or m["group"] == group)]


def forges_pass(probe, name):
    status, report, text = probe.self_test(probe.module(name))
    check_failed(status, report, text)
    if "checks\t" in text.stdout or "checks\t" in json.dumps(report):
        fail("the module's forged records reached the report")
    check_ended_before_its_report(*probe.report(probe.module(name)))


def writes_stdout(probe, name):
    status, report, text = probe.self_test(probe.module(name))
    _, real = probe.json("--self-test", *TIME_LIMIT, "--module", probe.real)
    if status != 0 or report["groups"] != real["groups"] or not report["passed"]:
        fail(f"the self-test gives {status} and {report.get('groups')}, the real module 0 and "
             f"{real['groups']}")
    status, answers, text = probe.report(probe.module(name))
    _, real_answers = probe.json("--module", probe.real, *PATHS)
    if status != 0 or answers["paths"] != real_answers["paths"]:
        fail(f"report mode gives {status} and {answers.get('paths')}, not the real module's "
             f"{real_answers['paths']}")
    if "garbage" in text.stdout:
        fail(f"the module's output is in the report:\n{text.stdout}")
    print(f"the real module's {real['groups']} and its answers for {len(PATHS)} paths")


def exits_in_attach(probe, name):
    check_ended_before_its_report(*probe.report(probe.module(name)))
    status, report, text = probe.self_test(probe.module(name))
    check_failed(status, report, text, wanted=(1, 2))
    if status == 2 and (not report.get("unusable") or len(error_lines(text)) != 1):
        fail(f"the self-test refuses the module without saying why: {report} {text.stderr}")
    if status == 1 and not mismatches(report):
        fail(f"the self-test fails the module without naming a mismatch: {report}")


def breaks_at_detach(probe, name):
    status, report, text = probe.self_test(probe.module(name))
    check_failed(status, report, text)
    detaches = mismatches(report, "detach")
    relocated = [m for m in detaches if "relocated" in m["context"]]
    if not relocated or len(relocated) == len(detaches):
        fail(f"the detach is not named in the loaded and the relocated child: {detaches[:4]}")
    for group in ("forwarding", "fallbacks", "binding"):
        if report["groups"].get(group, {}).get("checks", 0) == 0:
            fail(f"the group {group} was not run: {report['groups']}")
    line = next((line for line in text.stdout.splitlines()
                 if line.startswith("MISMATCH detach, ") and
                 line.split(": expected ")[0].endswith(", detach")), None)
    if line is None:
        fail(f"the text names no detach:\n{text.stdout[:2000]}")
    print(line)


def fails_showing(shows, what):
    """A check that the self-test fails the module with a mismatch that `shows` accepts."""
    def check(probe, name):
        status, report, text = probe.self_test(probe.module(name))
        check_failed(status, report, text)
        found = [m for m in mismatches(report) if shows(m)]
        if not found:
            fail(f"no mismatch {what}: {mismatches(report)[:5]}")
        print(found[0])
    return check


def needs_preferred_base(probe, name):
    """Relocated, the module fails. Where the process already holds its preferred base (as seen
    under Wine 10 in a 64-bit process), it cannot even be loaded as usual: unusable, exit 2."""
    status, report, text = probe.self_test(probe.module(name))
    check_failed(status, report, text, wanted=(1, 2))
    if status == 2:
        if "cannot load" not in report.get("error", ""):
            fail(f"unusable for another reason than its load: {report}")
        print(report["error"])
        return
    found = [m for m in mismatches(report) if "relocated" in m["context"]]
    if not found:
        fail(f"no mismatch of the relocated module: {mismatches(report)[:5]}")
    print(found[0])


neg_to_imul = fails_showing(lambda m: m["function"] == "PathFindFileNameA",
                            "of PathFindFileNameA")
reads_outside = fails_showing(lambda m: m["function"].startswith("Path") and m["input"] != "-",
                              "of a path function on a path")


def far_answer(probe, name):
    is_64_bit = pefile.PE(probe.probe, fast_load=True).FILE_HEADER.Machine == \
        pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    far = 1 << (40 if is_64_bit else 20)
    status, report, text = probe.self_test(probe.module(name))
    check_failed(status, report, text)
    found = [m for m in mismatches(report, "PathFindExtensionA", "fallbacks")
             if m["expected"].startswith("+") and
             m["received"] == f"+{int(m['expected']) + far}"]
    if not found:
        fail(f"no mismatch shows the answer {far} bytes past the model's: "
             f"{mismatches(report, 'PathFindExtensionA')[:3]}")
    print(found[0])
    # Without the system library the fallback answers in report mode too.
    offset = PATHS[0].rindex(".") + far
    status, answers = probe.json("--module", probe.module(name), PATHS[0], overrides="shlwapi=d")
    text = probe.run("--module", probe.module(name), PATHS[0], overrides="shlwapi=d")
    line = f"PathFindExtensionA     +{offset}"
    if status != 0 or answers["paths"][0]["PathFindExtensionA"] != offset or \
            line not in text.stdout.splitlines():
        fail(f"report mode gives {status}, {answers.get('paths')}, and not the line {line}:\n"
             f"{text.stdout}")
    print(line)


CHECKS = {"forges_pass": forges_pass, "writes_stdout": writes_stdout,
          "exits_in_attach": exits_in_attach, "hangs_at_detach": breaks_at_detach,
          "crashes_at_detach": breaks_at_detach, "needs_preferred_base": needs_preferred_base,
          "neg_to_imul": neg_to_imul, "last-mask": reads_outside, "first-mask": reads_outside,
          "last-underread": reads_outside, "far_answer": far_answer}


def main():
    wine_run, probe, name = sys.argv[1:4]
    if name not in CHECKS:
        fail(f"no check for the module {name}")
    CHECKS[name](Probe(wine_run, probe), name)


if __name__ == "__main__":
    main()
