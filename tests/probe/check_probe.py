#!/usr/bin/python3
"""Runs pathlyn-probe.exe under Wine beside the real module and checks what it reports: the
binding with and without the system library, the code page and its lead bytes, the answers
for given paths in text and JSON, and its one-line errors and exit codes.

    check_probe.py <wine-run> <probe.exe>"""

import json
import os
import subprocess
import sys
import unittest

WINE_RUN = None
PROBE = None
FUNCTIONS = ["PathFindExtensionA", "PathFindFileNameA", "PathIsUNCA", "PathRemoveExtensionA",
             "PathStripToRootA"]


def run_probe(*arguments, overrides="", locale="C.UTF-8"):
    environment = dict(os.environ, PATHLYN_PREFIX="probe", LC_ALL=locale,
                       WINEDLLOVERRIDES=overrides)
    return subprocess.run([WINE_RUN, PROBE, *arguments], env=environment, capture_output=True,
                          text=True, cwd=os.path.dirname(PROBE), check=False)


class Probe(unittest.TestCase):
    def probe_json(self, *arguments, **settings):
        result = run_probe("--json", *arguments, **settings)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_reports_the_system_library_where_it_is_present(self):
        report = self.probe_json()
        self.assertEqual(report["binding"], {name: "system" for name in FUNCTIONS})
        self.assertTrue(report["module"].endswith("pathlyn.dll"))

    def test_reports_the_fallbacks_without_the_system_library(self):
        report = self.probe_json("C:\\dir\\a.txt", "\\\\srv\\share", overrides="shlwapi=d")
        self.assertEqual(report["binding"], {name: "fallback" for name in FUNCTIONS})
        first, second = report["paths"]
        self.assertEqual(first["PathFindExtensionA"], 8)
        self.assertEqual(first["PathFindFileNameA"], 7)
        self.assertEqual(first["PathRemoveExtensionA"], {"path": "C:\\dir\\a",
                                                         "hex": b"C:\\dir\\a".hex().upper()})
        self.assertEqual(first["PathStripToRootA"], {"result": 1, "path": "C:", "hex": "433A"})
        self.assertIs(type(first["PathStripToRootA"]["result"]), int)
        self.assertEqual(second["PathIsUNCA"], 0)
        self.assertIs(type(second["PathIsUNCA"]), int)

    def test_forwarded_answers_are_the_system_library_s(self):
        path = self.probe_json("\\\\srv\\share\\x.txt")["paths"][0]
        self.assertIs(type(path["PathIsUNCA"]), int)
        self.assertNotEqual(path["PathIsUNCA"], 0)
        self.assertEqual(path["PathFindFileNameA"], len("\\\\srv\\share\\"))

    def test_describes_a_double_byte_code_page_and_shows_its_bytes_in_hex(self):
        # 0x83 0x5C is one character whose second byte is the backslash's value.
        report = self.probe_json("--hex", "835C2E747874", locale="ja_JP.UTF-8",
                                 overrides="shlwapi=d")
        page = report["codePage"]
        self.assertEqual((page["number"], page["isMultibyte"]), (932, True))
        self.assertEqual(page["leadByteRanges"], [[0x81, 0x9F], [0xE0, 0xFC]])
        path = report["paths"][0]
        self.assertEqual((path["path"], path["hex"]), ("\\x83\\.txt", "835C2E747874"))
        self.assertEqual(path["PathFindFileNameA"], 0)
        self.assertEqual(path["PathFindExtensionA"], 2)

    def test_text_report_names_each_binding_and_answer(self):
        result = run_probe("C:\\a.b\\c", overrides="shlwapi=d")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        for name in FUNCTIONS:
            self.assertIn(f"{name:<22} pathlyn fallback", lines)
        self.assertIn("code page  1252 (single-byte)", lines)
        self.assertIn('PathFindExtensionA     +4 ".b\\c"', lines)

    def test_shows_null_and_a_bool_s_number_as_they_are(self):
        # Modules with planted faults: null for the terminator, and 2 for TRUE.
        planted = os.path.join(os.path.dirname(PROBE), "planted")
        null_module = os.path.join(planted, "null_for_terminator", "pathlyn.dll")
        report = self.probe_json("--module", null_module, "\\dir\\", overrides="shlwapi=d")
        self.assertIsNone(report["paths"][0]["PathFindExtensionA"])
        result = run_probe("--module", null_module, "\\dir\\", overrides="shlwapi=d")
        self.assertIn("PathFindExtensionA     null", result.stdout.splitlines())

        two_module = os.path.join(planted, "true_is_two", "pathlyn.dll")
        report = self.probe_json("--module", two_module, "C:\\", overrides="shlwapi=d")
        self.assertEqual(report["paths"][0]["PathStripToRootA"]["result"], 2)
        result = run_probe("--module", two_module, "C:\\", overrides="shlwapi=d")
        self.assertIn('PathStripToRootA       TRUE (2) "C:"', result.stdout.splitlines())

    def test_usage_errors_are_one_line_and_exit_1(self):
        for arguments in (["--bogus"], ["--module"], ["--hex", "5"], ["--hex", "zz"],
                          ["x" * 300], ["--self-test", "C:\\"]):
            with self.subTest(arguments=arguments):
                result = run_probe(*arguments)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("pathlyn-probe: "))
                self.assertEqual(result.stdout, "")

    def test_help_explains_the_usage_and_exits_0(self):
        result = run_probe("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: pathlyn-probe"))
        self.assertIn("Exit status", result.stdout)

    def test_an_unusable_module_is_one_line_and_exit_2(self):
        for module in ("no-such-module.dll", "pathlyn-probe.exe"):
            with self.subTest(module=module):
                result = run_probe("--module", module)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(module, result.stderr)


if __name__ == "__main__":
    WINE_RUN, PROBE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
