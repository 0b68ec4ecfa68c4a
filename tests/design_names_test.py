#!/usr/bin/env python3
"""Every name the design document writes in backticks is a name in the tree.

doc/design.md writes the names of the code in backticks: files and folders,
types, functions, members, constants, switches and settings. Each word of
every such span (fenced blocks aside) must be found in the tree:
- a path below one of the project's own folders (src/, tests/, bench/,
  cmake/, doc/, .ci/) is a file or folder there, or a pattern (*) that
  matches one;
- `Type::member` is a type and a member that one file of the code names
  both of;
- anything else is a whole word of the code (the sources, the tests, the
  benchmarks, the build and CI files), as written or with its backslashes
  doubled as a C++ string writes them.
A name that moved or no longer exists fails, with the line it stands on.
Usage: design_names_test.py SOURCE_DIRECTORY
"""
import fnmatch
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."
document = os.path.join(root, "doc", "design.md")
own_folders = ("src/", "tests/", "bench/", "cmake/", "doc/", ".ci/")
code_places = ["src", "tests", "bench", "cmake", ".ci", "CMakeLists.txt", "CMakePresets.json"]

paths = set()
texts = {}
checker = "tests/design_names_test.py"
for place in code_places:
    full = os.path.join(root, place)
    if os.path.isfile(full):
        files = [place]
    else:
        files = []
        for directory, _, names in os.walk(full):
            for name in names:
                files.append(os.path.relpath(os.path.join(directory, name), root))
    for path in files:
        path = path.replace(os.sep, "/")
        paths.add(path)
        if path == checker:
            continue
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                texts[path] = f.read()
        except (UnicodeDecodeError, OSError):
            pass
for directory, _, names in os.walk(os.path.join(root, "doc")):
    for name in names:
        paths.add(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
folders = {p.rsplit("/", 1)[0] + "/" for p in paths if "/" in p}
folders |= {f[: i + 1] for f in list(folders) for i in range(len(f)) if f[i] == "/"}
basenames = {p.rsplit("/", 1)[-1] for p in paths}


def found_as_word(word, text):
    for form in {word, word.replace("\\", "\\\\")}:
        pattern = r"(?<![A-Za-z0-9_])" + re.escape(form) + r"(?![A-Za-z0-9_])"
        if re.search(pattern, text):
            return True
    return False


def in_code(word):
    return any(found_as_word(word, text) for text in texts.values())


def problem(word):
    """Why `word` names nothing in the tree; None where it does."""
    if word.startswith(own_folders):
        if "*" in word:
            if any(fnmatch.fnmatch(p, word) for p in paths):
                return None
            return "no file matches it"
        if word in paths or (word.endswith("/") and word in folders):
            return None
        return "no such file or folder"
    if "::" in word:
        parts = [p for p in word.split("::") if p]
        if parts[0] == "std":
            return None if in_code(word) else "not used by the code"
        for text in texts.values():
            if all(found_as_word(p, text) for p in parts):
                return None
        return "no file of the code names " + " and ".join(parts)
    if "*" in word:
        pattern = word.replace("*", "")
        if any(pattern in b for b in basenames):
            return None
        return "no file matches it"
    if word in basenames or in_code(word) or (word.endswith("/") and in_code(word.rstrip("/"))):
        return None
    return "not in the code"


token = re.compile(r"[A-Za-z0-9_./\\:*?$+-]+")
failures = []
names = 0
with open(document, encoding="utf-8") as f:
    fenced = False
    for number, line in enumerate(f, 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            continue
        for span in re.findall(r"`([^`]+)`", line):
            for word in token.findall(span):
                word = word.rstrip(".,:;")
                # Operators, numbers and one-letter placeholders name nothing.
                if len(word) < 2 or re.fullmatch(r"[-+*/<=>&|.0-9]+", word):
                    continue
                names += 1
                why = problem(word)
                if why:
                    failures.append(f"doc/design.md:{number}: `{word}`: {why}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
if names == 0:
    print("no name in backticks found in doc/design.md")
    sys.exit(1)
print(f"{names} names in backticks in doc/design.md are names in the tree")
