"""Runs one TestCase class of the preview's tests, as ctest's test of that class:
   /usr/bin/python3 -I tests/preview/run_tests.py MODULE.CLASS
Verbose, so that each skip shows with its reason; exit status 0 when all passed, 1 when one
failed, 77 (the tests' SKIP_RETURN_CODE) when some skipped and none failed."""

import os
import sys
import unittest

# The sources stay as they are: no bytecode cache beside the tests or tools/preview.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

SKIPPED = 77


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: run_tests.py MODULE.CLASS")
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful() or result.testsRun == 0:
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)


if __name__ == "__main__":
    main()
