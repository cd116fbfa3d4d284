#!/usr/bin/python3 -I
"""tools/mutate, and the copy of the sources it shares with CI (shared/sources.py). mutate runs
on the small project in fixture/, in a checkout laid out like ours, so that a run takes about a
second and its tests' outcomes are known: one passes, one fails, one reads a built copy of
value.txt, one skips when it says "bad", one skips unless it says "bad" and then fails, one is
disabled, one writes scratch into $TMPDIR, one sleeps until it is stopped, one leaves a process
running in a session of its own, which ignores SIGTERM and whose command name holds ")", and
one kills the ctest that runs it."""

import importlib.machinery
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import types
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(TOP, "tools", "mutate")
SHARED = os.path.join(TOP, "shared")
FIXTURE = os.path.join(HERE, "fixture")
# The checkout is left as it was: no bytecode cache in shared/ or beside the tool.
sys.dont_write_bytecode = True
sys.path.insert(0, SHARED)
from trees import snapshot  # noqa: E402

USAGE = "usage: tools/mutate [-L LABEL] FILE OLD NEW [TEST-REGEX]"
# Far beyond what a run takes, so that only a hung run reaches it.
PATIENCE = 120


def load_tool():
    loader = importlib.machinery.SourceFileLoader("mutate_tool", TOOL)
    module = types.ModuleType(loader.name)
    module.__file__ = TOOL
    loader.exec_module(module)
    return module


