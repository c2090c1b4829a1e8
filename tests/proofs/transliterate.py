#!/usr/bin/env python3
"""Rewrites one of the portable core's C++ sources as C, for the model checker's C front end.

The rules are mechanical and cover only the C++ the core uses: casts, nullptr, brace
initialisers, type aliases, constants, the anonymous namespace, extern "C" blocks and struct
tags. Anything else stays as it is and so fails to compile as C, loudly: the C is never edited
by hand and never checked in, but made afresh from the sources at every build.

    transliterate.py SOURCE OUTPUT
"""
import argparse
import os
import re

CASTS = ("static_cast", "reinterpret_cast", "const_cast")


def matching(text, start, opening, closing):
    """The index just past the bracket that closes the one at text[start]."""
    depth = 0
    for index in range(start, len(text)):
        if text[index] == opening:
            depth += 1
        elif text[index] == closing:
            depth -= 1
            if depth == 0:
                return index + 1
    raise ValueError(f"unbalanced {opening} at offset {start}")


def rewrite_casts(text):
    # From the last cast to the first, so an inner cast is plain C by the time its outer one is
    # rewritten around it.
    pattern = re.compile(r"\b(?:%s)<" % "|".join(CASTS))
    while True:
        found = list(pattern.finditer(text))
        if not found:
            return text
        cast = found[-1]
        type_end = matching(text, cast.end() - 1, "<", ">")
        target = text[cast.end():type_end - 1]
        if text[type_end] != "(":
            raise ValueError(f"a cast without an operand: {text[cast.start():type_end + 10]}")
        operand_end = matching(text, type_end, "(", ")")
        operand = text[type_end + 1:operand_end - 1]
        text = f"{text[:cast.start()]}(({target})({operand})){text[operand_end:]}"


def rewrite_lines(lines):
    out = []
    in_anonymous = False
    extern_c_depth = None
    depth = 0
    for line in lines:
        code = line.split("//", 1)[0]
        stripped = line.strip()
        if stripped == "namespace {":
            in_anonymous = True
            continue
        if in_anonymous and stripped.startswith("}") and stripped.endswith("// namespace") \
                and depth == 0:
            in_anonymous = False
            continue
        if stripped == 'extern "C" {':
            extern_c_depth = depth
            continue
        if extern_c_depth is not None and stripped == "}" and depth == extern_c_depth:
            extern_c_depth = None
            continue

        top_level = depth == 0
        if top_level:
            # constexpr T NAME = VALUE;  ->  a macro, which C accepts where it needs a constant.
            constant = re.match(r"^constexpr (.+?) (\w+) = (.+);$", code.strip())
            if constant:
                kind, name, value = constant.groups()
                out.append(f"#define {name} (({kind})({value}))\n")
                continue
            # using NAME [attributes] = TYPE;  ->  typedef TYPE NAME [attributes];
            alias = re.match(r"^using (\w+)((?: __attribute__\(\(.*?\)\))?) = (.+);$", stripped)
            if alias:
                name, attributes, target = alias.groups()
                out.append(f"typedef {target} {name}{attributes};\n")
                continue
            # A struct is named by its tag alone in C++.
            struct = re.match(r"^struct (\w+) \{", stripped)
            if struct:
                out.append(f"typedef struct {struct.group(1)} {struct.group(1)};\n")
            # Internal linkage: the anonymous namespace's, and that of an inline function in a
            # header, which every file that includes it defines.
            if re.match(r"^inline\b", line):
                line = "static " + line
            elif in_anonymous and re.match(r"^(?!struct\b|typedef\b|static\b|#)[A-Za-z_]", line):
                line = "static " + line

        depth += code.count("{") - code.count("}")
        out.append(line)
    return out


def transliterate(text):
    text = rewrite_casts(text)
    text = re.sub(r"\bnullptr\b", "((void*)0)", text)
    # auto NAME = (T)(...)  ->  T NAME = ...
    text = re.sub(r"\bauto (\w+) = \(\(([^()]+)\)", r"\2 \1 = ((\2)", text)
    # A value-initialised record, and a value of a type written T{v}.
    text = re.sub(r"^(\s*)(\w+) (\w+)\{\};", r"\1\2 \3 = {0};", text, flags=re.M)
    text = re.sub(r"\b([A-Z]\w*)\{(\w*)\}", r"((\1)(\2))", text)
    # A reference parameter in a declaration the C never calls.
    text = re.sub(r"\b([A-Z]\w*)& (\w+)", r"\1* \2", text)
    lines = rewrite_lines(text.splitlines(keepends=True))
    return "#include <stdbool.h>\n" + "".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source")
    parser.add_argument("output")
    arguments = parser.parse_args()

    with open(arguments.source, encoding="utf-8") as source:
        text = source.read()
    text = transliterate(text)
    os.makedirs(os.path.dirname(os.path.abspath(arguments.output)), exist_ok=True)
    with open(arguments.output, "w", encoding="utf-8") as output:
        output.write(f"// Made by tests/proofs/transliterate.py from {arguments.source}.\n")
        output.write(text)


if __name__ == "__main__":
    main()
