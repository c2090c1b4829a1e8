#!/usr/bin/python3
"""The project's documents as a reader finds them: README.md short enough to read in five
minutes, every relative link of README.md, CHANGELOG.md and docs/ leading to a file (and a
heading, where it names one) of the project, the README's table of the fallbacks' differences
saying what the behaviour reference, which the tests hold to the module, says, and the paths of
both shown as the probe shows them.

    check_documents.py <source dir>"""

import glob
import os
import re
import sys
import unittest

from markdown_links import relative_links

SOURCE = None
README_LIMIT = 12000


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def anchors(text):
    """The anchors of a document's headings, as the common Markdown renderers make them."""
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.*)$", text, re.MULTILINE)}


def table_rows(text):
    return [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in text.splitlines() if line.startswith("| `")]


class Documents(unittest.TestCase):
    def test_readme_is_short(self):
        size = os.path.getsize(os.path.join(SOURCE, "README.md"))
        print(f"README.md: {size} bytes")
        self.assertLessEqual(size, README_LIMIT)

    def test_relative_links_resolve(self):
        documents = [os.path.join(SOURCE, name) for name in ("README.md", "CHANGELOG.md")]
        documents += sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
        checked = 0
        for document in documents:
            text = read(document)
            for link in relative_links(text):
                target, _, anchor = link.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(document), target))
                with self.subTest(document=os.path.relpath(document, SOURCE), link=link):
                    self.assertTrue(os.path.exists(path), "no such file")
                    if anchor:
                        self.assertIn(anchor, anchors(read(path)), "no such heading")
                checked += 1
        print(f"{checked} relative links in {len(documents)} documents")

    def test_readme_differences_are_the_references(self):
        reference = {}
        function = None
        for line in read(os.path.join(SOURCE, "docs", "behaviour.md")).splitlines():
            if line.startswith("## "):
                function = line[3:].strip()
            elif line.startswith("| `") and function:
                path, code_page, _, system, fallback = table_rows(line)[0][:5]
                if code_page == "1252":
                    reference[(function, path)] = (system, fallback)
        readme = read(os.path.join(SOURCE, "README.md"))
        rows = [row for row in table_rows(readme) if len(row) == 5 and row[0].startswith("`Path")]
        self.assertGreaterEqual(len(rows), 5)
        for function, _, path, system, fallback in rows:
            with self.subTest(function=function, path=path):
                self.assertEqual((system, fallback), reference.get((function.strip("`"), path)))
                self.assertNotEqual(system, fallback)


    def test_paths_in_the_tables_are_shown_one_way(self):
        """As the probe shows a path: quoted, no bare backslash, other bytes as \\xHH, and the
        text in brackets only where a byte lies beyond ASCII."""
        form = re.compile(r'"(?:[ !#-\[\]-~]|\\\\|\\"|\\x[0-9A-F]{2})*"(?: \(([^()]+)\))?')
        for name in ("README.md", os.path.join("docs", "behaviour.md")):
            cells = [cell for row in table_rows(read(os.path.join(SOURCE, name)))
                     for cell in re.findall(r"`([^`]*\"[^`]*)`", " | ".join(row))]
            self.assertGreater(len(cells), 10, name)
            for cell in cells:
                with self.subTest(document=name, cell=cell):
                    found = form.fullmatch(cell)
                    self.assertIsNotNone(found)
                    if found.group(1) is not None:
                        self.assertRegex(cell, r"\\x[89A-F][0-9A-F]")


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    del sys.argv[1]
    unittest.main(verbosity=2)