def processes_with(marker):
    """The processes whose environment holds marker (a zombie's reads as empty)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as file:
                environment = file.read()
        except OSError:
            continue
        if marker in environment.split(b"\0"):
            found.append(int(entry))
    return found


class Scratch(unittest.TestCase):
    """A test with a directory of its own, and every process started with its marker killed."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mutate-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.state = self.dir("state")
        self.marker = os.fsencode(f"MUTATE_FIXTURE_STATE={self.state}")
        self.addCleanup(self.kill_leftovers)

    def dir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def kill_leftovers(self):
        for pid in processes_with(self.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def leftovers(self):
        """What is still running once processes killed a moment ago have had time to end."""
        deadline = time.monotonic() + 10
        while processes_with(self.marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        return processes_with(self.marker)


class MutateRuns(Scratch):
    """tools/mutate on the fixture project."""

    def setUp(self):
        super().setUp()
        self.checkout = self.dir("checkout")
        for name in os.listdir(FIXTURE):
            shutil.copy2(os.path.join(FIXTURE, name), self.checkout)
        os.makedirs(os.path.join(self.checkout, "tools"))
        shutil.copy2(TOOL, os.path.join(self.checkout, "tools"))
        shutil.copytree(SHARED, os.path.join(self.checkout, "shared"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        self.scratch = self.dir("scratch")

    def environment(self, tmpdir):
        environment = dict(os.environ, MUTATE_FIXTURE_STATE=self.state)
        environment["TMPDIR"] = self.scratch if tmpdir is None else tmpdir
        return environment

    def start(self, args, tmpdir=None, ignored=()):
        self.out = open(os.path.join(self.root, "out"), "w+b")
        self.addCleanup(self.out.close)

        # Whatever this test was started with (a background job ignores SIGINT), mutate starts
        # with these signals as a terminal gives them, but for those it is meant to ignore.
        def signals():
            for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(signum, signal.SIG_IGN if signum in ignored else signal.SIG_DFL)

        return subprocess.Popen([os.path.join(self.checkout, "tools", "mutate"), *args],
                                cwd=self.checkout, env=self.environment(tmpdir),
                                stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT,
                                preexec_fn=signals)

    def finish(self, child):
        try:
            child.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.kill_leftovers()
            child.wait()
            self.fail("tools/mutate did not end")
        self.out.seek(0)
        # Bounded: a report, not the whole of a runaway output.
        return child.returncode, self.out.read(20000).decode(errors="replace")

    def mutate(self, *args, tmpdir=None):
        return self.finish(self.start(args, tmpdir))

    def left_in_scratch(self):
        return sorted(os.listdir(self.scratch))

    def assert_only_the_log(self, output):
        left = self.left_in_scratch()
        self.assertEqual(len(left), 1, left)
        self.assertTrue(left[0].startswith("mutate-") and left[0].endswith(".log"), left)
        self.assertIn(os.path.join(self.scratch, left[0]), output)
        return os.path.join(self.scratch, left[0])

    def test_caught_in_the_rebuilt_copy_leaves_the_checkout_and_only_the_log(self):
        before = snapshot(self.checkout)
        status, output = self.mutate("value.txt", "good", "bad", "checks_value")
        self.assertEqual(status, 0, output)
        self.assertIn("\n    checks_value\n", output)
        self.assertIn("mutate: caught: 1 of the 1 tests", output)
        self.assertEqual(snapshot(self.checkout), before)
        log = self.assert_only_the_log(output)
        with open(log, "rb") as file:
            text = file.read().decode(errors="replace")
        # Both runs of the test are in the log: before the change, and after it.
        self.assertIn("checks_value .....................   Passed", text)
        self.assertIn("checks_value .....................***Failed", text)

    def test_outcomes(self):
        cases = [
            # args, status, what the output must say
            (["-L", "value", "value.txt", "good", "bad"], 0, ["    checks_value\n", "caught"]),
            (["value.txt", "good", "bad", "passes"], 1, ["NOT caught: none of the 1 tests"]),
            (["-L", "quiet", "value.txt", "good", "bad"], 1, ["NOT caught"]),
            # A test that stops running, or never runs, is named and not caught.
            (["value.txt", "good", "bad", "passes|skips_when_bad|disabled_check"], 1,
             ["NOT caught", "skips_when_bad (skipped)", "disabled_check (disabled)"]),
            # Caught only by a test that passed before: one skipped then and failing now is not.
            (["value.txt", "good", "bad", "passes|fails_when_bad"], 1,
             ["NOT caught: none of the 1 tests", "fails_when_bad (skipped)"]),
            # A test that fails before the change proves nothing.
            (["value.txt", "good", "bad", "already_fails|checks_value"], 2,
             ["    already_fails\n", "fail before the change"]),
            (["value.txt", "good", "bad", "no_such_test"], 2, ["no test matches no_such_test"]),
            (["-L", "no_such_label", "value.txt", "good", "bad"], 2,
             ["no test has a label matching no_such_label"]),
            (["-L", "value", "value.txt", "good", "bad", "passes"], 2,
             ["no test has a label matching value and matches passes"]),
            (["value.txt", "good", "bad", "disabled_check"], 2,
             ["runs before the change", "disabled_check (disabled)"]),
            (["value.txt", "good", "broken", "checks_value"], 2, ["does not build after"]),
            (["value.txt", "nowhere", "bad"], 2, ["does not occur in value.txt"]),
            (["../outside.txt", "good", "bad"], 2, ["../outside.txt is not a file"]),
            (["tools", "good", "bad"], 2, ["tools is not a file"]),
            (["value.txt", "good", "bad", "kills_ctest"], 2,
             ["mutate: ctest left no results to read (ctest's output: "]),
        ]
        with open(os.path.join(self.root, "outside.txt"), "w") as file:
            file.write("good\n")
        for args, expected, said in cases:
            with self.subTest(args=args):
                # What one case left is its own fault, not the next case's.
                shutil.rmtree(self.scratch)
                os.mkdir(self.scratch)
                status, output = self.mutate(*args)
                self.assertEqual(status, expected, output)
                for words in said:
                    self.assertIn(words, output)
                self.assert_only_the_log(output)
                self.assertEqual(self.leftovers(), [])
        with open(os.path.join(self.root, "outside.txt")) as file:
            self.assertEqual(file.read(), "good\n")

    def test_unchanged_copy_that_does_not_build(self):
        with open(os.path.join(self.checkout, "value.txt"), "w") as file:
            file.write("broken\n")
        status, output = self.mutate("value.txt", "broken", "good", "checks_value")
        self.assertEqual(status, 2, output)
        self.assertIn("does not build before the change", output)
        self.assert_only_the_log(output)

    def test_command_lines_refused(self):
        for args in ([], ["value.txt", "good"], ["value.txt", "", "bad"],
                     ["value.txt", "good", "bad", "passes", "more"], ["-L"],
                     ["-L", "", "value.txt", "good", "bad"], ["-L", "value", "value.txt", "good"],
                     ["-x", "value.txt", "good", "bad"], ["-Lvalue", "value.txt", "good", "bad"]):
            with self.subTest(args=args):
                status, output = self.mutate(*args)
                self.assertEqual((status, output), (2, USAGE + "\n"))
                self.assertEqual(self.left_in_scratch(), [])

    def forget_logs_in_tmp(self):
        """A mutate that falls back to /tmp leaves its log there, which names the state directory
        (the fixture's CMakeLists.txt prints it)."""
        for name in os.listdir("/tmp"):
            path = os.path.join("/tmp", name)
            if name.startswith("mutate-") and name.endswith(".log") and os.path.isfile(path):
                try:
                    with open(path, "rb") as file:
                        mine = os.fsencode(self.state) in file.read(4096)
                except OSError:
                    continue
                if mine:
                    os.remove(path)

    def test_tmpdir_used_as_given_or_refused(self):
        self.addCleanup(self.forget_logs_in_tmp)
        a_file = os.path.join(self.root, "a-file")
        open(a_file, "w").close()
        os.makedirs(os.path.join(self.checkout, "build", "tmp"))
        in_checkout = os.path.join(self.root, "link-into-checkout")
        os.symlink(os.path.join(self.checkout, "build", "tmp"), in_checkout)
        for tmpdir, said in ((os.path.join(self.root, "missing"), "is not a directory"),
                             (a_file, "is not a directory"),
                             ("", "TMPDIR is set but empty"),
                             (os.path.join(self.checkout, "build", "tmp"), "inside the checkout"),
                             # Resolved before it is compared.
                             (in_checkout, "inside the checkout")):
            with self.subTest(tmpdir=tmpdir):
                status, output = self.mutate("value.txt", "good", "bad", "checks_value",
                                             tmpdir=tmpdir)
                self.assertEqual(status, 2, output)
                self.assertIn(said, output)
                self.assertEqual(output.count("\n"), 1, output)
        self.assertEqual(os.listdir(os.path.join(self.checkout, "build", "tmp")), [])
        # Reached through a link, it is used.
        os.symlink(self.scratch, os.path.join(self.root, "link"))
        status, output = self.mutate("value.txt", "good", "bad", "checks_value",
                                     tmpdir=os.path.join(self.root, "link"))
        self.assertEqual(status, 0, output)
        self.assert_only_the_log(output)

    def test_tests_scratch_goes_in_the_work_directory(self):
        status, output = self.mutate("value.txt", "good", "bad", "writes_scratch")
        self.assertEqual(status, 1, output)
        with open(os.path.join(self.state, "tmpdir")) as file:
            seen = file.read()
        self.assertEqual(os.path.dirname(os.path.dirname(seen)), self.scratch)
        self.assertTrue(os.path.basename(os.path.dirname(seen)).startswith("mutate-"), seen)
        self.assertEqual(os.path.basename(seen), "tmp")
        self.assertFalse(os.path.lexists(seen))
        self.assert_only_the_log(output)

    def fresh(self, *asked):
        for directory in (self.state, self.scratch):
            shutil.rmtree(directory)
            os.mkdir(directory)
        for name in asked:
            open(os.path.join(self.state, name), "w").close()

    def wait_for_word(self, child, *names):
        deadline = time.monotonic() + PATIENCE
        while not all(os.path.exists(os.path.join(self.state, name)) for name in names):
            self.assertIsNone(child.poll(), "tools/mutate ended before its tests ran")
            self.assertLess(time.monotonic(), deadline, "the fixture's tests never ran")
            time.sleep(0.02)

    def session_of(self, name):
        with open(os.path.join(self.state, name)) as file:
            pid = int(file.read())
        with open(f"/proc/{pid}/stat", "rb") as file:
            return int(file.read().rsplit(b")", 1)[1].split()[3])

    def test_no_process_left_by_a_test(self):
        self.fresh("escape")
        status, output = self.mutate("value.txt", "good", "bad", "escapes")
        self.assertEqual(status, 1, output)
        self.assertTrue(os.path.exists(os.path.join(self.state, "escapee")))
        self.assertEqual(self.leftovers(), [])
        self.assert_only_the_log(output)

    def test_an_ignored_signal_stays_ignored(self):
        self.fresh("sleep")
        child = self.start(["value.txt", "good", "bad", "sleeps"], ignored={signal.SIGHUP})
        self.wait_for_word(child, "sleeper")
        child.send_signal(signal.SIGHUP)
        # Given the time to act on it, which it must not take.
        time.sleep(0.5)
        self.assertIsNone(child.poll())
        child.send_signal(signal.SIGTERM)
        status, output = self.finish(child)
        self.assertEqual(status, 128 + signal.SIGTERM, output)
        self.assertEqual(self.leftovers(), [])

    def test_stopped_by_a_signal_leaves_only_the_log(self):
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                self.fresh("sleep", "escape")
                child = self.start(["value.txt", "good", "bad", "writes_scratch|sleeps|escapes"])
                # The tests of the unchanged copy are under way once all have left word.
                self.wait_for_word(child, "sleeper", "tmpdir", "escapee")
                # ctest's session is its own, so that a terminal's Ctrl-C reaches mutate alone.
                self.assertNotEqual(self.session_of("sleeper"), os.getsid(0))
                child.send_signal(signum)
                status, output = self.finish(child)
                self.assertEqual(status, 128 + signum, output)
                self.assertEqual(self.leftovers(), [])
                self.assert_only_the_log(output)


class MutateParts(unittest.TestCase):
    """The checks tools/mutate makes before it builds anything."""

    @classmethod
    def setUpClass(cls):
        cls.tool = load_tool()

    def test_inside_by_whole_components(self):
        for path, directory, expected in (("/x/checkout", "/x/checkout", True),
                                          ("/x/checkout/a/b", "/x/checkout", True),
                                          ("/x/checkout-tmp", "/x/checkout", False),
                                          ("/x/checkout-tmp/a", "/x/checkout", False),
                                          ("/x", "/x/checkout", False),
                                          ("/y/checkout", "/x/checkout", False),
                                          ("/x/anything", "/", True)):
            with self.subTest(path=path, directory=directory):
                self.assertIs(self.tool.inside(path, directory), expected)

    def test_only_a_file_of_the_copy_is_changed(self):
        with tempfile.TemporaryDirectory(prefix="mutate-test-") as root:
            copy = os.path.join(root, "copy")
            os.makedirs(os.path.join(copy, "sub"))
            os.makedirs(os.path.join(root, "copy-tmp"))
            for path in ("outside.txt", "copy-tmp/sibling.txt", "copy/sub/inside.txt"):
                with open(os.path.join(root, path), "wb") as file:
                    file.write(b"good")
            os.symlink("../outside.txt", os.path.join(copy, "out-link"))
            os.symlink("sub/inside.txt", os.path.join(copy, "in-link"))
            os.mkfifo(os.path.join(copy, "fifo"))
            for name in ("../outside.txt", "sub/../../outside.txt", "out-link",
                         os.path.join(root, "outside.txt"), "../copy-tmp/sibling.txt",
                         "", ".", "sub", "fifo", "missing"):
                with self.subTest(name=name):
                    with self.assertRaises(self.tool.Refusal) as refusal:
                        self.tool.planned(copy, name, b"good", b"bad")
                    self.assertIn("is not a file of the sources", str(refusal.exception))
            inside = os.path.join(copy, "sub", "inside.txt")
            for name in ("sub/inside.txt", "in-link", "sub/../sub/inside.txt", "./sub/inside.txt"):
                with self.subTest(name=name):
                    self.assertEqual(self.tool.planned(copy, name, b"good", b"bad"),
                                     (inside, b"bad"))

    def test_old_occurs_exactly_once_overlaps_counted(self):
        with tempfile.TemporaryDirectory(prefix="mutate-test-") as copy:
            copy = os.path.realpath(copy)
            for text, old, new, expected in ((b"xaax", b"aa", b"b", b"xbx"),
                                             (b"aa", b"aa", b"", b""),
                                             (b"ab\0\xff", b"\0\xff", b"aa", b"abaa"),
                                             (b"xaaax", b"aa", b"b", "more than once"),
                                             (b"aaa", b"aa", b"b", "more than once"),
                                             (b"abab", b"ab", b"b", "more than once"),
                                             (b"x aa y aa", b"aa", b"b", "more than once"),
                                             (b"xax", b"aa", b"b", "does not occur"),
                                             (b"", b"a", b"b", "does not occur")):
                with self.subTest(text=text, old=old):
                    with open(os.path.join(copy, "file"), "wb") as file:
                        file.write(text)
                    if isinstance(expected, bytes):
                        self.assertEqual(self.tool.planned(copy, "file", old, new)[1], expected)
                    else:
                        with self.assertRaises(self.tool.Refusal) as refusal:
                            self.tool.planned(copy, "file", old, new)
                        self.assertIn(expected, str(refusal.exception))


class Sources(Scratch):
    """shared/sources.py COPY_FROM COPY_TO."""

    def copy(self, *args):
        return subprocess.run(["/usr/bin/python3", "-I", os.path.join(SHARED, "sources.py"),
                               *args], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=PATIENCE, env=dict(os.environ, MUTATE_FIXTURE_STATE=self.state))

    def test_working_tree_without_git_and_build(self):
        tree = self.dir("tree")
        for path in (".git/HEAD", "build/test/CMakeCache.txt", "obj-x86_64-linux-gnu/Makefile",
                     "src/build/kept.cpp", "src/obj-kept.cpp",
                     "src/.git", "src/a.cpp", "run.sh", ".gitignore"):
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as file:
                file.write(path)
        os.chmod(os.path.join(tree, "run.sh"), 0o750)
        os.utime(os.path.join(tree, "src/a.cpp"), (1000000000, 1000000000))
        os.symlink("/nowhere/at/all", os.path.join(tree, "dangling"))
        os.symlink("src/a.cpp", os.path.join(tree, "link"))
        os.mkfifo(os.path.join(tree, "src", "fifo"))
        os.chmod(tree, 0o700)
        copy = os.path.join(self.root, "copy")
        done = self.copy(tree, copy)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        got = snapshot(copy)
        self.assertEqual(sorted(got), sorted([".gitignore", "dangling", "link", "run.sh", "src",
                                              "src/.git", "src/a.cpp", "src/build",
                                              "src/build/kept.cpp", "src/obj-kept.cpp"]))
        self.assertEqual(got["dangling"][1], "/nowhere/at/all")
        self.assertEqual(got["link"][1], "src/a.cpp")
        self.assertEqual(got["src/a.cpp"][1], b"src/a.cpp")
        self.assertEqual(stat.S_IMODE(got["run.sh"][0]), 0o750)
        self.assertEqual(os.stat(os.path.join(copy, "src/a.cpp")).st_mtime, 1000000000)
        # The top's mode is the tree's too.
        self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o700)
        # Into an empty directory as into a new one.
        empty = self.dir("empty")
        self.assertEqual(self.copy(tree, empty).returncode, 0)
        self.assertEqual(snapshot(empty), got)
        # In a worktree of git's, .git is a file.
        shutil.rmtree(os.path.join(tree, ".git"))
        with open(os.path.join(tree, ".git"), "w") as file:
            file.write("gitdir: /elsewhere\n")
        worktree = os.path.join(self.root, "worktree")
        self.assertEqual(self.copy(tree, worktree).returncode, 0)
        self.assertEqual(snapshot(worktree), got)

    def test_refused(self):
        tree = self.dir("tree")
        with open(os.path.join(tree, "a"), "w") as file:
            file.write("a")
        full = self.dir("full")
        open(os.path.join(full, "x"), "w").close()
        for args, status in (([os.path.join(self.root, "missing"), os.path.join(self.root, "c")], 1),
                             ([tree, full], 1),
                             ([tree, os.path.join(tree, "inner")], 1),
                             ([tree], 2)):
            with self.subTest(args=args):
                done = self.copy(*args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
        self.assertEqual(os.listdir(full), ["x"])
        self.assertEqual(os.listdir(tree), ["a"])


if __name__ == "__main__":
    unittest.main()
