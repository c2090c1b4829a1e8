#!/usr/bin/python3
"""pathlyn-probe --verify under Wine on a release archive packed here from the installed build,
as `make package` packs it, and unpacked as a user unpacks it: it passes there from the probe's
own bin\\ with no folder given, fails on a copy with a changed and a missing file, names a file
that SHA256SUMS does not list without failing for it, and refuses a malformed SHA256SUMS (a bad
line, a name that leaves the folder, no file, too large) with exit 2 and the line. Each run's
SHA-256 is the system's; the test's own hashlib says what each must be.

    check_verify.py <source dir> <build dir> <platform> <wine-run>"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

SOURCE = BUILD = PLATFORM = WINE_RUN = None


ENVIRONMENT = dict(os.environ, PATHLYN_PREFIX="verify", LC_ALL="C.UTF-8", WINEDLLOVERRIDES="")


def run_probe(probe, *arguments, cwd):
    return subprocess.run([WINE_RUN, probe, *arguments], env=ENVIRONMENT, capture_output=True,
                          text=True, cwd=cwd, check=False, errors="surrogateescape")


def sums_of(folder):
    with open(os.path.join(folder, "SHA256SUMS"), "rb") as sums:
        lines = sums.read().split(b"\r\n")
    assert lines[-1] == b"", "SHA256SUMS of the archive ends with CRLF"
    return dict(reversed(line.decode("ascii").split("  ", 1)) for line in lines[:-1])


class Verify(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(BUILD, "verify-check")
        shutil.rmtree(cls.work, ignore_errors=True)
        tree = os.path.join(cls.work, PLATFORM)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", tree], check=True,
                       stdout=subprocess.DEVNULL)
        package = os.path.join(cls.work, "package")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "sdk", "pack_release.py"),
                        package, tree], check=True, stdout=subprocess.DEVNULL,
                       env={key: value for key, value in os.environ.items()
                            if not key.startswith("PATHLYN_SIGN")})
        archive = next(name for name in os.listdir(package) if name.endswith(".zip"))
        with zipfile.ZipFile(os.path.join(package, archive)) as packed:
            packed.extractall(os.path.join(cls.work, "unpacked"))
        cls.unpacked = os.path.join(cls.work, "unpacked", archive[:-len(".zip")])
        cls.listed = sums_of(cls.unpacked)
        cls.copies = 0

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINE_RUN, "--end"], env=ENVIRONMENT, check=False, capture_output=True)

    def copy(self):
        """A copy of the unpacked archive to spoil, and its probe."""
        Verify.copies += 1
        folder = os.path.join(self.work, f"copy{self.copies}")
        shutil.copytree(self.unpacked, folder)
        return folder

    def verify(self, folder, *arguments):
        """The probe of `folder`, run from a folder of its own, checking `folder`."""
        probe = os.path.join(self.unpacked, "bin", "pathlyn-probe.exe")
        return run_probe(probe, "--verify", *arguments, "Z:" + folder.replace("/", "\\"),
                         cwd=self.work)

    def verify_json(self, folder, status):
        result = self.verify(folder, "--json")
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        return json.loads(result.stdout)

    def test_the_unpacked_archive_passes_from_its_own_bin_folder(self):
        bin_folder = os.path.join(self.unpacked, "bin")
        result = run_probe(os.path.join(bin_folder, "pathlyn-probe.exe"), "--verify",
                           cwd=bin_folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertTrue(lines[0].endswith(os.path.basename(self.unpacked)), lines[0])
        self.assertEqual(sorted(line.split()[1] for line in lines[1:-1]), sorted(self.listed))
        self.assertTrue(all(line.startswith("matches ") for line in lines[1:-1]), lines)
        self.assertEqual(lines[-1],
                         f"passed: the {len(self.listed)} files that SHA256SUMS lists match")
        print(result.stdout, end="")

    def test_json_gives_the_system_s_hash_of_every_file(self):
        report = self.verify_json(self.unpacked, 0)
        self.assertIs(report["passed"], True)
        self.assertEqual(report["notListed"], [])
        for entry in report["files"]:
            with open(os.path.join(self.unpacked, entry["name"]), "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            self.assertEqual((entry["state"], entry["found"].lower()), ("matches", digest), entry)
            self.assertEqual(entry["expected"].lower(), self.listed[entry["name"]])

    def test_a_changed_and_a_missing_file_fail_and_an_extra_one_is_only_named(self):
        folder = self.copy()
        with open(os.path.join(folder, "bin", "pathlyn.dll"), "r+b") as module:
            module.seek(0x200)
            byte = module.read(1)
            module.seek(0x200)
            module.write(bytes([byte[0] ^ 1]))
        os.remove(os.path.join(folder, "include", "pathlyn.h"))
        with open(os.path.join(folder, "bin", "notes.txt"), "w", encoding="ascii") as extra:
            extra.write("mine\n")
        result = self.verify(folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("\nCHANGED     bin/pathlyn.dll\n", result.stdout)
        self.assertIn("\nMISSING     include/pathlyn.h\n", result.stdout)
        self.assertIn("\nnot listed  bin/notes.txt\n", result.stdout)
        self.assertTrue(result.stdout.endswith(
            f"FAILED: 1 changed, 1 missing, 0 unreadable, of the {len(self.listed)} files that "
            "SHA256SUMS lists; 1 not listed\n"), result.stdout)
        print(result.stdout, end="")
        report = self.verify_json(folder, 1)
        states = {entry["name"]: entry["state"] for entry in report["files"]}
        self.assertEqual((states["bin/pathlyn.dll"], states["include/pathlyn.h"]),
                         ("changed", "missing"))
        self.assertEqual(sum(state == "matches" for state in states.values()),
                         len(self.listed) - 2)
        self.assertEqual(report["notListed"], ["bin/notes.txt"])
        self.assertIs(report["passed"], False)

    def test_an_extra_file_alone_passes_and_lf_endings_are_read(self):
        folder = self.copy()
        os.makedirs(os.path.join(folder, "more"))
        with open(os.path.join(folder, "more", "x.bin"), "wb") as extra:
            extra.write(b"\0")
        sums = os.path.join(folder, "SHA256SUMS")
        with open(sums, "rb") as file:
            text = file.read()
        with open(sums, "wb") as file:
            file.write(text.replace(b"\r\n", b"\n").rstrip(b"\n"))  # LF, no final newline
        result = self.verify(folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("\nnot listed  more/x.bin\n", result.stdout)
        self.assertTrue(result.stdout.endswith("match; 1 not listed\n"), result.stdout)
        print(result.stdout.splitlines()[-2:])

    def test_a_malformed_or_unreadable_sums_file_gives_2_and_says_which_line(self):
        lines = [f"{digest}  {name}" for name, digest in sorted(self.listed.items())]
        good = "\r\n".join(lines[:2]) + "\r\n"
        digest = lines[0][:64]
        cases = {
            "short hash": (good + digest[:-1] + "  bin/x\r\n", "line 3: not a SHA-256"),
            "no name": (good + digest + "  \r\n", "line 3: not a SHA-256"),
            "one space": (digest + " bin/x\r\n", "line 1: not a SHA-256"),
            "not hex": (good.replace(digest[:2], "zz", 1), "line 1: not a SHA-256"),
            "empty line": (good + "\r\n" + lines[2], "line 3: not a SHA-256"),
            "NUL in a name": (good + digest + "  bin/a\0b\r\n", "line 3: not a SHA-256"),
            "climbs": (digest + "  ../secret\r\n", 'line 1: the name "../secret" leaves'),
            "climbs later": (good + digest + "  bin/../../x\r\n", "line 3: the name"),
            "climbs by backslash": (digest + "  bin\\..\\..\\x\r\n", "line 1: the name"),
            "absolute": (digest + "  /etc/passwd\r\n", "line 1: the name"),
            "drive": (digest + "  C:/windows/win.ini\r\n", "line 1: the name"),
            "drive relative": (digest + "  C:win.ini\r\n", "line 1: the name"),
            "UNC": (digest + "  \\\\srv\\share\\x\r\n", "line 1: the name"),
            "empty part": (digest + "  bin//x\r\n", "line 1: the name"),
            "no file listed": ("", "SHA256SUMS lists no file"),
            "too large": (good * (2 ** 20 // len(good) + 1), "larger than 1048576 bytes"),
        }
        for case, (text, words) in cases.items():
            with self.subTest(case=case):
                folder = self.copy()
                with open(os.path.join(folder, "SHA256SUMS"), "wb") as sums:
                    sums.write(text.encode("ascii"))
                result = self.verify(folder)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(words, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                report = self.verify_json(folder, 2)
                self.assertEqual(report["error"], result.stderr[len("pathlyn-probe: "):].strip())
                self.assertIs(report["passed"], False)
                shutil.rmtree(folder)
                if case in ("climbs", "empty line"):
                    print(f"{case}: {result.stderr}", end="")
        folder = self.copy()
        os.remove(os.path.join(folder, "SHA256SUMS"))
        result = self.verify(folder)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertRegex(result.stderr, r"^pathlyn-probe: cannot read SHA256SUMS in .*copy\d+: "
                         r"there is no such file \(2\)\n$")
        print(result.stderr, end="")

    def test_usage_errors_are_bad_usage(self):
        for arguments in (["one", "two"], ["--all"]):
            result = self.verify(self.unpacked, *arguments)
            self.assertEqual(result.returncode, 64, arguments)
            self.assertIn("--verify takes --json and one folder", result.stderr)


if __name__ == "__main__":
    SOURCE, BUILD, PLATFORM, WINE_RUN = sys.argv[1:5]
    del sys.argv[1:]
    unittest.main(verbosity=2)
