#!/usr/bin/python3 -I
"""The modules in shared/ that tools/, .ci/ and the tests import, tested here on their own: the
reading of ctest's results, the one-line display of text from outside, and the holding of the
signals that end a run."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
# The checkout is left as it was: no bytecode cache in shared/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "shared"))
import signals  # noqa: E402
from shown import shown  # noqa: E402

READER = os.path.join(TOP, "shared", "ctest_results.py")


def junit(*cases):
    """A JUnit file as ctest writes it, of (name, status, output, ctest's message of a skip)."""
    suite = ElementTree.Element("testsuite", name="(empty)", tests=str(len(cases)))
    for name, status, output, message in cases:
        case = ElementTree.SubElement(suite, "testcase", name=name, classname=name,
                                      status=status)
        if message is not None:
            ElementTree.SubElement(case, "skipped", message=message)
        ElementTree.SubElement(case, "system-out").text = output
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ElementTree.tostring(suite, "unicode")


def gtest_output(name, *reason_lines):
    """What a GoogleTest test that skips prints, its reason as GTEST_SKIP() << gives it."""
    return (f"Running main() from ./googletest/src/gtest_main.cc\n"
            f"Note: Google Test filter = {name}\n[ RUN      ] {name}\n"
            f"/home/a user/quadspray/tests/x_test.cpp:12: Skipped\n"
            + "".join(line + "\n" for line in reason_lines)
            + f"[  SKIPPED ] {name} (0 ms)\n[  PASSED  ] 0 tests.\n"
            f"[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] {name}\n")


def unittest_output(*tests):
    """What a Python test entry run with unittest -v prints, of (test, reason or None)."""
    lines = [f"{test} (entry.Case.{test}) ... " + (f"skipped {reason!r}" if reason is not None
                                                    else "ok") for test, reason in tests]
    return "\n".join(lines) + f"\n\n{'-' * 70}\nRan {len(tests)} tests in 0.001s\n\nOK\n"


GTEST_SKIP = "SKIP_REGULAR_EXPRESSION_MATCHED"
ENTRY_SKIP = "SKIP_RETURN_CODE=77"


class CtestResults(unittest.TestCase):
    """shared/ctest_results.py as CI and ctest's post-test command call it."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="shared-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def run_reader(self, *args):
        return subprocess.run(["/usr/bin/python3", "-I", READER, *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def test_names_each_test_that_did_not_run(self):
        cases = "".join(f'<testcase name="{name}" classname="{name}" status="{status}"/>\n'
                        for name, status in (("A.ran", "run"), ("B.skipped", "notrun"),
                                             ("C failed", "fail"), ("D.disabled", "disabled"),
                                             ("E.skipped", "notrun")))
        for text, printed in ((f'<?xml version="1.0"?>\n<testsuite tests="5">\n{cases}</testsuite>',
                               b"\tB.skipped (skipped)\n\tD.disabled (disabled)\n"
                               b"\tE.skipped (skipped)\n"),
                              ('<testsuite tests="1"><testcase name="A" status="run"/></testsuite>',
                               b""),
                              ('<testsuite name="(empty)" tests="0"/>', b"")):
            with self.subTest(text=text):
                done = self.run_reader("idle", self.write("results.xml", text))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, printed, b""))

    def test_why_each_test_did_not_run(self):
        odd = "one; 50% [a] \\ b ]"
        for name, cases, printed in (
                ("a GoogleTest test's reason",
                 [("A.Skips", "notrun", gtest_output("A.Skips", "needs root"), GTEST_SKIP)],
                 ["\tA.Skips: needs root"]),
                ("a Python entry's reason",
                 [("tools.preview", "notrun",
                   unittest_output(("test_draws", "gnuplot is not installed (gnuplot-nox)")),
                   ENTRY_SKIP)],
                 ["\ttools.preview: gnuplot is not installed (gnuplot-nox)"]),
                ("what a list or a pattern would split or swallow",
                 [("A.Odd", "notrun", gtest_output("A.Odd", odd), GTEST_SKIP),
                  ("py.odd", "notrun", unittest_output(("test_odd", odd + " it's \"q\"")),
                   ENTRY_SKIP)],
                 [f"\tA.Odd: {odd}", f"\tpy.odd: {odd} it's \"q\""]),
                ("a reason of several lines",
                 [("A.Lines", "notrun", gtest_output("A.Lines", "first", "second", ""),
                   GTEST_SKIP),
                  ("py.lines", "notrun", unittest_output(("test_lines", "first\nsecond")),
                   ENTRY_SKIP)],
                 ["\tA.Lines: first", "\t\tsecond", "\tpy.lines: first", "\t\tsecond"]),
                ("no reason",
                 [("A.Silent", "notrun", gtest_output("A.Silent", ""), GTEST_SKIP),
                  ("py.silent", "notrun", "", ENTRY_SKIP),
                  ("Off", "disabled", "Disabled", None)],
                 ["\tA.Silent: no reason given", "\tOff: disabled",
                  "\tpy.silent: no reason given"]),
                ("ctest's own reason",
                 [("needs", "notrun", "Unable to find required file: /x y/z",
                   "Required Files Missing")],
                 ["\tneeds: Unable to find required file: /x y/z"]),
                ("each reason of a test once",
                 [("py.some", "notrun",
                   unittest_output(("test_a", "no root"), ("test_b", "no gnuplot"),
                                   ("test_c", "no root"), ("test_d", None)), ENTRY_SKIP)],
                 ["\tpy.some: no root", "\tpy.some: no gnuplot"]),
                ("only the reasons of tests that did not run, on lines of their own",
                 [("Ran", "run", gtest_output("Ran", "not a reason"), None),
                  ("Failed", "fail", unittest_output(("test_f", "nor this")), None),
                  # ctest writes a control character that XML cannot hold as
                  # [NON-XML-CHAR-0x1B]; these it can.
                  ("Evil", "notrun", gtest_output("Evil", "tab\there\u2028next\x85"),
                   GTEST_SKIP),
                  ("A line of its own", "notrun",
                   "Skipped\nprinted by the test\n" + gtest_output("x", "real"), GTEST_SKIP)],
                 ["\tA line of its own: real", "\tEvil: tab\\there\\u2028next\\x85"]),
                ("every test ran", [("Ran", "run", "", None), ("Failed", "fail", "", None)], [])):
            with self.subTest(name):
                done = self.run_reader("reasons", self.write("results.xml", junit(*cases)))
                expected = ["Why they did not run:"] + printed if printed else []
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout.decode(), "".join(f"{line}\n" for line in expected))

    def test_unreadable_results(self):
        for args, status in ((["idle", os.path.join(self.root, "missing.xml")], 1),
                             (["idle", self.write("cut.xml", "<testsuite><testcase name=")], 1),
                             (["reasons", self.write("cut.xml", "<testsuite><testcase name=")], 1),
                             (["idle", self.write("empty.xml", "")], 1),
                             (["idle", self.root], 1),
                             (["reasons", self.root], 1),
                             (["idle"], 2),
                             (["all", self.write("ok.xml", "<testsuite/>")], 2)):
            with self.subTest(args=args):
                done = self.run_reader(*args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
        # A run that wrote its results elsewhere, or none, has no reasons to give.
        done = self.run_reader("reasons", os.path.join(self.root, "missing.xml"))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))


class Shown(unittest.TestCase):
    def test_cases(self):
        for text, expected in (
                ("plain name.an8", "plain name.an8"),
                ("fa\u00e7ade \u2014 \u65e5", "fa\u00e7ade \u2014 \u65e5"),
                ("back\\slash", "back\\slash"),
                ("new\nline\r\tend", "new\\nline\\r\\tend"),
                ("\x1b[31mred\x7f", "\\x1b[31mred\\x7f"),
                ("\x85\u2028\u2029\u200b", "\\x85\\u2028\\u2029\\u200b"),
                # A name os.fsdecode could not decode shows its bytes.
                (os.fsdecode(b"\xff\xfe.an8"), "\\xff\\xfe.an8"),
                ("", ""),
                (b"fa\xc3\xa7ade \xe2\x80\x94", b"fa\xc3\xa7ade \xe2\x80\x94"),
                (b"\xff\xfe\x01\x7f.an8", b"\\xff\\xfe\\x01\\x7f.an8"),
                (b"a\nb\xe2\x80\xa8c", b"a\\nb\\u2028c"),
                # A UTF-8 sequence cut short is bytes that are not UTF-8.
                (b"\xe2\x80", b"\\xe2\\x80"),
                (b"", b"")):
            with self.subTest(text=text):
                self.assertEqual(shown(text), expected)

    def test_limit(self):
        for text, limit, expected in (("abcdef", 3, "abc..."),
                                      ("abc", 3, "abc"),
                                      # Counted in what is shown.
                                      ("\n\n", 3, "\\n\\..."),
                                      (b"abcdef", 3, b"abc..."),
                                      ("abcdef", None, "abcdef")):
            with self.subTest(text=text, limit=limit):
                self.assertEqual(shown(text, limit), expected)

    def test_every_character_and_byte_gives_one_printable_line(self):
        for code in range(sys.maxunicode + 1):
            line = shown(chr(code))
            if not line.isprintable():
                self.fail(f"U+{code:04X} is shown as {line!r}")
        for byte in range(256):
            line = shown(bytes([byte]) + b"x")
            with self.subTest(byte=byte):
                self.assertTrue(line.decode().isprintable(), line)


class Held(unittest.TestCase):
    """signals.held(), with a handler that records each ending signal it is given."""

    def setUp(self):
        self.given = []
        for number in signals.ENDINGS:
            self.addCleanup(signal.signal, number, signal.signal(number, self.record))
        self.addCleanup(signal.pthread_sigmask, signal.SIG_SETMASK,
                        signal.pthread_sigmask(signal.SIG_BLOCK, []))

    def record(self, number, _frame):
        self.given.append(number)

    def blocked(self):
        return signal.pthread_sigmask(signal.SIG_BLOCK, []) & signals.ENDINGS

    def test_a_signal_that_comes_in_the_block_is_taken_at_its_end(self):
        self.assertEqual(signals.ENDINGS, {signal.SIGHUP, signal.SIGINT, signal.SIGTERM})
        for number in signals.ENDINGS:
            with self.subTest(signal=number.name):
                self.given.clear()
                with signals.held() as before:
                    os.kill(os.getpid(), number)
                    self.assertEqual(self.given, [])
                    self.assertEqual(signal.sigpending() & signals.ENDINGS, {number})
                    self.assertEqual(self.blocked(), signals.ENDINGS)
                self.assertEqual(self.given, [number])
                self.assertEqual(self.blocked(), set())
                # What a child started in the block is to begin with.
                self.assertEqual(before & signals.ENDINGS, set())

    def test_the_mask_from_before_comes_back_however_the_block_ends(self):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
        with self.assertRaises(KeyError):
            with signals.held():
                raise KeyError("ends the block")
        self.assertEqual(self.blocked(), {signal.SIGHUP})
        # An inner block leaves them held for the outer one.
        with signals.held():
            with signals.held() as before:
                pass
            self.assertEqual(before & signals.ENDINGS, signals.ENDINGS)
            self.assertEqual(self.blocked(), signals.ENDINGS)
        self.assertEqual(self.blocked(), {signal.SIGHUP})
        with signals.held({signal.SIGTERM}):
            self.assertEqual(self.blocked(), {signal.SIGHUP, signal.SIGTERM})
        self.assertEqual(self.given, [])


if __name__ == "__main__":
    unittest.main()
