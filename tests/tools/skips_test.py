#!/usr/bin/python3 -I
"""How the suite's GoogleTest programs tell ctest what became of a test (their main,
tests/support/gtest_main.cpp, and their registration, tests/gtest_program.cmake), on a program
of tests that pass, fail and skip in the ways ctest could mistake for one another
(tests/skips_fixture): a test is skipped when it says so, and only then. Checked from outside
that main, which would otherwise judge itself. The build's cmake and ctest come in CMAKE_COMMAND
and CTEST_COMMAND, as ctest runs it, else from PATH."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
# The checkout is left as it was: no bytecode cache in shared/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "shared"))
import ctest_results  # noqa: E402

CMAKE = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")
CTEST = os.environ.get("CTEST_COMMAND") or shutil.which("ctest")


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=240)


class GoogleTestPrograms(unittest.TestCase):
    def test_only_a_test_that_says_so_is_skipped(self):
        with tempfile.TemporaryDirectory(prefix="quadspray-test-skips-") as scratch:
            build = os.path.join(scratch, "build")
            for step in ([CMAKE, "-S", os.path.join(TOP, "tests", "skips_fixture"), "-B", build,
                          "-DQUADSPRAY_TESTS=" + os.path.join(TOP, "tests")],
                         [CMAKE, "--build", build]):
                done = run(step, scratch)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            results = os.path.join(scratch, "results.xml")
            tested = run([CTEST, "--output-junit", results], build)
            self.assertNotEqual(tested.returncode, 0, "ctest passed failing tests")
            self.assertEqual(dict(ctest_results.read(results)), {
                # It printed what GoogleTest prints of a skip.
                "Prints.WhatASkipPrints": "run",
                "Says.ItSkips": "notrun",
                "Fails.Plainly": "fail",
                # GoogleTest prints these as skipped, for their suite's set-up failed.
                "SetUpFails.First": "fail",
                "SetUpFails.Second": "fail"}, tested.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
