#!/usr/bin/python3 -I
# Tests of .ci/guard-suite, with small shell scripts standing in for ctest. This test makes
# itself a child subreaper too, so a process a faulty guard lets go still comes back here: it is
# seen, and killed at the end of the test whatever the guard did. That safety net is its own
# code, not shared/processes.py, which is the guard's and so under test here.

import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guard-suite")
LEFT = 125
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    one, zero = ctypes.c_ulong(1), ctypes.c_ulong(0)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, one, zero, zero, zero) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def live_descendants():
    """Our descendants that have not ended."""
    parents = {}
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] not in (b"Z", b"X"):
            parents[int(name)] = int(fields[1])
    found, todo = [], [os.getpid()]
    while todo:
        parent = todo.pop()
        children = [p for p, pp in parents.items() if pp == parent]
        found.extend(children)
        todo.extend(children)
    return found


def kill_descendants():
    """Kills and reaps whatever is left below us; a pidfd keeps a reused number alone."""
    while True:
        for pid in live_descendants():
            try:
                pidfd = os.pidfd_open(pid)
            except OSError:
                continue
            try:
                signal.pidfd_send_signal(pidfd, signal.SIGKILL)
            except ProcessLookupError:
                pass
            finally:
                os.close(pidfd)
        try:
            while os.waitpid(-1, os.WNOHANG)[0] != 0:
                pass
        except ChildProcessError:
            return
        time.sleep(0.01)


def remove(top):
    subprocess.run(["chmod", "-R", "u+rwx", "--", top], check=False)
    subprocess.run(["rm", "-rf", "--", top], check=True)


# A stand-in suite ends only once the process it left, named in $NOTES/pid, is sleep: not the
# shell's fork that becomes it, nor that fork in the middle of its exec, whose command line is
# empty for a moment.
SLEEPING = ('until tr "\\0" " " < "/proc/$(cat "$NOTES/pid")/cmdline" | grep -q "^sleep 900";'
            ' do sleep 0.01; done')

class GuardSuiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        # The TMPDIR the guard makes its own in, and a place outside it for the stand-ins'
        # notes; both must be empty, or gone, when the guard is done.
        self.outer = tempfile.mkdtemp(prefix="guard-suite-test.")
        self.addCleanup(remove, self.outer)
        self.notes = tempfile.mkdtemp(prefix="guard-suite-notes.")
        self.addCleanup(remove, self.notes)
        # First of all, so that no process is left to hold or fill them.
        self.addCleanup(kill_descendants)

    def guard(self, script, *arguments):
        """Runs the guard on `sh -c script`; its status and what it said. Its output goes to an
        unnamed file, which a process the guard fails to kill cannot hold open for ever."""
        environment = dict(os.environ, TMPDIR=self.outer, NOTES=self.notes, OUTER=self.outer)
        with tempfile.TemporaryFile() as output:
            try:
                status = subprocess.run(
                    [sys.executable, "-I", GUARD, "sh", "-c", script, "sh", *arguments],
                    env=environment, stdin=subprocess.DEVNULL, stdout=output,
                    stderr=subprocess.STDOUT, timeout=60).returncode
            except subprocess.TimeoutExpired:
                self.fail("the guard did not end within 60 s")
            output.seek(0)
            said = output.read(100_000).decode(errors="replace")
        return status, said

    def note(self, name):
        with open(os.path.join(self.notes, name)) as f:
            return f.read().strip()

    def assert_nothing_left(self, said):
        self.assertEqual(live_descendants(), [], f"processes left; the guard said:\n{said}")
        self.assertEqual(os.listdir(self.outer), [], f"files left; the guard said:\n{said}")

    def test_a_suite_that_leaves_nothing_gets_its_own_empty_tmpdir_and_its_status(self):
        script = (
            'test "$TMPDIR" != "$OUTER" && test -d "$TMPDIR" && test -z "$(ls -A "$TMPDIR")" &&'
            ' echo "$TMPDIR" > "$NOTES/tmpdir" && touch "$TMPDIR/scratch" &&'
            ' rm "$TMPDIR/scratch" && exit "$1"')
        for given, expected in (("0", 0), ("8", 8)):
            with self.subTest(status=given):
                status, said = self.guard(script, given)
                self.assertEqual((status, said), (expected, ""))
                self.assertEqual(os.path.dirname(self.note("tmpdir")),
                                 os.path.realpath(self.outer))
                self.assert_nothing_left(said)
        # A suite ended by a signal.
        status, said = self.guard('kill -TERM "$$"')
        self.assertEqual((status, said), (128 + signal.SIGTERM, ""))

    def test_a_process_left_running_is_named_killed_and_fails_the_suite(self):
        cases = {
            "in the background": 'sleep 900 & echo "$!" > "$NOTES/pid"; ' + SLEEPING,
            # A session of its own, and a parent gone: init's, were it not for the guard.
            "in a session of its own, forked twice":
                'setsid -f sh -c \'sleep 900 </dev/null >/dev/null 2>&1 & echo "$!" > "$NOTES/pid"\';'
                ' until test -s "$NOTES/pid"; do sleep 0.01; done; ' + SLEEPING,
            # Forks for as long as it lives.
            "forking": '( while :; do sleep 900 & sleep 0.01; done ) & echo "$!" > "$NOTES/pid"',
        }
        for name, script in cases.items():
            with self.subTest(name):
                status, said = self.guard(script)
                self.assertEqual(status, LEFT, said)
                self.assertIn("the suite left", said)
                self.assertIn(f"pid {self.note('pid')}: ", said)
                self.assertIn("sleep 900", said)
                self.assertIn("the suite must leave nothing behind (its own exit status was 0)",
                              said)
                self.assert_nothing_left(said)
                os.remove(os.path.join(self.notes, "pid"))

    def test_a_process_in_a_tests_directory_is_told_by_the_test(self):
        start = ('d="$TMPDIR/quadspray-test-CliTest.Leaves_0-aB3dE9" && mkdir "$d" && cd "$d" &&'
                 ' { sleep 900 & } && echo "$!" > "$NOTES/pid" && cd / && ' + SLEEPING + ' && ')
        cases = {
            "the directory kept": ("exit 1", "", "its own exit status was 1"),
            # As the test's own TempDir does, whatever still runs there.
            "the directory removed": ('rmdir "$d"', " (deleted)", "its own exit status was 0"),
        }
        for name, (end, suffix, status_said) in cases.items():
            with self.subTest(name):
                status, said = self.guard(start + end)
                self.assertEqual(status, LEFT, said)
                self.assertRegex(said, r"pid \d+: sleep 900, in /\S+/quadspray-test-CliTest.Leaves_0"
                                       r"-aB3dE9" + re.escape(suffix) + r" \(test CliTest.Leaves_0\)\n")
                self.assertIn(status_said, said)
                self.assert_nothing_left(said)

    def test_files_left_in_tmpdir_are_named_and_removed_without_following_links(self):
        with open(os.path.join(self.notes, "kept"), "w"):
            pass
        script = (
            'd="$TMPDIR/quadspray-test-FileTest.Keeps-x1Y2z3" && mkdir -p "$d/locked/in" &&'
            ' touch "$d/locked/in/mess.an8" "$TMPDIR/$(printf "new\\nline")" &&'
            ' chmod 0 "$d/locked" && ln -s "$NOTES" "$TMPDIR/link"')
        status, said = self.guard(script)
        self.assertEqual(status, LEFT, said)
        self.assertRegex(said, r"the suite left 6 entries in its TMPDIR /\S+, now removed:\n")
        for entry in ("/new\\nline\n", "/link\n",
                      "/quadspray-test-FileTest.Keeps-x1Y2z3/ (test FileTest.Keeps)\n",
                      "/quadspray-test-FileTest.Keeps-x1Y2z3/locked/in/mess.an8"
                      " (test FileTest.Keeps)\n"):
            self.assertIn(entry, said)
        self.assertTrue(os.path.exists(os.path.join(self.notes, "kept")), "a link was followed")
        self.assert_nothing_left(said)

    def test_the_suite_gets_sigpipe_and_sigxfsz_as_any_program_does(self):
        # Python ignores both, and an ignored signal stays ignored across exec: a suite that
        # inherited them would see a write to a closed pipe fail instead of being stopped.
        status, said = self.guard('grep "^SigIgn:" /proc/self/status > "$NOTES/ignored"')
        self.assertEqual((status, said), (0, ""))
        ignored = int(self.note("ignored").split()[1], 16)
        for number in (signal.SIGPIPE, signal.SIGXFSZ):
            with self.subTest(signal=number.name):
                self.assertFalse(ignored >> (number - 1) & 1, f"SigIgn {ignored:x}")
        self.assert_nothing_left(said)

    def test_a_signal_that_stops_the_guard_stops_the_suite(self):
        # The suite says which signal reached it, once its sleep is reaped, and ends; whatever
        # stopped CI then leaves nothing running. It holds the signals blocked from before it
        # says it runs and takes them with sigwait, so that one that comes at any moment after
        # is seen: a shell's trap could miss one that came just before its wait.
        suite = textwrap.dedent("""\
            import os, signal, subprocess
            endings = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
            sleep = subprocess.Popen(["sleep", "900"])
            signal.pthread_sigmask(signal.SIG_BLOCK, endings)
            notes = os.environ["NOTES"]
            open(os.path.join(notes, "running.new"), "w").close()
            os.rename(os.path.join(notes, "running.new"), os.path.join(notes, "running"))
            got = signal.sigwait(endings)
            sleep.kill()
            sleep.wait()
            with open(os.path.join(notes, "got"), "w") as f:
                f.write(signal.Signals(got).name.removeprefix("SIG"))
            raise SystemExit(3)
            """)
        environment = dict(os.environ, TMPDIR=self.outer, NOTES=self.notes, OUTER=self.outer)

        # As a terminal gives them, whatever this test was started with: one that was ignored
        # when the guard started would stay ignored.
        def signals():
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_DFL)

        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), tempfile.TemporaryFile() as output:
                # What one signal's run said is not the next one's.
                for name in ("running", "got"):
                    if os.path.exists(os.path.join(self.notes, name)):
                        os.remove(os.path.join(self.notes, name))
                guard = subprocess.Popen([sys.executable, "-I", GUARD, "/usr/bin/python3", "-I",
                                          "-c", suite],
                                         env=environment, stdin=subprocess.DEVNULL,
                                         stdout=output, stderr=subprocess.STDOUT,
                                         preexec_fn=signals)
                running = os.path.join(self.notes, "running")
                deadline = time.monotonic() + 60
                while not os.path.exists(running):
                    if guard.poll() is not None or time.monotonic() > deadline:
                        guard.kill()
                        guard.wait()
                        self.fail("the stand-in suite never ran")
                    time.sleep(0.01)
                guard.send_signal(number)
                # Far beyond the moment the guard and the suite take.
                try:
                    status = guard.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    guard.kill()
                    guard.wait()
                    status = None
                output.seek(0)
                said = output.read(100_000).decode(errors="replace")
                self.assertTrue(os.path.exists(os.path.join(self.notes, "got")),
                                f"the suite was not told; the guard said:\n{said}")
                self.assertEqual(self.note("got"), number.name.removeprefix("SIG"))
                self.assertEqual((status, said), (3, ""))
                self.assert_nothing_left(said)

    def test_the_suite_can_run_programs_as_nobody_that_write_into_its_tmpdir(self):
        if os.geteuid() != 0:
            self.skipTest("only root can run a program as nobody")
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        # The guard's TMPDIR is made in ours, which nobody must reach, as in /tmp.
        os.chmod(self.outer, 0o755)
        if subprocess.run(as_nobody + ["test", "-x", self.outer], timeout=60).returncode != 0:
            self.skipTest(f"nobody cannot reach {self.outer}")
        script = ('"$@" sh -c \'echo x > "$TMPDIR/by-nobody" && rm "$TMPDIR/by-nobody"\''
                  ' && echo wrote > "$NOTES/nobody"')
        status, said = self.guard(script, *as_nobody)
        self.assertEqual((status, said), (0, ""))
        self.assertEqual(self.note("nobody"), "wrote")
        self.assert_nothing_left(said)

    def test_a_command_that_cannot_start_is_said_and_leaves_nothing(self):
        environment = dict(os.environ, TMPDIR=self.outer)
        done = subprocess.run([sys.executable, "-I", GUARD, os.path.join(self.notes, "none")],
                              env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 127)
        self.assertIn("guard-suite: cannot run ", done.stderr)
        self.assert_nothing_left(done.stderr)


if __name__ == "__main__":
    unittest.main()
