#!/usr/bin/python3
"""Clones the commit under test into two checkouts at paths of different names and depths, runs
`make package` in the first, as a user would, and in the second the commands of the first's
build record, as a third party would, and compares every file of their dist/ trees (win32 and
win64) and of their release folders (both zips and the SHA256SUMS beside them) byte for byte.
tools/check-rebuild in the second checkout then holds it to each archive's record, and refuses a
record of another Debian release and tool version. Prints the hash of each file once, with each
zip's listing.

    check_checkouts.py <source dir> <work dir>"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sdk"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sdk"))
from check_archive import read_tree  # noqa: E402
import build_record  # noqa: E402

SOURCE = WORK = None
RELEASE = os.path.join("build", "package")
# The SDK trees and archives that make package writes, one of each per machine.
PLATFORMS = ["win32", "win64"]
# What the make that runs this test passes to its children would reach the checkouts' make.
MAKE_VARIABLES = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")


def git(*arguments, cwd):
    return subprocess.run(["git", *arguments], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout.strip()


# Nothing of the run's own environment that could change the bytes: no make of this test's, no
# fixed time and no signing key.
ENVIRONMENT = {name: value for name, value in os.environ.items()
               if name not in MAKE_VARIABLES and name != "SOURCE_DATE_EPOCH"
               and not name.startswith("PATHLYN_SIGN_")}


def checkout(commands, path):
    """A clone with nothing checked out, where each command runs in turn."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    git("clone", "--quiet", "--no-hardlinks", "--no-checkout", SOURCE, path, cwd=WORK)
    for command in commands:
        made = subprocess.run(command, shell=True, cwd=path, env=ENVIRONMENT,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if made.returncode != 0:
            raise AssertionError(f"{command} in {path} failed:\n{made.stdout[-3000:]}")
    return path


def archives(root):
    return sorted(os.path.join(root, RELEASE, name)
                  for name in os.listdir(os.path.join(root, RELEASE)) if name.endswith(".zip"))


def check_rebuild(root, record):
    return subprocess.run([os.path.join(root, "tools", "check-rebuild"), record], cwd=root,
                          capture_output=True, text=True)


def tree(folder):
    return {name: hashlib.sha256(data).hexdigest() for name, data in read_tree(folder).items()}


class TwoCheckouts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        commit = git("rev-parse", "HEAD", cwd=SOURCE)
        print(f"commit {commit}")
        cls.first = checkout([f"git checkout --quiet {commit}", "make package"],
                             os.path.join(WORK, "checkouts", "pathlyn"))
        with zipfile.ZipFile(archives(cls.first)[0]) as packed:
            record = next(name for name in packed.namelist()
                          if name.endswith("/" + build_record.NAME))
            cls.record = packed.read(record).decode("utf-8")
        record = os.path.join(WORK, "checkouts", build_record.NAME)
        with open(record, "w", encoding="utf-8", newline="") as file:
            file.write(cls.record)
        commands = build_record.read(record)["Commands"]
        print("the record's commands: " + "; ".join(commands))
        cls.second = checkout(commands, os.path.join(WORK, "checkouts", "one", "level deeper",
                                                     "other-name"))

    def compare(self, folder):
        first, second = (tree(os.path.join(root, folder)) for root in (self.first, self.second))
        self.assertGreater(len(first), 0, folder)
        for name in sorted(set(first) | set(second)):
            print(f"{first.get(name)}  {os.path.join(folder, name)}"
                  + ("" if first.get(name) == second.get(name) else f" / {second.get(name)}"))
        self.assertEqual(first, second, folder)

    def test_dist_trees_are_the_same(self):
        self.assertEqual(sorted(os.listdir(os.path.join(self.first, "dist"))), PLATFORMS)
        self.compare("dist")

    def test_release_archives_are_the_same(self):
        self.compare(RELEASE)
        archives = sorted(name for name in os.listdir(os.path.join(self.first, RELEASE))
                          if name.endswith(".zip"))
        self.assertEqual([name.rsplit("-", 1)[1] for name in archives],
                         [platform + ".zip" for platform in PLATFORMS])
        for archive in archives:
            with zipfile.ZipFile(os.path.join(self.first, RELEASE, archive)) as packed:
                for entry in packed.infolist():
                    print("%9d  %04d-%02d-%02d %02d:%02d  %s" % (
                        entry.file_size, *entry.date_time[:5], entry.filename))


    def test_rebuild_from_the_record_is_the_recorded_bytes(self):
        self.assertIn(f"commit {git('rev-parse', 'HEAD', cwd=SOURCE)}\r\n", self.record)
        for archive in archives(self.first):
            checked = check_rebuild(self.second, archive)
            print(checked.stdout.splitlines()[-1])
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_a_record_of_another_release_and_tool_version_is_refused_in_words(self):
        record = os.path.join(WORK, "checkouts", "other-machine-" + build_record.NAME)
        changed = re.sub(r"(\r\nBuilt on\r\n  Debian \S+ \()", r"\1another-release-", self.record)
        tool = next(line.split()[:2] for line in changed.split("\r\n")
                    if line.startswith("  cmake "))
        changed = changed.replace(f"  {tool[0]} {tool[1]} ", f"  {tool[0]} 0.0-other ", 1)
        with open(record, "w", encoding="utf-8", newline="") as file:
            file.write(changed)
        checked = check_rebuild(self.second, record)
        self.assertEqual(checked.returncode, 2, checked.stdout)
        self.assertIn("another-release-", checked.stdout)
        self.assertIn(f"the record has {tool[0]} 0.0-other, this machine {tool[0]} {tool[1]}",
                      checked.stdout)
        self.assertIn("cannot give the recorded bytes", checked.stdout)


if __name__ == "__main__":
    SOURCE, WORK = sys.argv[1:3]
    del sys.argv[1:3]
    if subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"],
                      capture_output=True).returncode != 0:
        print(f"{SOURCE} is no git checkout: there is no commit to clone")
        sys.exit(77)
    unittest.main(verbosity=2)
