#!/usr/bin/python3 -I
"""ctest's results as its --output-junit file gives them (ctest 3.21 or later).

As a program, for scripts that must know whether every test ran:
    /usr/bin/python3 -I shared/ctest_results.py idle RESULTS.xml
prints one line for each test that did not run, "\t<name> (skipped)" or "\t<name> (disabled)",
nothing when all ran, and exits with status 1 and a one-line reason when the file cannot be read.
"""

import sys
import xml.etree.ElementTree as ElementTree

# ctest's word for a test that returned its SKIP_RETURN_CODE or lacked a required file.
SAID = {"notrun": "skipped"}


def read(path):
    """Each test ctest knew of, in its order, as (name, status): status is run, fail, notrun or
    disabled. Raises OSError or ElementTree.ParseError when the file cannot be read."""
    suite = ElementTree.parse(path).getroot()
    return [(case.get("name"), case.get("status")) for case in suite.iter("testcase")]


def ran(status):
    return status in ("run", "fail")


def said(status):
    """A status in the words a report uses."""
    return SAID.get(status, status)


def idle(cases):
    """The lines that name the tests that did not run, each with why."""
    return [f"\t{name} ({said(status)})" for name, status in cases if not ran(status)]


def main(args):
    if len(args) != 2 or args[0] != "idle":
        print("usage: ctest_results.py idle RESULTS.xml", file=sys.stderr)
        return 2
    try:
        cases = read(args[1])
    except (OSError, ElementTree.ParseError) as error:
        reason = getattr(error, "strerror", None) or error
        print(f"ctest_results.py: cannot read {args[1]!r}: {reason}", file=sys.stderr)
        return 1
    for line in idle(cases):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
