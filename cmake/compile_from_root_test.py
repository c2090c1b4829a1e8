#!/usr/bin/python3
"""The root comes off a compile's arguments only where it begins a path: at an argument's start
or right after an option's name, never inside another path that happens to hold it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compile_from_root  # noqa: E402  (found beside this test)

ROOT = "/src"


def recorded(*arguments):
    return compile_from_root.recorded_compile(ROOT, "clang", list(arguments))[1:]


class RootOffPaths(unittest.TestCase):
    def test_paths_under_the_root_become_relative(self):
        cases = [
            ("/src/core/a.c", "core/a.c"),
            ("-I/src/include", "-Iinclude"),
            ("-iquote/src/tests", "-iquotetests"),
            ("-include/src/core/first.h", "-includecore/first.h"),
            ("-DDATA=/src/data/x", "-DDATA=data/x"),
        ]
        for argument, expected in cases:
            with self.subTest(argument=argument):
                self.assertEqual(recorded(argument), [expected])

    def test_paths_that_only_hold_the_root_stay(self):
        for argument in ["-I/usr/src/x", "/usr/src/core/a.c", "-isystem/opt/src/include",
                         "-DDATA=/usr/src/data", "/srcs/a.c", "-I/src", "core/src/a.c"]:
            with self.subTest(argument=argument):
                self.assertEqual(recorded(argument), [argument])

    def test_the_prefix_map_covers_the_folders_named_and_no_others(self):
        self.assertEqual(
            recorded("-ffile-prefix-map=/src=pathlyn", "-I/src/include", "-I/usr/src/other",
                     "-c", "/src/core/a.c"),
            ["-ffile-prefix-map=core/=pathlyn/core/", "-ffile-prefix-map=include/=pathlyn/include/",
             "-Iinclude", "-I/usr/src/other", "-c", "core/a.c"])

    def test_dependency_options_are_left_out_and_the_output_is_absolute(self):
        self.assertEqual(
            recorded("-MD", "-MT", "/src/x.o", "-MF", "/src/x.o.d", "-o", "out/x.o", "-c",
                     "/src/a.c"),
            ["-o", os.path.abspath("out/x.o"), "-Xclang", "-object-file-name=out/x.o", "-c", "a.c"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
