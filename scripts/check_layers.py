#!/usr/bin/python3
"""Checks that no source folder includes a header of a folder above it.

Reads the #include "..." lines of every C++ file (*.cpp, *.hpp, *.h) that git tracks or would
track, and holds each included header to the rule of the including file's folder. Prints one
line per violation (file:line: what is included and what the folder may include) and exits 1
when there is any, 0 otherwise. Headers in <...> are the standard library's or the system's and
are not checked.

The layers, from the bottom:
    ground/                      errors and the stop condition; includes nothing of the project
    numeric/                     ground
    network/, simulate/          ground and numeric (neither includes the other)
    exact/                       all of the above: the entry that calls them
    solver/                      the public headers only: the budgeted answer for every table
    batch/, python/              the public headers and solver/ (neither includes the other)
    dialogue/                    the public headers only
    cmake/                       configure-time probes of ground and numeric
The public headers are the interface: they include only public headers, so that the installed
package ships nothing else. Tests of a layer include that layer and what it may include, their
own folder and tests/support/ (which includes only the standard library and ground/); the
benchmarks, the fuzzers, the installed package's example and the Python module include public
headers only, plus what the rule below names.

The rules are closed under inclusion (a folder may include a header only where that header's own
rule is narrower than the folder's), so checking each file's direct includes checks everything it
reaches. A folder with C++ files and no rule is an error: a new folder declares its layer here.
"""

import fnmatch
import os
import re
import subprocess
import sys

PUBLIC = ["ground/*.hpp", "exact/vorlak.hpp", "simulate/simulate.hpp", "solver/solver.hpp",
          "solver/table.hpp"]
SUPPORT = ["tests/support/*"]

# Folder (the longest matching prefix wins): the headers its files may include beside their own
# folder's. A public header's rule is PUBLIC whatever its folder.
LIBRARY = {
    "ground": [],
    "numeric": ["ground/*"],
    "network": ["ground/*", "numeric/*"],
    "simulate": ["ground/*", "numeric/*"],
    "exact": ["ground/*", "numeric/*", "network/*", "simulate/*"],
    "solver": PUBLIC,
    "batch": PUBLIC + ["solver/*.hpp"],
    "dialogue": PUBLIC,
}
RULES = dict(LIBRARY)
for layer, below in LIBRARY.items():
    RULES["tests/" + layer] = below + [layer + "/*"] + SUPPORT
# The Monte Carlo tests hold their estimates to the exact package's p-values: its public header.
RULES["tests/simulate"] = RULES["tests/simulate"] + ["exact/vorlak.hpp"]
RULES.update({
    "tests/support": ["ground/*"],
    # vorlak_threads can make its threaded States with another stage rule (exact/parallel.hpp,
    # with what that header includes).
    "bench": PUBLIC + ["solver/*.hpp", "batch/*.hpp", "exact/parallel.hpp", "network/*",
                       "numeric/*"] + SUPPORT,
    # The package's fuzzer also runs calls in a State of small chunks (exact/parallel.hpp, with
    # what that header includes).
    "fuzz": PUBLIC + ["tests/support/seeded_random.hpp", "dialogue/computation.hpp",
                      "exact/parallel.hpp", "network/*", "numeric/*"],
    "batch/example": PUBLIC,
    "python": PUBLIC + ["solver/*.hpp"],
    "scripts": [],
    "cmake": ["ground/*", "numeric/*"],
})

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(root):
    """The C++ files git tracks or would track; every one below root outside build folders and
    hidden ones when root is no git checkout."""
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True, text=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [name for name in subfolders
                             if not name.startswith((".", "build"))]
            listed += [os.path.relpath(os.path.join(folder, name), root) for name in files]
    return sorted(path for path in listed
                  if path.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, path)))


def folder_of(path):
    """The longest folder prefix of path that has a rule, or None."""
    parts = os.path.dirname(path).split("/")
    for end in range(len(parts), 0, -1):
        folder = "/".join(parts[:end])
        if folder in RULES:
            return folder
    return None


def resolve(root, path, included):
    """The included header as a path from the root: beside the including file if it is there
    (the compiler looks there first) or the name is relative, else from the root (the one
    include directory)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
    if included.startswith(".") or os.path.isfile(os.path.join(root, beside)):
        return beside
    return os.path.normpath(included)


def matches(path, patterns):
    return any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns)


def layer_rule(folder):
    return RULES[folder] + [folder + "/*"]


def permitted(path, folder, header):
    """Whether the file may include the header: its folder's rule or its own folder; for a public
    header only the public headers among those (not even the rest of its own folder)."""
    if matches(path, PUBLIC) and not matches(header, PUBLIC):
        return False
    return matches(header, layer_rule(folder))


def rule_text(path, folder):
    rule = ", ".join(layer_rule(folder))
    if matches(path, PUBLIC):
        return f"a public header may include only the public headers among {rule}"
    return f"{folder}/ may include only {rule}"


def check(root):
    violations = []
    for path in source_files(root):
        folder = folder_of(path)
        if folder is None:
            violations.append(f"{path}: folder {os.path.dirname(path) or '.'}/ has no layer "
                              f"(declare it in scripts/check_layers.py)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if match and not permitted(path, folder, resolve(root, path, match.group(1))):
                    violations.append(f'{path}:{number}: includes "{match.group(1)}"; '
                                      f"{rule_text(path, folder)}")
    return violations


def main():
    # The tree to check: the argument, or the repository that holds this script.
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    violations = check(root)
    for violation in violations:
        print(violation)
    if violations:
        print(f"check_layers: {len(violations)} include(s) against the layers", file=sys.stderr)
        return 1
    print("check_layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
