"""Paths on which every one of the five functions gives an answer of its own, for the checks that
compare a module's report-mode answers with the real module's: a drive path with a file name
and an extension, a UNC path, a trailing backslash, a bare name and a drive alone."""
PATHS = ["C:\\dir\\file.txt", "\\\\srv\\share\\a.b", "a\\b\\", "ab", "C:"]
