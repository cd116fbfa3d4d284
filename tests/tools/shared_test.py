#!/usr/bin/python3 -I
"""The modules in shared/ that tools/, .ci/ and the tests import, tested here on their own: the
reading of ctest's results, and ctest's post-test command that prints why tests did not run
(tests/skip_reasons.cmake), the one-line display of text from outside, in the locale's encoding,
the holding of the signals that end a run, and the snapshot of a tree by which tests hold it to be
left as it was. They hold under any locale: the tests' own text goes to files as UTF-8."""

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
import trees  # noqa: E402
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


NOT_READ = ("Why a test did not run is not read: this run of ctest wrote no results to {}, "
            "which the test preset has it write\n")
GTEST_SKIP = "SKIP_REGULAR_EXPRESSION_MATCHED"
ENTRY_SKIP = "SKIP_RETURN_CODE=77"
# What ctest keeps of a test's output past the size it keeps, after what it kept.
CUT = ("...\n[This part of the test output was removed since it exceeds the threshold of 307200 "
       "bytes.]\n")
KEPT = "... (cut short: ctest keeps 307200 bytes of a test's output)"


class CtestResults(unittest.TestCase):
    """shared/ctest_results.py as CI and ctest's post-test command call it."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="shared-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def run_reader(self, *args):
        return subprocess.run([sys.executable, "-I", READER, *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as file:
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
                # Each line shown as the first is, a control character written out.
                ("a reason of several lines",
                 [("A.Lines", "notrun", gtest_output("A.Lines", "first", "sec\x85ond\u2028", ""),
                   GTEST_SKIP),
                  ("py.lines", "notrun", unittest_output(("test_lines", "first\nsec\x1bond")),
                   ENTRY_SKIP)],
                 ["\tA.Lines: first", "\t\tsec\\x85ond\\u2028", "\tpy.lines: first",
                  "\t\tsec\\x1bond"]),
                # unittest writes its skip on a line of its own after a line the test finished,
                # and after the test's own words on a line it left unfinished; so does
                # GoogleTest.
                ("a reason after what the test printed",
                 [("py.own", "notrun", "test_a (entry.Case.test_a) ... printed by the test\n"
                   "skipped 'on a line of its own'\n", ENTRY_SKIP),
                  ("py.after", "notrun", "test_a (entry.Case.test_a) ... unfinishedskipped "
                   "'after an unfinished line'\n", ENTRY_SKIP),
                  ("A.After", "notrun", gtest_output("A.After", "after").replace(
                      "/home/a user", "unfinished/home/a user"), GTEST_SKIP)],
                 ["\tA.After: after", "\tpy.after: after an unfinished line",
                  "\tpy.own: on a line of its own"]),
                # A fixture's set-up that skips says why before the test starts, and the test's
                # own skip, from no place of its own, says nothing.
                ("a fixture's set-up",
                 [("S.T", "notrun", "[----------] 1 test from S\nx_test.cpp:5: Skipped\n"
                   "no gnuplot\n[ RUN      ] S.T\nunknown file: Skipped\n\n"
                   "[  SKIPPED ] S.T (0 ms)\n", GTEST_SKIP)],
                 ["\tS.T: no gnuplot"]),
                # Cut short within the reason, an escape among the last characters cut too.
                ("longer than ctest keeps",
                 [("py.long", "notrun",
                   "test_a (entry.Case.test_a) ... skipped 'it\\'s long\\x1" + CUT, ENTRY_SKIP),
                  ("A.Long", "notrun", "[ RUN      ] A.Long\nx_test.cpp:1: Skipped\nlong\n"
                   "longer" + CUT, GTEST_SKIP)],
                 ["\tA.Long: long", "\t\tlonger" + KEPT, "\tpy.long: it's long" + KEPT]),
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
        # A run that wrote its results elsewhere, or none, has no reasons to give, and says so.
        missing = os.path.join(self.root, "missing.xml")
        done = self.run_reader("reasons", missing)
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (0, NOT_READ.format(missing), b""))


# A project of two tests, one that skips saying why, with ctest's post-test command as the suite
# has it; {skip_reasons}, {python} and {reader} are filled in.
POST_TEST_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(reasons NONE)
enable_testing()
include([==[{skip_reasons}]==])
add_test(NAME skips COMMAND [==[{python}]==] -c
  "print('test_a (entry.Case.test_a) ... skipped ' + repr('needs gnuplot')); raise SystemExit(77)")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME passes COMMAND [==[{python}]==] -c "")
quadspray_skip_reasons("${{CMAKE_BINARY_DIR}}/Testing/results.xml" [==[{python}]==]
                       [==[{reader}]==])
"""


