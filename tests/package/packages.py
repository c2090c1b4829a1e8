"""Where build_packages.py leaves the two checkouts' packages, for the checks that read them."""

import glob
import os
import sys
import unittest

CHECKOUTS = "package-checkouts"
# Each release preset's install, by the Visual Studio platform the NuGet package names it.
TREES = {"release": "Win32", "release64": "x64"}
NUGET_TREES = os.path.join("build", "nuget-trees")


def checkouts(work):
    """The two checkouts: paths of different names and depths."""
    return [os.path.join(work, CHECKOUTS, "pathlyn"),
            os.path.join(work, CHECKOUTS, "one", "level deeper", "other-name")]


def built(checkout, pattern):
    """The one file of a checkout that matches a pattern, or None."""
    found = glob.glob(os.path.join(checkout, pattern))
    return found[0] if len(found) == 1 else None


def run_tests():
    """unittest's main, with exit status 77 where every test was skipped, which CTest counts as
    skipped."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and result.testsRun <= len(result.skipped) else 0)
