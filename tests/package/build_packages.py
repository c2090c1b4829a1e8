#!/usr/bin/python3
"""Clones the commit under test into two checkouts at paths of different names and depths, and
in each builds both packages as their users' makers would: `make deb`, then the NuGet package
from the CMake installs of that build's two release presets. check_deb.py and check_nuget.py
read what this leaves in <work dir>/package-checkouts/.

    build_packages.py <source dir> <work dir>

Exit status 77 (skipped) where this machine lacks what `make deb` needs."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from packages import CHECKOUTS, NUGET_TREES, TREES, checkouts  # noqa: E402

# What the make that runs this test passes to its children would reach the checkouts' make.
MAKE_VARIABLES = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")


def run(command, cwd, **options):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **options)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} in {cwd} failed:\n{done.stdout[-3000:]}")
    return done.stdout


def build(source, commit, path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["git", "clone", "--quiet", "--no-hardlinks", "--no-checkout", source, path], cwd=source)
    run(["git", "checkout", "--quiet", commit], cwd=path)
    environment = {name: value for name, value in os.environ.items()
                   if name not in MAKE_VARIABLES and name != "SOURCE_DATE_EPOCH"}
    print(run(["make", "deb"], cwd=path, env=environment).strip())
    for preset, platform in TREES.items():
        run(["cmake", "--install", os.path.join("build", "deb", preset), "--prefix",
             os.path.join(path, NUGET_TREES, platform)], cwd=path)
    print(run([sys.executable, os.path.join("sdk", "nuget", "pack_nuget.py"),
               os.path.join(path, "build", "nuget"),
               *(f"{platform}={os.path.join(path, NUGET_TREES, platform)}"
                 for platform in TREES.values())], cwd=path).strip())


def main(source, work):
    if shutil.which("dpkg-buildpackage") is None or subprocess.run(
            ["dpkg-checkbuilddeps"], cwd=source, capture_output=True).returncode != 0:
        print("skipped: this machine lacks what make deb needs (tools/bootstrap deb)")
        return 77
    commit = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], check=True,
                            capture_output=True, text=True).stdout.strip()
    print(f"commit {commit}")
    shutil.rmtree(os.path.join(work, CHECKOUTS), ignore_errors=True)
    for path in checkouts(work):
        build(source, commit, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
