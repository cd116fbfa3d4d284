"""The runner of the preview's tests (run_tests.py), on modules of its own: which classes it
names for CMake to make a ctest test of each, and the status that tells ctest what a class did."""

import os
import shutil
import subprocess
import sys
import unittest

# Run alone too, the sources stay as they are: no bytecode cache beside the tests or the tools.
sys.dont_write_bytecode = True
from preview_support import read, temp_dir, write  # noqa: E402

RUNNER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "run_tests.py")

# Classes of every kind a test module holds: tests of its own, tests from a base, none (a base
# or a helper, whatever its bases), one imported, one that skips as a whole.
ALL_KINDS = b'''import unittest
from other_test import Imported


class Rows(tuple):
    pass


class Base(unittest.TestCase):
    def helper(self):
        pass


class Own(Base):
    def test_a(self):
        pass


class Inherits(Own):
    pass


@unittest.skip("not here")
class Decorated(unittest.TestCase):
    def test_b(self):
        pass
'''
OTHER = b'''import unittest


class Imported(unittest.TestCase):
    def test_c(self):
        pass
'''
OUTCOMES = b'''import unittest


class Passes(unittest.TestCase):
    def test_a(self):
        pass


class Fails(unittest.TestCase):
    def test_a(self):
        pass

    def test_b(self):
        self.fail("fails")


class SkipsOne(unittest.TestCase):
    def test_a(self):
        pass

    def test_b(self):
        self.skipTest("skips")


class SkipsAsAWhole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest("no gnuplot")

    def test_a(self):
        pass


class Empty(unittest.TestCase):
    pass
'''


class Runner(unittest.TestCase):
    def setUp(self):
        # The runner imports the modules beside it.
        self.dir = temp_dir(self)
        shutil.copy(RUNNER, self.dir)
        for name, text in (("all_kinds_test", ALL_KINDS), ("other_test", OTHER),
                           ("outcomes_test", OUTCOMES), ("broken_test", b"class Broken(\n")):
            write(os.path.join(self.dir, name + ".py"), text)

    def run_runner(self, *args):
        out = os.path.join(self.dir, "out")
        with open(out, "wb") as f:
            status = subprocess.run([sys.executable, "-I", os.path.join(self.dir, "run_tests.py"),
                                     *args], stdin=subprocess.DEVNULL, stdout=f,
                                    stderr=subprocess.STDOUT, timeout=60).returncode
        return status, read(out).decode()

    def test_lists_the_classes_that_hold_tests(self):
        # Nothing else in a module, and a module it cannot import as one test of its own.
        status, said = self.run_runner("--list", "all_kinds_test", "other_test", "broken_test")
        self.assertEqual(status, 0, said)
        lines = said.splitlines()
        self.assertEqual([line for line in lines if not line.startswith("run_tests.py: ")],
                         ["all_kinds_test.Decorated", "all_kinds_test.Inherits",
                          "all_kinds_test.Own", "other_test.Imported", "broken_test"])
        self.assertEqual(len(lines), 6, said)

    def test_status_says_what_the_class_did(self):
        # 77, ctest's skip, when some skipped and none failed, a class skipped in its
        # setUpClass included; each skip's reason in unittest's words.
        rows = [("Passes", 0, None), ("Fails", 1, None), ("SkipsOne", 77, "skipped 'skips'"),
                ("SkipsAsAWhole", 77, "skipped 'no gnuplot'"), ("Empty", 1, None),
                ("Missing", 1, None)]
        for name, expected, reason in rows:
            with self.subTest(name):
                status, said = self.run_runner(f"outcomes_test.{name}")
                self.assertEqual(status, expected, said)
                if reason:
                    self.assertIn(reason + "\n", said)


if __name__ == "__main__":
    unittest.main()
