#!/usr/bin/python3 -I
"""Which tests ctest knows of, as the names of two lists, held against each other: a build's own
list (`ctest --show-only=json-v1`) or the tests a run gave results for (its JUnit file, as
shared/ctest_results.py reads it), so that CI fails when the tests that ran are not the tests
that the build defines, or when two runs ran other tests.

As a program:
    /usr/bin/python3 -I shared/ctest_lists.py compare EXPECTED FOUND
prints a line for each test in EXPECTED and not in FOUND, "\t<name> (missing)", and for each in
FOUND and not in EXPECTED, "\t<name> (added)", nothing when both hold the same tests; each of
EXPECTED and FOUND is a ctest list (JSON) or ctest's results (JUnit XML), told apart by what it
holds. Exits with status 1 and a one-line reason when a file cannot be read.
"""

import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The checkout is never touched, not even by Python's bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import ctest_results  # noqa: E402
from shown import shown  # noqa: E402


def names(path):
    """The names of the tests in a ctest list or in ctest's results, in their order. Raises
    OSError, ValueError (JSON) or ElementTree.ParseError when the file cannot be read."""
    with open(path, "rb") as f:
        start = f.read(64).lstrip()
    if start.startswith(b"<"):
        return [name for name, _ in ctest_results.read(path)]
    with open(path, "rb") as f:
        listed = json.load(f)
    # As the JUnit file's reader gets them: XML reads a tab or line break in an attribute, where
    # ctest writes a test's name, as a space.
    return [re.sub(r"[\t\n\r]", " ", test["name"]) for test in listed["tests"]]


def compare(expected, found):
    """The lines that name each test missing from found or added to it."""
    expected_set, found_set = set(expected), set(found)
    return ([f"\t{shown(name)} (missing)" for name in expected if name not in found_set]
            + [f"\t{shown(name)} (added)" for name in found if name not in expected_set])


def main(args):
    if len(args) != 3 or args[0] != "compare":
        print("usage: ctest_lists.py compare EXPECTED FOUND", file=sys.stderr)
        return 2
    lists = []
    for path in args[1:]:
        try:
            lists.append(names(path))
        except (OSError, ValueError, KeyError, TypeError, ElementTree.ParseError) as error:
            reason = getattr(error, "strerror", None) or error
            print(f"ctest_lists.py: cannot read {shown(path)}: {reason}", file=sys.stderr)
            return 1
    for line in compare(*lists):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
