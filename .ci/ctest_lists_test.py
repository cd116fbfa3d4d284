#!/usr/bin/python3 -I
"""shared/ctest_lists.py, as CI calls it, on the lists and results that cmake and ctest make of
a small project of the test's own, whose tests are then taken away or added."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
TOOL = os.path.join(TOP, "shared", "ctest_lists.py")
PATIENCE = 120
# ctest splits no name at a space, and CMake's bracket arguments keep the rest as it is.
NAMES = ["plain", "with space", "new\nline", "dir/and.dots"]


class CtestLists(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="ctest lists test.")
        self.addCleanup(shutil.rmtree, self.top)

    def build(self, name, tests):
        """A project of tests that pass, configured: its ctest list and its run's results."""
        sources, build = (os.path.join(self.top, name, part) for part in ("sources", "build"))
        os.makedirs(sources)
        with open(os.path.join(sources, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(lists NONE)\nenable_testing()\n")
            f.writelines(f"add_test(NAME [==[{test}]==] COMMAND true)\n" for test in tests)
        listed, results = (os.path.join(self.top, name, part)
                           for part in ("tests.json", "results.xml"))
        for command, out in (
                (["cmake", "-S", sources, "-B", build], subprocess.DEVNULL),
                (["ctest", "--test-dir", build, "--output-junit", results], subprocess.DEVNULL),
                (["ctest", "--test-dir", build, "--show-only=json-v1"], None)):
            done = subprocess.run(command, stdout=out or subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=PATIENCE)
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        with open(listed, "wb") as f:
            f.write(done.stdout)
        return listed, results

    def compare(self, expected, found):
        return subprocess.run([sys.executable, "-I", TOOL, "compare", expected, found],
                              capture_output=True, text=True, timeout=PATIENCE)

    def test_each_test_missing_or_added_is_named(self):
        whole = self.build("whole", NAMES)
        # One taken away, as a test that unregisters another's tests would, and one added.
        other = self.build("other", NAMES[1:] + ["extra"])
        cases = {
            "a build's list and its own results": (whole[0], whole[1], ""),
            "two runs' results": (whole[1], whole[1], ""),
            "a list and another build's results": (
                whole[0], other[1], "\tplain (missing)\n\textra (added)\n"),
            "two runs, the other way round": (
                other[1], whole[1], "\textra (missing)\n\tplain (added)\n"),
            "two lists": (whole[0], other[0], "\tplain (missing)\n\textra (added)\n"),
        }
        for name, (expected, found, said) in cases.items():
            with self.subTest(name):
                done = self.compare(expected, found)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, said, ""))
        # Whatever a name holds, it is one line; a line break in it is read as a space in the
        # JUnit file, and so it is in a list.
        done = self.compare(whole[0], self.build("none", [])[1])
        self.assertEqual(done.stdout.splitlines()[2], "\tnew line (missing)")

    def test_what_cannot_be_read_fails_saying_so(self):
        whole = self.build("whole", NAMES[:1])
        bad = {"missing": None, "empty": "", "not json": "{", "not a list": "[]",
               "a list without tests": '{"kind": "ctestInfo"}', "broken XML": "<testsuite>"}
        for name, text in bad.items():
            with self.subTest(name):
                path = os.path.join(self.top, name)
                if text is not None:
                    with open(path, "w") as f:
                        f.write(text)
                for expected, found in ((path, whole[1]), (whole[0], path)):
                    done = self.compare(expected, found)
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                    self.assertRegex(done.stderr, r"^ctest_lists\.py: cannot read .+: .+\n$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
