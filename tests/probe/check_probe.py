#!/usr/bin/python3
"""Runs pathlyn-probe.exe under Wine beside the real module and checks what it reports: the
binding that the module made, with and without the system library and on modules patched to
bind otherwise, the code page and its lead bytes, the answers for given paths in text and JSON
(valid for any bytes), its version, and its one-line errors and exit codes, also for modules
that crash or hang.

    check_probe.py <wine-run> <probe.exe> <a module of the other machine>"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

WINE_RUN = PROBE = OTHER_MACHINE_MODULE = None
FUNCTIONS = ["PathFindExtensionA", "PathFindFileNameA", "PathIsUNCA", "PathRemoveExtensionA",
             "PathStripToRootA"]


BAD_USAGE = 64


def run_probe(*arguments, overrides="", locale="C.UTF-8", cwd=None):
    environment = dict(os.environ, PATHLYN_PREFIX="probe", LC_ALL=locale,
                       WINEDLLOVERRIDES=overrides)
    return subprocess.run([WINE_RUN, PROBE, *arguments], env=environment, capture_output=True,
                          text=True, cwd=cwd or os.path.dirname(PROBE), check=False,
                          errors="surrogateescape")


def planted(fault):
    return os.path.join(os.path.dirname(PROBE), "planted", fault, "pathlyn.dll")


class Probe(unittest.TestCase):
    def probe_json(self, *arguments, **settings):
        result = run_probe("--json", *arguments, **settings)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_reports_the_system_library_s_functions_that_the_module_binds(self):
        report = self.probe_json()
        library = report["systemLibrary"]
        self.assertTrue(library["path"].lower().endswith("\\system32\\shlwapi.dll"), library)
        self.assertEqual(library["state"], "loaded")
        for name in FUNCTIONS:
            binding = report["binding"][name]
            self.assertEqual((binding["to"], binding["byAnswers"]), ("system", False), name)
            self.assertEqual(binding["where"].lower(), f"{library['path']}!{name}".lower())
        self.assertTrue(report["module"].endswith("pathlyn.dll"))

    def test_reports_the_fallbacks_without_the_system_library(self):
        report = self.probe_json("C:\\dir\\a.txt", "\\\\srv\\share", overrides="shlwapi=d")
        self.assertEqual({name: binding["to"] for name, binding in report["binding"].items()},
                         {name: "fallback" for name in FUNCTIONS})
        self.assertTrue(report["systemLibrary"]["state"].startswith("cannot be loaded: "))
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
        # The ranges as the system gives them, and the answers agree with them: 0x83 is a lead
        # byte exactly when 83 5C is one character, so that no backslash ends a directory.
        self.assertTrue(page["leadByteRanges"])
        for first, last in page["leadByteRanges"]:
            self.assertTrue(0x80 < first <= last <= 0xFF, page)
        self.assertTrue(any(first <= 0x83 <= last for first, last in page["leadByteRanges"]))
        path = report["paths"][0]
        self.assertEqual((path["path"], path["hex"]),
                         (bytes.fromhex("835C2E747874").decode("cp932"), "835C2E747874"))
        self.assertEqual(path["PathFindFileNameA"], 0)
        self.assertEqual(path["PathFindExtensionA"], 2)

    def test_text_report_names_each_binding_and_answer(self):
        result = run_probe("C:\\a.b\\c", overrides="shlwapi=d")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        for name in FUNCTIONS:
            self.assertIn(f"{name:<22} fallback", lines)
        self.assertTrue(any(re.fullmatch(r'system library +"\S+shlwapi\.dll": cannot be loaded: .*',
                                         line) for line in lines), lines)
        self.assertIn("code page              1252 (single-byte)", lines)
        self.assertIn('PathFindExtensionA     +4 ".b\\\\c"', lines)

    def test_a_path_shows_as_escaped_bytes_and_as_the_text_of_the_code_page(self):
        """The text C:\x95 and the bytes 43 3A 95 show apart; a quote is escaped; the text, in
        UTF-8, follows where the bytes are characters of the code page beyond ASCII, and only
        there."""
        for locale, arguments, shown in (
                ("C.UTF-8", ["C:\\x95"], '"C:\\\\x95"'),
                ("C.UTF-8", ["--hex", "433A95"], '"C:\\x95" (C:\u2022)'),
                ("C.UTF-8", ['a"b\\'], '"a\\"b\\\\"'),
                ("C.UTF-8", ["--hex", "433A81"], '"C:\\x81"'),  # a control character
                ("ja_JP.UTF-8", ["--hex", "835C2E747874"], '"\\x83\\\\.txt" (\u30bd.txt)'),
                ("ja_JP.UTF-8", ["--hex", "61835C"], '"a\\x83\\\\" (a\u30bd)'),
                ("ja_JP.UTF-8", ["--hex", "6183"], '"a\\x83"')):  # a lead byte alone
            with self.subTest(locale=locale, arguments=arguments):
                result = run_probe(*arguments, locale=locale, overrides="shlwapi=d")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("path                   " + shown, result.stdout.splitlines())

    def test_header_lines_show_their_paths_as_the_answers_do(self):
        lines = run_probe().stdout.splitlines()
        for heading in ("module", "system library", *FUNCTIONS):
            line = next(line for line in lines if line.startswith(heading + " "))
            self.assertRegex(line[23:], r'^"([^"\\]|\\.)+"', line)

    def test_json_is_valid_for_any_bytes(self):
        every_byte = bytes(range(1, 256))
        paths = [every_byte[start:start + 64].hex() for start in range(0, 255, 64)]
        paths += ["22", "5C", "5C22", "81", "815C", "E0", "FF5C5C"]
        for locale, code_page in (("C.UTF-8", "cp1252"), ("ja_JP.UTF-8", "cp932")):
            for overrides in ("", "shlwapi=d"):
                with self.subTest(locale=locale, overrides=overrides):
                    result = run_probe("--json", "--hex", *paths, locale=locale,
                                       overrides=overrides)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stdout.isascii())
                    report = json.loads(result.stdout)
                    for given, answers in zip(paths, report["paths"]):
                        self.assertEqual(answers["hex"], given.upper())
                        decodable = bytes.fromhex(given).decode(code_page, errors="strict") \
                            if is_decodable(given, code_page) else None
                        if decodable is not None:
                            self.assertEqual(answers["path"], decodable)

    def test_json_of_a_module_path_beyond_ascii_parses(self):
        """The module's path goes into the JSON as the characters it reads as, in the report and
        in the self-test alike."""
        with tempfile.TemporaryDirectory() as folder:
            named = os.path.join(folder, "r\u00e9sum\u00e9 1")
            os.mkdir(named)
            shutil.copy(os.path.join(os.path.dirname(PROBE), "pathlyn.dll"), named)
            module = os.path.join(named, "pathlyn.dll")
            for mode in ([], ["--self-test"]):
                with self.subTest(mode=mode):
                    result = run_probe("--json", "--module", "Z:" + module.replace("/", "\\"),
                                       *mode)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stdout.isascii())
                    self.assertTrue(json.loads(result.stdout)["module"].endswith(
                        "\\r\u00e9sum\u00e9 1\\pathlyn.dll"))

    def test_binding_that_a_patched_module_makes(self):
        """A module patched to load another library binds nothing, though the system library is
        there; one patched to look up another name never binds PathFindExtensionA."""
        report = self.probe_json("--module", planted("other_library"))
        self.assertEqual({name: binding["to"] for name, binding in report["binding"].items()},
                         {name: "fallback" for name in FUNCTIONS})
        self.assertEqual(report["systemLibrary"]["state"], "loaded")
        report = self.probe_json("--module", planted("never_binds_find_extension"))
        self.assertEqual({name: binding["to"] for name, binding in report["binding"].items()},
                         {name: "fallback" if name == "PathFindExtensionA" else "system"
                          for name in FUNCTIONS})

    def test_an_export_of_unknown_form_is_judged_by_its_answers(self):
        # The planted export jumps straight to its fallback, with no slot to read.
        result = run_probe("--module", planted("always_fallback"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("PathStripToRootA       fallback (by its answers: its code is of no known form)",
                      result.stdout.splitlines())
        report = self.probe_json("--module", planted("always_fallback"))
        self.assertEqual(report["binding"]["PathStripToRootA"],
                         {"to": "fallback", "where": "fallback", "byAnswers": True})
        self.assertEqual(report["binding"]["PathFindFileNameA"]["to"], "system")

    def test_a_crash_or_hang_of_the_module_is_named_and_the_probe_survives(self):
        for fault, status, words in (
                ("crash_in_strip_to_root", 1, "PathStripToRootA, reading its binding, ended with "
                                              "an exception 0xC000001D (illegal instruction)"),
                ("hang_in_strip_to_root", 1, "PathStripToRootA, reading its binding, ended with "
                                             "no answer within 2 s"),
                ("crash_at_attach", 2, "its entry point raised an exception 0xC000001D"),
                ("hang_at_attach", 2, "the module cannot be attached: its load ended with no "
                                      "answer within 2 s")):
            for form in ("text", "json"):
                with self.subTest(fault=fault, form=form):
                    started = time.monotonic()
                    result = run_probe("--time-limit", "2", "--module", planted(fault), "C:\\a",
                                       *(["--json"] if form == "json" else []))
                    self.assertLess(time.monotonic() - started, 30)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                    self.assertIn(words, result.stderr)
                    if form == "json":
                        self.assertIn(words, json.loads(result.stdout)["error"])
                    else:
                        self.assertEqual(result.stdout, "")

    def test_a_module_that_cannot_be_relocated_fails_and_its_child_stops(self):
        """Without its relocations, marked so, and not asking to be moved, the module can lie
        only at its preferred base: the relocated child says why it cannot load it, and the
        verdict says which parts it ran. (A loader may move a module that asks to be, and one
        that is only marked, as Wine 10 does.)"""
        with tempfile.TemporaryDirectory() as folder:
            image = pefile.PE(os.path.join(os.path.dirname(PROBE), "pathlyn.dll"))
            image.FILE_HEADER.Characteristics |= \
                pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
            image.OPTIONAL_HEADER.DllCharacteristics &= \
                ~pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]
            relocations = image.OPTIONAL_HEADER.DATA_DIRECTORY[
                pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
            relocations.VirtualAddress = relocations.Size = 0
            module = os.path.join(folder, "pathlyn.dll")
            image.write(module)
            image.close()
            result = run_probe("--self-test", "--json", "--module",
                               "Z:" + module.replace("/", "\\"))
            report = json.loads(result.stdout)
            self.assertEqual(result.returncode, 1, report)
            attach = [m for m in report["mismatches"] if m["function"] == "attach"]
            self.assertEqual(len(attach), 1, report["mismatches"])
            self.assertTrue(attach[0]["context"].startswith("relocated, "), attach)
            self.assertIn("away from its preferred base", attach[0]["received"])
            self.assertEqual(report["stopped"], "the relocated child's parts after binding were "
                                                "not run")
            self.assertEqual(report["groups"]["detach"], {"checks": 1, "mismatches": 0})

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

    def test_usage_errors_are_one_line_that_names_the_argument_and_the_cause(self):
        for arguments, words in (
                (["--bogus"], "unknown option --bogus"),
                (["--module"], "--module needs a value"),
                (["--hex", "5"], "argument 2 (a hexadecimal path) is not hexadecimal bytes"),
                (["--hex", "41", "zz"], "argument 3 (a hexadecimal path) is not hexadecimal"),
                (["--hex", "00"], "argument 2 (a hexadecimal path) holds a NUL byte (00) at "
                                  "byte 1"),
                (["--hex", "4142004344"], "holds a NUL byte (00) at byte 3"),
                (["C:\\", "x" * 260], "argument 2 (a path) is 260 bytes long, and a path has "
                                      "at most 259"),
                (["--hex", "41" * 260], "argument 2 (a hexadecimal path) is 260 bytes long"),
                (["--self-test", "C:\\"], "--self-test takes no paths"),
                (["--time-limit", "0"], "not a number of seconds from 1 to 3600: 0"),
                (["--time-limit", "soon"], "not a number of seconds")):
            with self.subTest(arguments=arguments):
                result = run_probe(*arguments)
                self.assertEqual(result.returncode, BAD_USAGE)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("pathlyn-probe: "))
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stdout, "")
        # The longest path a caller may give is taken.
        self.assertEqual(run_probe("x" * 259).returncode, 0)

    def test_a_character_the_ansi_code_page_lacks_is_warned_of(self):
        """The probe is given ? or a look-alike for it; the warning names the character, and
        the output stays whole. Code page 1252 has the character, 932 has not."""
        for locale, warned in (("C.UTF-8", False), ("ja_JP.UTF-8", True)):
            with self.subTest(locale=locale):
                result = run_probe("--json", "C:\\r\u00e9sum\u00e9", locale=locale)
                self.assertEqual(result.returncode, 0, result.stderr)
                json.loads(result.stdout)
                warning = "pathlyn-probe: warning: the command line holds the character U+00E9, " \
                          "which the ANSI code page 932 lacks"
                self.assertEqual(warning in result.stderr, warned, result.stderr)

    def test_help_explains_the_usage_the_limit_and_the_offsets_and_exits_0(self):
        help_text = None
        for arguments in (["--help"], ["-h"], ["/?"], ["C:\\", "/?"]):
            with self.subTest(arguments=arguments):
                result = run_probe(*arguments)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith("usage: pathlyn-probe"))
                self.assertEqual(result.stdout, help_text or result.stdout)
                help_text = result.stdout
        for words in ("Exit status", "at most 259 bytes", "+N is", "N bytes from the start"):
            self.assertIn(words, " ".join(help_text.split()))

    def test_version_is_the_module_s_and_the_probe_carries_it(self):
        result = run_probe("--version")
        self.assertEqual(result.returncode, 0)
        module = version_of(os.path.join(os.path.dirname(PROBE), "pathlyn.dll"))
        self.assertEqual(result.stdout, f"pathlyn-probe {module}\n")
        self.assertEqual(version_of(PROBE), module)

    def test_an_unusable_module_is_one_line_in_words_and_exit_2(self):
        # The probe's machine and the other one, by their word sizes.
        bits, other_bits = (64, 32) if pefile.PE(PROBE, fast_load=True).FILE_HEADER.Machine == \
            pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"] else (32, 64)
        export = "PathFindExtensionA" if bits == 64 else "_PathFindExtensionA@4"
        with tempfile.TemporaryDirectory(dir=os.path.dirname(PROBE)) as folder:
            other = os.path.join(os.path.basename(folder), "other.dll")
            shutil.copy(OTHER_MACHINE_MODULE, os.path.join(folder, "other.dll"))
            self.check_unusable((
                ("no-such-module.dll", "there is no such file (2)"),
                ("planted", "it is a folder, not a module file"),
                ("pathlyn-probe.exe", f"does not export {export}"),
                (other, f"it is a {other_bits}-bit module, and this is the {bits}-bit probe: "
                        f"use the {other_bits}-bit one")))

    def check_unusable(self, cases):
        for module, words in cases:
            for mode in ([], ["--self-test"]):
                with self.subTest(module=module, mode=mode):
                    result = run_probe("--module", module, *mode)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                    self.assertIn("\\" + module.replace("/", "\\\\"), result.stderr)
                    self.assertIn(words, result.stderr)
                    # One name for a failure in both modes.
                    result = run_probe("--json", "--module", module, *mode)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(words, json.loads(result.stdout)["error"])

    def test_module_names_the_same_file_in_both_modes(self):
        """A pathlyn.dll without exports in the current folder is the one --module pathlyn.dll
        names, for the report and the self-test alike, though a good one lies beside the
        probe."""
        with tempfile.TemporaryDirectory() as folder:
            # The probe itself: a module, of either machine, with none of the exports.
            shutil.copy(PROBE, os.path.join(folder, "pathlyn.dll"))
            for mode in ([], ["--self-test"]):
                with self.subTest(mode=mode):
                    result = run_probe("--module", "pathlyn.dll", *mode, cwd=folder)
                    self.assertEqual(result.returncode, 2, result.stdout)
                    # The path's bytes are shown as everywhere else: a backslash as \\.
                    self.assertIn(os.path.basename(folder) + '\\\\pathlyn.dll" does not export',
                                  result.stderr)


def is_decodable(hex_bytes, code_page):
    try:
        bytes.fromhex(hex_bytes).decode(code_page)
        return True
    except UnicodeDecodeError:
        return False


def version_of(image_path):
    image = pefile.PE(image_path)
    info = image.VS_FIXEDFILEINFO[0]
    return "%d.%d.%d" % (info.FileVersionMS >> 16, info.FileVersionMS & 0xFFFF,
                         info.FileVersionLS >> 16)


if __name__ == "__main__":
    WINE_RUN, PROBE, OTHER_MACHINE_MODULE = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
