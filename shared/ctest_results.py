#!/usr/bin/python3 -I
"""ctest's results as its JUnit file gives them (--output-junit, ctest 3.21 or later, or a test
preset's outputJUnitFile, 3.25 or later), and why each test that did not run skipped, as the test
said it: a GoogleTest test's output holds "FILE:LINE: Skipped" and then its reason, a Python
test entry's unittest's verbose "... skipped 'reason'".

As a program:
    /usr/bin/python3 -I shared/ctest_results.py idle RESULTS.xml
prints one line for each test that did not run, "\t<name> (skipped)" or "\t<name> (disabled)",
nothing when all ran, for scripts that must know whether every test ran;
    /usr/bin/python3 -I shared/ctest_results.py reasons RESULTS.xml
prints "Why they did not run:" and a line for each reason of each such test, "\t<name>: <reason>"
(the further lines of a reason below it, indented), nothing when all ran or when there is no
RESULTS.xml (a run that wrote its results elsewhere), as ctest's post-test command.
Both exit with status 1 and a one-line reason when the file cannot be read.
"""

import ast
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The checkout is never touched, not even by Python's bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from shown import shown  # noqa: E402

# ctest's word for a test that returned its SKIP_RETURN_CODE or lacked a required file.
SAID = {"notrun": "skipped"}
# What ctest says of a skip itself when the test said why in its output, or said nothing.
CTEST_MARKS = re.compile(r"SKIP_RETURN_CODE=\d+|SKIP_REGULAR_EXPRESSION_MATCHED")
GTEST_SKIPPED = re.compile(r"(?:.+:\d+|unknown file): Skipped")
GTEST_TEST_END = "[  SKIPPED ] "
UNITTEST_SKIPPED = re.compile(r"""(?:^|\.\.\. )skipped ('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")$""")
NO_REASON = "no reason given"


def cases(path):
    """Each test ctest knew of, in its order, as its testcase element. Raises OSError or
    ElementTree.ParseError when the file cannot be read."""
    return list(ElementTree.parse(path).getroot().iter("testcase"))


def read(path):
    """Each test ctest knew of, in its order, as (name, status): status is run, fail, notrun or
    disabled."""
    return [(case.get("name"), case.get("status")) for case in cases(path)]


def ran(status):
    return status in ("run", "fail")


def said(status):
    """A status in the words a report uses."""
    return SAID.get(status, status)


def idle(pairs):
    """The lines that name the tests that did not run, each with why."""
    return [f"\t{name} ({said(status)})" for name, status in pairs if not ran(status)]


def gtest_reasons(lines):
    found, reason = [], None
    for line in lines:
        if GTEST_SKIPPED.fullmatch(line):
            reason = []
        elif reason is not None and line.startswith(GTEST_TEST_END):
            found.append("\n".join(reason).strip("\n"))
            reason = None
        elif reason is not None:
            reason.append(line)
    return found


def unittest_reasons(lines):
    found = []
    for line in lines:
        match = UNITTEST_SKIPPED.search(line)
        if match:
            try:
                found.append(ast.literal_eval(match.group(1)))
            except (ValueError, SyntaxError):
                found.append(match.group(1))
    return found


def reasons_of(case):
    """Why a test did not run, each reason once, in the order it gave them."""
    if case.get("status") == "disabled":
        return ["disabled"]
    output = case.findtext("system-out") or ""
    # At newlines alone, as the tests write them: splitlines() would also break a reason at a
    # character such as U+2028, which shown() writes out instead.
    lines = output.split("\n")
    given = [r for r in gtest_reasons(lines) + unittest_reasons(lines) if r.strip()]
    if not given:
        skipped = case.find("skipped")
        message = skipped.get("message", "") if skipped is not None else ""
        if message and not CTEST_MARKS.fullmatch(message):
            # ctest did not run it (a required file or the program missing), and its output is
            # ctest's own line saying which.
            given = [output.strip() or message]
        else:
            given = [NO_REASON]
    return list(dict.fromkeys(given))


def reasons(found):
    """The report of why the tests that did not run skipped, by name; no lines when all ran."""
    lines = []
    for case in sorted(found, key=lambda case: case.get("name") or ""):
        if ran(case.get("status")):
            continue
        for reason in reasons_of(case):
            first, *more = reason.split("\n")
            lines.append(f"\t{shown(case.get('name') or '')}: {shown(first)}")
            lines.extend(f"\t\t{shown(line)}" for line in more)
    return ["Why they did not run:"] + lines if lines else []


def main(args):
    if len(args) != 2 or args[0] not in ("idle", "reasons"):
        print("usage: ctest_results.py idle|reasons RESULTS.xml", file=sys.stderr)
        return 2
    command, path = args
    if command == "reasons" and not os.path.lexists(path):
        return 0
    try:
        found = cases(path)
    except (OSError, ElementTree.ParseError) as error:
        reason = getattr(error, "strerror", None) or error
        print(f"ctest_results.py: cannot read {shown(path)}: {reason}", file=sys.stderr)
        return 1
    if command == "idle":
        lines = idle((case.get("name"), case.get("status")) for case in found)
    else:
        lines = reasons(found)
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
