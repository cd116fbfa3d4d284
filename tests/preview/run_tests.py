"""Runs one TestCase class of the preview's tests, as ctest's test of that class:
   python3 -I tests/preview/run_tests.py MODULE.CLASS
Verbose, so that each skip shows with its reason; exit status 0 when all passed, 1 when one
failed or none ran, 77 (the tests' SKIP_RETURN_CODE) when some skipped and none failed, a class
that skips as a whole in its setUpClass included. A MODULE alone runs the whole module.
   python3 -I tests/preview/run_tests.py --list MODULE...
prints MODULE.CLASS for each TestCase class of the modules that holds tests, as unittest finds
them, one a line, for CMake to make a test of each; a module that cannot be imported is printed
alone, and its error on standard error, so that its one test fails saying why."""

import importlib
import os
import sys
import unittest

# The sources stay as they are: no bytecode cache beside the tests or tools/preview.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

SKIPPED = 77


def each_test(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from each_test(test)
        else:
            yield test


def listed(modules):
    names = []
    for name in modules:
        try:
            module = importlib.import_module(name)
        except Exception as error:  # the module's own fault, which its test shows
            print(f"run_tests.py: {name} cannot be imported ({error!r}), so it runs as one test",
                  file=sys.stderr)
            names.append(name)
            continue
        # A class imported from another module is that module's to run.
        names += [f"{name}.{type(test).__name__}"
                  for test in each_test(unittest.defaultTestLoader.loadTestsFromModule(module))
                  if type(test).__module__ == name]
    return list(dict.fromkeys(names))


def status(result):
    if not result.wasSuccessful():
        return 1
    # A class that skips in its setUpClass runs no test, and has its skip.
    if result.skipped:
        return SKIPPED
    return 0 if result.testsRun else 1


def main(args):
    if args[:1] == ["--list"]:
        for name in listed(args[1:]):
            print(name)
        return 0
    if len(args) != 1:
        print("usage: run_tests.py MODULE.CLASS | --list MODULE...", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(args[0])
    return status(unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
