#!/usr/bin/env python3
"""Checks that every library includes only the layers below it.

Scans the `#include "..."` lines of every tracked .h/.cpp/.cc file (git ls-files) against the
table below, and the target_link_libraries lines of the platform and toolkit CMake files, which
may link only their own and lower libraries. Prints each violation as
`file:line: <folder> may not include <header>` (or `... may not link <library>`) and exits 1 when
there is one, 0 when there is none, 2 when the tree cannot be read.

Usage: check-layers.py [--root DIR]   (DIR defaults to the checkout holding this script)
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

EVERYTHING = {
    "platform", "toolkit", "server/identity", "server/config", "server/snp", "server/engine",
    "server/app", "frontend/opcua", "tools", "tests", "bench", "fuzz", "chooser",
}

# Folder -> the folders its files may include (a file belongs to the longest folder naming it).
LAYERS = {
    "platform": {"platform"},
    "toolkit": {"platform", "toolkit"},
    # Constants of the product's identity, a header library every layer may include.
    "server/identity": {"server/identity"},
    "server/config": {"platform", "toolkit", "server/identity", "server/config"},
    "server/snp": {"platform", "toolkit", "server/identity", "server/snp"},
    "server/engine": {
        "platform", "toolkit", "server/identity", "server/config", "server/snp", "server/engine",
    },
    # The OPC UA front end sees only the engine's API.
    "frontend/opcua": {"platform", "toolkit", "frontend/opcua"},
    "server/app": {
        "platform", "toolkit", "server/identity", "server/config", "server/snp", "server/engine",
        "frontend/opcua", "server/app",
    },
    "tools": EVERYTHING,
    "tests": EVERYTHING,
    "bench": EVERYTHING,
    "fuzz": EVERYTHING,
    # The chooser shares only the registry store and the product's identity with the server.
    "chooser": {"platform", "server/identity", "chooser"},
}

# Files that may include one folder more than their folder's row: (file pattern, folder).
FILE_RULES = [
    # The item tag binds to the product's address-space nodes; its test builds them.
    ("server/snp/snp_tag.*", "server/config"),
    ("server/snp/snp_tag_test.cpp", "server/config"),
]

# Departures from the layers that are still to be removed: (file pattern, folder).
EXCEPTIONS = [
    # The configuration still takes item rules (access rights, register counts) and the port
    # and device records from the driver; they are to move so that it only parses rows.
    ("server/config/*", "server/snp"),
]

# What the CMake targets of a folder may link besides the libraries its lower folders define.
LINK_LAYERS = {
    "platform": {"platform"},
    "toolkit": {"platform", "toolkit"},
    "frontend/opcua": {"platform", "toolkit", "frontend/opcua"},
}
EXTERNAL_LINKS = {"Threads::Threads"}
LINK_KEYWORDS = {
    "PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
}

SOURCE_SUFFIXES = (".h", ".cpp", ".cc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The longest folder of LAYERS that holds `path`, or None."""
    best = None
    for folder in LAYERS:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(including, header, tracked):
    """The repository path an include names: beside the including file, else from the root.
    A bare name that is neither (a generated file such as moc output) stays beside it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), header))
    from_root = os.path.normpath(header)
    if beside in tracked:
        return beside
    if from_root in tracked:
        return from_root
    return beside if "/" not in header else from_root


def allowed_extra(path, rules):
    return {folder for pattern, folder in rules if fnmatch.fnmatchcase(path, pattern)}


def check_includes(root, files, tracked):
    problems = []
    for path in files:
        full = os.path.join(root, path)
        if not os.path.isfile(full):  # deleted in the work tree, not yet committed
            continue
        own = folder_of(path)
        if own is None:
            problems.append(f"{path}:1: {path.split('/')[0]} has no row in the layer table")
            continue
        allowed = LAYERS[own] | allowed_extra(path, FILE_RULES) | allowed_extra(path, EXCEPTIONS)
        with open(full, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                header = match.group(1)
                target = folder_of(resolve(path, header, tracked))
                # Headers outside every layer are external (system or third-party).
                if target is not None and target not in allowed:
                    problems.append(f"{path}:{number}: {own} may not include {header}")
    return problems


def strip_cmake_comments(text):
    return "\n".join(re.sub(r'#.*$', "", line) for line in text.split("\n"))


def cmake_commands(text, name):
    """(line, arguments) of each call of `name` in CMake text."""
    text = strip_cmake_comments(text)
    for match in re.finditer(r'\b' + name + r'\s*\(', text, re.IGNORECASE):
        end = text.find(")", match.end())
        if end < 0:
            end = len(text)
        line = text.count("\n", 0, match.start()) + 1
        yield line, text[match.end():end].split()


def check_links(root, tracked):
    cmake_files = {}
    for folder in LINK_LAYERS:
        cmake_files[folder] = sorted(
            p for p in tracked
            if p.startswith(folder + "/")
            and (os.path.basename(p) == "CMakeLists.txt" or p.endswith(".cmake"))
            and os.path.isfile(os.path.join(root, p)))
    texts = {}
    libraries = {}
    for folder, paths in cmake_files.items():
        libraries[folder] = set()
        for path in paths:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                texts[path] = f.read()
            for _, args in cmake_commands(texts[path], "add_library"):
                if args:
                    libraries[folder].add(args[0])
    problems = []
    for folder, paths in cmake_files.items():
        allowed = set(EXTERNAL_LINKS)
        for lower in LINK_LAYERS[folder]:
            allowed |= libraries.get(lower, set())
        for path in paths:
            for line, args in cmake_commands(texts[path], "target_link_libraries"):
                for library in args[1:]:
                    if library not in LINK_KEYWORDS and library not in allowed:
                        problems.append(f"{path}:{line}: {folder} may not link {library}")
    return problems


def tracked_files(root):
    result = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if result.returncode != 0:
        print(f"check-layers: cannot list the files of {root}: "
              f"{result.stderr.decode(errors='replace').strip()}", file=sys.stderr)
        sys.exit(2)
    return [p for p in result.stdout.decode("utf-8", errors="replace").split("\0") if p]


def main():
    parser = argparse.ArgumentParser(description="Checks the include and link layers.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(
        __file__))), help="the checkout to check")
    args = parser.parse_args()
    tracked = tracked_files(args.root)
    sources = [p for p in tracked if p.endswith(SOURCE_SUFFIXES)]
    problems = check_includes(args.root, sources, set(tracked)) + check_links(args.root, tracked)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except OSError as error:
        print(f"check-layers: {error}", file=sys.stderr)
        sys.exit(2)