class PostTest(unittest.TestCase):
    """ctest's post-test command (tests/skip_reasons.cmake) on a project of its own, its sources
    and its build in a path with blanks and quotes: the reasons of the run that wrote the results
    it reads, and of no other."""

    def setUp(self):
        self.cmake = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")
        self.ctest_command = os.environ.get("CTEST_COMMAND") or shutil.which("ctest")
        if not self.cmake or not self.ctest_command:
            self.skipTest("cmake and ctest are not installed (Debian package cmake)")
        root = tempfile.mkdtemp(prefix="shared-test-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        self.top = os.path.join(root, "a dir's \"name\"")
        os.makedirs(os.path.join(self.top, "shared"))
        for name in ("ctest_results.py", "shown.py"):
            shutil.copy(os.path.join(TOP, "shared", name), os.path.join(self.top, "shared"))
        shutil.copy(os.path.join(TOP, "tests", "skip_reasons.cmake"), self.top)
        self.build = os.path.join(self.top, "build dir")

    def configure(self, python):
        with open(os.path.join(self.top, "CMakeLists.txt"), "w", encoding="utf-8") as file:
            file.write(POST_TEST_PROJECT.format(
                skip_reasons=os.path.join(self.top, "skip_reasons.cmake"), python=python,
                reader=os.path.join(self.top, "shared", "ctest_results.py")))
        done = subprocess.run([self.cmake, "-S", self.top, "-B", self.build],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def ctest(self, *args):
        done = subprocess.run([self.ctest_command, *args], cwd=self.build, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def test_reasons_of_this_run_alone(self):
        self.configure(sys.executable)
        results = os.path.join(self.build, "Testing", "results.xml")
        elsewhere = os.path.join(self.build, "elsewhere.xml")
        for name, args, printed in (
                ("results where they are read", ["--output-junit", results],
                 "Why they did not run:\n\tskips: needs gnuplot\n"),
                # After the run above, which left its results.
                ("results written elsewhere", ["--output-junit", elsewhere],
                 NOT_READ.format(results)),
                ("no results", [], NOT_READ.format(results))):
            with self.subTest(name):
                said = self.ctest(*args)
                # What the post-test command printed ends ctest's output.
                self.assertTrue(said.rstrip("\n").endswith(printed.rstrip("\n")), said)
                self.assertEqual(said.count("needs gnuplot"), printed.count("needs gnuplot"), said)

    def test_without_python(self):
        missing = os.path.join(self.top, "no python3")
        self.configure(missing)
        said = self.ctest("-R", "none")
        self.assertTrue(said.rstrip("\n").endswith(
            "Why a test did not run is not read: ctest's results are read with Python 3, and "
            f"{missing} is not installed (Debian: python3)"), said)


class Shown(unittest.TestCase):
    def test_cases(self):
        # In the encoding given: the terminal's, which a character it cannot hold must not reach
        # as bytes of another's (UTF-8's \xc3\x9b is "\xc3" and CSI to a Latin-1 terminal).
        utf8, latin1, ascii = "utf-8", "iso8859-1", "ascii"
        for encoding, text, expected in (
                (utf8, "plain name.an8", "plain name.an8"),
                (utf8, "fa\u00e7ade \u2014 \u65e5", "fa\u00e7ade \u2014 \u65e5"),
                (utf8, "back\\slash", "back\\slash"),
                (utf8, "new\nline\r\tend", "new\\nline\\r\\tend"),
                (utf8, "\x1b[31mred\x7f", "\\x1b[31mred\\x7f"),
                (utf8, "\x85\u2028\u2029\u200b", "\\x85\\u2028\\u2029\\u200b"),
                # A name os.fsdecode could not decode shows its bytes.
                (utf8, "\udcff\udcfe.an8", "\\xff\\xfe.an8"),
                (utf8, "", ""),
                (utf8, b"fa\xc3\xa7ade \xe2\x80\x94", b"fa\xc3\xa7ade \xe2\x80\x94"),
                (utf8, b"\xff\xfe\x01\x7f.an8", b"\\xff\\xfe\\x01\\x7f.an8"),
                (utf8, b"a\nb\xe2\x80\xa8c", b"a\\nb\\u2028c"),
                # A UTF-8 sequence cut short is bytes that are not UTF-8.
                (utf8, b"\xe2\x80", b"\\xe2\\x80"),
                (utf8, b"", b""),
                (latin1, "fa\u00e7ade \u2014 \u65e5", "fa\u00e7ade \\u2014 \\u65e5"),
                (latin1, "\u00ff\u00fe.an8", "\u00ff\u00fe.an8"),
                (latin1, "\x85\x9b", "\\x85\\x9b"),
                # Bytes are Latin-1 text, each a character.
                (latin1, b"\xff\xfe.an8", b"\xff\xfe.an8"),
                (latin1, b"fa\xc3\x9bade", b"fa\xc3\\x9bade"),
                (latin1, b"\x1b[31m\x85", b"\\x1b[31m\\x85"),
                (ascii, "fa\u00e7ade \U0001f600", "fa\\xe7ade \\U0001f600"),
                (ascii, b"fa\xc3\xa7ade", b"fa\\xc3\\xa7ade")):
            with self.subTest(encoding=encoding, text=text):
                self.assertEqual(shown(text, encoding=encoding), expected)

    def test_in_the_locales_encoding_unless_given(self):
        # Python's file system encoding, which is the locale's: ASCII under C, where Python's
        # UTF-8 mode is turned off, and UTF-8 under it.
        code = ("import sys; sys.path.insert(0, sys.argv[1]); from shown import shown; "
                "print(ascii([shown('fa\\u00e7ade \\u2014'), shown(b'fa\\xc3\\xa7ade')]))")
        for name, mode, expected in (
                ("C without UTF-8", "utf8=0", "['fa\\\\xe7ade \\\\u2014', b'fa\\\\xc3\\\\xa7ade']"),
                ("C in Python's UTF-8 mode", "utf8", "['fa\\xe7ade \\u2014', b'fa\\xc3\\xa7ade']")):
            with self.subTest(name):
                done = subprocess.run(
                    [sys.executable, "-I", "-B", "-X", mode, "-c", code,
                     os.path.join(TOP, "shared")],
                    env=dict(os.environ, LC_ALL="C"), stdin=subprocess.DEVNULL,
                    capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(done.stdout, expected + "\n")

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
        # One that the encoding holds.
        for encoding in ("utf-8", "iso8859-1", "ascii"):
            with self.subTest(encoding=encoding):
                for code in range(sys.maxunicode + 1):
                    line = shown(chr(code), encoding=encoding)
                    if not line.isprintable() or line.encode(encoding, "replace").decode(
                            encoding) != line:
                        self.fail(f"U+{code:04X} is shown as {line!r}")
                for byte in range(256):
                    line = shown(bytes([byte]) + b"x", encoding=encoding)
                    if not line.decode(encoding).isprintable():
                        self.fail(f"byte {byte:#04x} is shown as {line!r}")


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


class Snapshot(unittest.TestCase):
    def tree(self):
        """A file, a link, a directory holding a FIFO, and a file outside that the link names;
        the file's and the directory's modes are set, whatever the umask."""
        root = tempfile.mkdtemp(prefix="shared-test-")
        self.addCleanup(shutil.rmtree, root)
        top, outside = os.path.join(root, "top"), os.path.join(root, "outside")
        os.makedirs(os.path.join(top, "dir"))
        for path in (os.path.join(top, "file"), outside):
            with open(path, "wb") as f:
                f.write(b"x")
        os.chmod(os.path.join(top, "file"), 0o644)
        os.chmod(os.path.join(top, "dir"), 0o755)
        os.symlink(outside, os.path.join(top, "link"))
        os.mkfifo(os.path.join(top, "dir", "fifo"))
        return top, outside

    def test_every_change_below_top_and_none_else_shows(self):
        def relink(top, outside):
            os.remove(os.path.join(top, "link"))
            os.symlink(outside + "2", os.path.join(top, "link"))

        def rewrite(path):
            with open(path, "wb") as f:
                f.write(b"y")

        changes = {
            "a file's bytes": (lambda top, _: rewrite(os.path.join(top, "file")), True),
            "a file's mode": (lambda top, _: os.chmod(os.path.join(top, "file"), 0o600), True),
            "a directory's mode": (lambda top, _: os.chmod(os.path.join(top, "dir"), 0o700),
                                   True),
            "a link's target": (relink, True),
            "an entry added": (lambda top, _: os.mkdir(os.path.join(top, "dir", "new")), True),
            "an entry removed": (lambda top, _: os.remove(os.path.join(top, "dir", "fifo")),
                                 True),
            # What a link names, outside, is not the tree's; nor is a time.
            "the bytes behind a link": (lambda _, outside: rewrite(outside), False),
            "a file's time": (lambda top, _: os.utime(os.path.join(top, "file"), (1, 1)), False),
        }
        for name, (change, shows) in changes.items():
            with self.subTest(name):
                top, outside = self.tree()
                before = trees.snapshot(top)
                self.assertEqual(sorted(before), ["dir", "dir/fifo", "file", "link"])
                change(top, outside)
                self.assertEqual(trees.snapshot(top) != before, shows)


if __name__ == "__main__":
    unittest.main()
