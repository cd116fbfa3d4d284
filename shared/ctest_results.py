#!/usr/bin/python3 -I
"""ctest's results as its JUnit file gives them (--output-junit, ctest 3.21 or later, or a test
preset's outputJUnitFile, 3.25 or later), and why each test that did not run skipped, as the test
said it: a GoogleTest test's output holds "FILE:LINE: Skipped" and then its reason (one that a
fixture's set-up gave, before the test started, included), a Python test entry's unittest's
verbose "skipped 'reason'" at the end of a line. A reason that ctest cut short, past the size of
output it keeps, is given as far as it goes, and says so.

As a program:
    /usr/bin/python3 -I shared/ctest_results.py idle RESULTS.xml
prints one line for each test that did not run, "\t<name> (skipped)" or "\t<name> (disabled)",
nothing when all ran, for scripts that must know whether every test ran;
    /usr/bin/python3 -I shared/ctest_results.py reasons RESULTS.xml
prints "Why they did not run:" and a line for each reason of each such test, "\t<name>: <reason>"
(the further lines of a reason below it, indented, each escaped as the first is); nothing
when all ran; one line that says so when there is no RESULTS.xml (a run without the test preset,
or one that wrote its results elsewhere), since ctest's post-test command runs it after each run.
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
# What ctest puts in place of a test's output past the size it keeps, "..." ending what it kept.
CTEST_CUT = re.compile(r"\.\.\.\n\[This part of the test output was removed since it exceeds the "
                       r"threshold of (\d+) bytes\.\]\n?\Z")
# GoogleTest's line before a skip's reason, at the end of a line that the test's own output may
# have begun; a skip without a place of its own (a fixture's set-up skipped) is "unknown file".
GTEST_SKIPPED = re.compile(r".*(?::\d+|unknown file): Skipped")
# GoogleTest's lines of its own, which end a reason.
GTEST_MARK = re.compile(
    r"\[(?: RUN {6}| {7}OK |  SKIPPED |  FAILED  |  PASSED  | DISABLED |-{10}|={10})\]")
# unittest's verbose "skipped 'reason'" ends its line, after the test's name and " ... ", or
# after what the test printed itself.
UNITTEST_SKIPPED = re.compile(r"""skipped ('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")$""")
# One that ctest cut short: its start, to the end of what ctest kept.
UNITTEST_CUT = re.compile(r"""skipped (['"])((?:(?!\1)[^\\]|\\.)*\\?)$""")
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


def cut_short(reason, kept):
    return f"{reason}... (cut short: ctest keeps {kept} bytes of a test's output)"


def gtest_reasons(lines, kept=None):
    """What each skip said, from its "FILE:LINE: Skipped" to GoogleTest's next line of its own;
    a fixture's set-up that skips says why before the test starts, and the test's own skip then
    says nothing. kept: the bytes ctest kept of the output, when it cut the rest."""
    found, reason = [], None
    for line in lines:
        skipped = GTEST_SKIPPED.fullmatch(line)
        if skipped or GTEST_MARK.match(line):
            if reason is not None:
                found.append("\n".join(reason).strip("\n"))
            reason = [] if skipped else None
        elif reason is not None:
            reason.append(line)
    if reason is not None and kept is not None:
        found.append(cut_short("\n".join(reason).strip("\n"), kept))
    return found


def unquoted(text):
    """A reason as unittest wrote it, by repr()."""
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return text


def unquoted_start(quote, start):
    """The start of a reason that ctest cut short, perhaps within an escape, which is left out:
    none is longer than ten characters ("\\U0001f600")."""
    for end in range(len(start), max(len(start) - 10, -1), -1):
        try:
            return ast.literal_eval(quote + start[:end] + quote)
        except (ValueError, SyntaxError):
            pass
    return start


def unittest_reasons(lines, kept=None):
    found = []
    for line in lines:
        match = UNITTEST_SKIPPED.search(line)
        if match:
            found.append(unquoted(match.group(1)))
    if kept is not None and lines and (match := UNITTEST_CUT.search(lines[-1])):
        found.append(cut_short(unquoted_start(match.group(1), match.group(2)), kept))
    return found


def reasons_of(case):
    """Why a test did not run, each reason once, in the order it gave them."""
    if case.get("status") == "disabled":
        return ["disabled"]
    output = case.findtext("system-out") or ""
    cut = CTEST_CUT.search(output)
    kept = int(cut.group(1)) if cut else None
    # At newlines alone, as the tests write them: splitlines() would also break a reason at a
    # character such as U+2028, which shown() writes out instead.
    lines = output[: cut.start() if cut else None].split("\n")
    given = [r for r in gtest_reasons(lines, kept) + unittest_reasons(lines, kept) if r.strip()]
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
        # Said, so that a run without results is not taken for one in which every test ran.
        print(f"Why a test did not run is not read: this run of ctest wrote no results to "
              f"{shown(path)}, which the test preset has it write")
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
