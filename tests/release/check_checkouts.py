#!/usr/bin/python3
"""Clones the commit under test into two checkouts at paths of different names and depths, runs
`make package` in each, as a user would, and compares every file of their dist/ trees (win32 and
win64) and of their release folders (both zips and the SHA256SUMS beside them) byte for byte.
Prints the hash of each file once, with each zip's listing.

    check_checkouts.py <source dir> <work dir>"""

import hashlib
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sdk"))
from check_archive import read_tree  # noqa: E402

SOURCE = WORK = None
RELEASE = os.path.join("build", "package")
# The SDK trees and archives that make package writes, one of each per machine.
PLATFORMS = ["win32", "win64"]
# What the make that runs this test passes to its children would reach the checkouts' make.
MAKE_VARIABLES = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")


def git(*arguments, cwd):
    return subprocess.run(["git", *arguments], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout.strip()


def checkout(commit, path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    git("clone", "--quiet", "--no-hardlinks", "--no-checkout", SOURCE, path, cwd=WORK)
    git("checkout", "--quiet", commit, cwd=path)
    environment = {name: value for name, value in os.environ.items()
                   if name not in MAKE_VARIABLES and name != "SOURCE_DATE_EPOCH"}
    made = subprocess.run(["make", "package"], cwd=path, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        raise AssertionError(f"make package in {path} failed:\n{made.stdout[-3000:]}")
    return path


def tree(folder):
    return {name: hashlib.sha256(data).hexdigest() for name, data in read_tree(folder).items()}


class TwoCheckouts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        commit = git("rev-parse", "HEAD", cwd=SOURCE)
        print(f"commit {commit}")
        cls.first = checkout(commit, os.path.join(WORK, "checkouts", "pathlyn"))
        cls.second = checkout(commit, os.path.join(WORK, "checkouts", "one", "level deeper",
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


if __name__ == "__main__":
    SOURCE, WORK = sys.argv[1:3]
    del sys.argv[1:3]
    if subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"],
                      capture_output=True).returncode != 0:
        print(f"{SOURCE} is no git checkout: there is no commit to clone")
        sys.exit(77)
    unittest.main(verbosity=2)
