#!/usr/bin/env python3
"""Fails when two files of the tree define a class, struct, union or enum of the same qualified
name outside an anonymous namespace.

A program links many of the tree's libraries, and when two of them each define a type of one
name nothing warns: the linker keeps one copy of each inline and implicit member, and one library
runs the other's on its own objects. That is how the document service's answer was once moved
with the IPP server's larger move constructor, at -O2 only. A member defined outside its class
(`struct Outer::Impl {`) and a specialisation (`struct std::hash<T> {`) are not new names.

usage: type-names.py TOP
"""
import collections
import os
import re
import sys

TOKENS = re.compile(
    r"//[^\n]*|/\*.*?\*/"                                   # comments
    r"|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"          # literals
    r"|\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{"               # namespace, named or not
    r"|\b(?:class|struct|union|enum\s+class|enum\s+struct|enum)\s+"
    r"(?:\[\[[^\]]*\]\]\s*)?(?:alignas\([^)]*\)\s*)?"
    r"([A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)[^;{()]*)?\{"  # a type's definition
    r"|[{}]",
    re.S)


def definitions(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    scopes = []  # (kind, name): "ns", "type" or "block"
    for match in TOKENS.finditer(text):
        token = match.group(0)
        if token.startswith(("//", "/*", '"', "'")):
            continue
        if token.startswith("namespace"):
            scopes.append(("ns", match.group(1) or None))
        elif match.group(2):
            names = [name for kind, name in scopes if kind != "block"]
            local = any(kind == "block" for kind, _ in scopes) or None in names
            if not local:
                yield "::".join(names + [match.group(2)])
            scopes.append(("type", match.group(2)))
        elif token == "{":
            scopes.append(("block", None))
        elif scopes:
            scopes.pop()


def main(top):
    files = collections.defaultdict(set)
    for folder, subfolders, names in os.walk(top):
        # Build folders (build/, build-tsan/, …) lie at the top; hidden ones are git's and tools'.
        top_level = os.path.samefile(folder, top)
        subfolders[:] = [s for s in subfolders
                         if not s.startswith(".") and not (top_level and s.startswith("build"))]
        for name in names:
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                path = os.path.join(folder, name)
                for qualified in definitions(path):
                    files[qualified].add(os.path.relpath(path, top))
    clashes = {name: sorted(paths) for name, paths in files.items() if len(paths) > 1}
    for name in sorted(clashes):
        print(f"{name} is defined in {', '.join(clashes[name])}")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
