#!/usr/bin/python3 -I
# Tests of .ci/guard-suite, with small shell scripts standing in for ctest. This test makes
# itself a child subreaper, so a process a faulty guard lets go comes back here, to be named and
# killed; and it runs the guard in a mount namespace of its own, so a mount a faulty guard lets
# out is seen there, and goes with it.

import ctypes
import glob
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
GUARD = os.path.join(TOP, ".ci", "guard-suite")
# The checkout is never touched, not even by Python's bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "shared"))
import sources  # noqa: E402
LEFT = 125
PR_SET_CHILD_SUBREAPER = 36
LIBC = ctypes.CDLL(None, use_errno=True)


def become_subreaper():
    one, zero = ctypes.c_ulong(1), ctypes.c_ulong(0)
    if LIBC.prctl(PR_SET_CHILD_SUBREAPER, one, zero, zero, zero) != 0:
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


CLONE_NEWNS = 0x20000
MS_REC, MS_PRIVATE = 0x4000, 0x40000


def private_mounts():
    """Puts the calling process in a mount namespace of its own, whose mounts reach no other:
    a faulty guard's, made over /tmp or anywhere, go with it instead of covering the machine's."""
    if (LIBC.unshare(CLONE_NEWNS) != 0
            or LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0):
        raise OSError(ctypes.get_errno(), "a mount namespace of our own")


# Runs the guard in that namespace, and writes the mounts there before and after it into $1.
RECORDED = ('exec 3>"$1" && shift && cut -d" " -f1,5 /proc/self/mountinfo >&3 && echo >&3 &&'
            ' { "$@" 3>&-; status=$?; cut -d" " -f1,5 /proc/self/mountinfo >&3; exit $status; }')


def remove(top):
    subprocess.run(["chmod", "-R", "u+rwx", "--", top], check=False)
    subprocess.run(["rm", "-rf", "--", top], check=True)


def why_no_guard():
    if os.geteuid() != 0:
        return "the guard needs root for its PID and mount namespaces: run as root"
    with open("/proc/self/mountinfo") as f:
        if not any(line.split()[4] == "/" for line in f):
            return ("/ is no mount point here (a chroot?): bind the chroot's directory onto "
                    "itself, as docs/development.md says")
    return None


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
        why = why_no_guard()
        if why:
            self.skipTest(why)
        # The TMPDIR the guard makes its directory in, which must be empty again when it is
        # done but for the stand-ins' notes; and the sources the guard is run from.
        top = tempfile.mkdtemp(prefix="guard-suite-test.")
        self.addCleanup(remove, top)
        # Nobody must reach the suite's TMPDIR in it, as in /tmp.
        os.chmod(top, 0o755)
        self.outer = os.path.join(top, "outer")
        self.notes = os.path.join(self.outer, "notes")
        self.sources = os.path.join(top, "sources")
        # The HOME the guard is given, which the suite must not see.
        self.home = os.path.join(top, "home")
        for path in (self.outer, self.notes, self.home, os.path.join(self.sources, "build")):
            os.makedirs(path, mode=0o755)
        with open(os.path.join(self.sources, "CMakeLists.txt"), "w"):
            pass
        # A directory outside everything the guard owns, which it must leave as it is.
        self.linked = os.path.join(top, "linked")
        os.makedirs(os.path.join(self.linked, "locked"))
        with open(os.path.join(self.linked, "kept"), "w"):
            pass
        os.chmod(os.path.join(self.linked, "locked"), 0o500)
        self.recorded = os.path.join(top, "mounts")
        # What a stand-in makes in /tmp is named with this, to be found and removed should a
        # faulty guard let it reach the machine's /tmp.
        self.token = "".join(random.choices("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789", k=6))
        self.addCleanup(lambda: [remove(path) for path in glob.glob(f"/tmp/*{self.token}*")])
        # First of all, so that no process is left to hold or fill them.
        self.addCleanup(kill_descendants)

    def environment(self):
        return dict(os.environ, TMPDIR=self.outer, HOME=self.home, NOTES=self.notes,
                    OUTER=self.outer, LINKED=self.linked, TOKEN=self.token)

    def guard(self, script, *arguments):
        """Runs the guard on `sh -c script` in the sources; its status and what it said. Its
        output goes to an unnamed file, which a process the guard fails to kill cannot hold
        open for ever."""
        with tempfile.TemporaryFile() as output:
            try:
                status = subprocess.run(
                    ["sh", "-c", RECORDED, "sh", self.recorded, sys.executable, "-I", GUARD,
                     "sh", "-c", script, "sh", *arguments],
                    cwd=self.sources, env=self.environment(), stdin=subprocess.DEVNULL,
                    stdout=output, stderr=subprocess.STDOUT, timeout=60,
                    preexec_fn=private_mounts).returncode
            except subprocess.TimeoutExpired:
                self.fail("the guard did not end within 60 s")
            output.seek(0)
            said = output.read(100_000).decode(errors="replace")
        return status, said

    def note(self, name):
        with open(os.path.join(self.notes, name)) as f:
            return f.read().strip()

    def clear_notes(self):
        for name in os.listdir(self.notes):
            os.remove(os.path.join(self.notes, name))

    def assert_nothing_left(self, said):
        self.assertEqual(live_descendants(), [], f"processes left; the guard said:\n{said}")
        if os.path.exists(self.recorded):
            with open(self.recorded) as f:
                before, after = (dict(line.split(" ", 1) for line in part.splitlines())
                                 for part in f.read().split("\n\n"))
            os.remove(self.recorded)
            self.assertEqual([after[n] for n in after if n not in before], [],
                             f"mounts left; the guard said:\n{said}")
        self.assertEqual(os.listdir(self.outer), ["notes"], f"files left; the guard said:\n{said}")
        self.assertEqual(os.listdir(self.home), [], f"files left in HOME; the guard said:\n{said}")
        self.assertEqual(glob.glob(f"/tmp/*{self.token}*"), [],
                         f"files left in /tmp; the guard said:\n{said}")
        self.assertEqual(sorted(os.listdir(self.sources)), ["CMakeLists.txt", "build"],
                         f"files left in the sources; the guard said:\n{said}")
        self.assertEqual(sorted(os.listdir(self.linked)), ["kept", "locked"])
        self.assertEqual(os.stat(os.path.join(self.linked, "locked")).st_mode & 0o7777, 0o500)

    def test_a_suite_that_leaves_nothing_gets_places_of_its_own_and_its_status(self):
        # Its TMPDIR, HOME and /tmp are empty, but for the way to where it runs from, which it
        # still reaches: the sources it runs in and the TMPDIR the guard was given.
        script = (
            'test -d "$TMPDIR" && test -z "$(ls -A "$TMPDIR")" && test -z "$(ls -A "$HOME")" &&'
            ' test "$TMPDIR" != "$OUTER" && test "$HOME" != "$OUTER/../home" &&'
            ' echo "$TMPDIR" > "$NOTES/tmpdir" && ls -A /tmp > "$NOTES/tmp" &&'
            ' pwd > "$NOTES/pwd" && test -e CMakeLists.txt &&'
            ' for d in "$TMPDIR" "$HOME" /tmp; do touch "$d/scratch" && rm "$d/scratch"; done &&'
            ' touch build/made && exit "$1"')
        for given, expected in (("0", 0), ("8", 8)):
            with self.subTest(status=given):
                status, said = self.guard(script, given)
                self.assertEqual((status, said), (expected, ""))
                self.assertEqual(os.path.dirname(os.path.dirname(self.note("tmpdir"))),
                                 os.path.realpath(self.outer))
                self.assertEqual(self.note("pwd"), os.path.realpath(self.sources))
                ways = {os.path.relpath(p, "/tmp").split(os.sep)[0]
                        for p in (os.path.realpath(self.outer), os.path.realpath(self.sources))
                        if p.startswith("/tmp/")}
                self.assertEqual(set(self.note("tmp").split()), ways)
                # The build trees are the suite's to write.
                os.remove(os.path.join(self.sources, "build", "made"))
                self.clear_notes()
                self.assert_nothing_left(said)
        # A suite ended by a signal.
        status, said = self.guard('kill -TERM "$$"')
        self.assertEqual((status, said), (128 + signal.SIGTERM, ""))

    def test_a_process_left_running_is_named_killed_and_fails_the_suite(self):
        cases = {
            "in the background": 'sleep 900 & echo "$!" > "$NOTES/pid"; ' + SLEEPING,
            # A session of its own, and a parent gone.
            "in a session of its own, forked twice":
                'setsid -f sh -c \'sleep 900 </dev/null >/dev/null 2>&1 & echo "$!" > "$NOTES/pid"\';'
                ' until test -s "$NOTES/pid"; do sleep 0.01; done; ' + SLEEPING,
            # Forks for as long as it lives.
            "forking": '( while :; do sleep 900 & sleep 0.01; done ) & echo "$!" > "$NOTES/pid"',
            # Ended all the same.
            "ignoring SIGTERM":
                '( trap "" TERM; exec sleep 900 ) & echo "$!" > "$NOTES/pid"; ' + SLEEPING,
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
                self.clear_notes()
                self.assert_nothing_left(said)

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
                self.assertRegex(said, r"pid \d+: sleep 900, in /.+/quadspray-test-CliTest.Leaves_0"
                                       r"-aB3dE9" + re.escape(suffix) + r" \(test CliTest.Leaves_0\)\n")
                self.assertIn(status_said, said)
                self.clear_notes()
                self.assert_nothing_left(said)

    def test_what_is_left_anywhere_the_suite_writes_is_named_and_removed_for_real(self):
        test = f"quadspray-test-FileTest.Keeps-{self.token}"
        cases = {
            "its TMPDIR": (
                f'd="$TMPDIR/{test}" && mkdir -p "$d/locked/in" && touch "$d/locked/in/mess.an8"'
                ' "$TMPDIR/$(printf "new\\nline")" && chmod 0 "$d/locked" &&'
                ' ln -s "$LINKED" "$TMPDIR/link"',
                r"the suite left 6 entries in its TMPDIR (/.+/tmp), now removed:\n",
                ["\\1/new\\\\nline\n", "\\1/link\n", f"\\1/{test}/ (test FileTest.Keeps)\n",
                 f"\\1/{test}/locked/in/mess.an8 (test FileTest.Keeps)\n"]),
            "/tmp": (
                f'mkdir /tmp/{test} && touch /tmp/{test}/mess.an8 /tmp/stray-{self.token}',
                r"the suite left 3 entries in /tmp, now removed:\n",
                [f"/tmp/stray-{self.token}\n", f"/tmp/{test}/mess.an8 (test FileTest.Keeps)\n"]),
            "its HOME": (
                'mkdir "$HOME/.cache" && touch "$HOME/.cache/x"',
                r"the suite left 2 entries in its HOME (/.+/home), now removed:\n",
                ["\\1/.cache/\n", "\\1/.cache/x\n"]),
            "the sources": (
                'mkdir -p made/in && touch made/in/x stray && ln -s "$LINKED" link',
                r"the suite left 5 entries in the sources (/.+/sources) \(outside build/\),"
                r" now removed:\n",
                ["\\1/made/\n", "\\1/made/in/x\n", "\\1/stray\n", "\\1/link\n"]),
            # Its TMPDIR is the guard's: what stands in its place is removed, not followed.
            "a link in place of its TMPDIR": (
                'rm -r "$TMPDIR" && ln -s "$LINKED" "$TMPDIR"',
                r"the suite left 1 entries in its TMPDIR (/.+/tmp), now removed:\n",
                [f"\t\\1 (a link to {self.linked})\n"]),
            # A mount goes with the namespace before its directory is removed.
            "a mount": (
                f'mkdir "$TMPDIR/{test}" && mount -t tmpfs -o size=1m tmpfs "$TMPDIR/{test}" &&'
                f' touch "$TMPDIR/{test}/in-the-mount" && mkdir /tmp/m-$TOKEN &&'
                ' mount -t tmpfs -o size=1m tmpfs /tmp/m-$TOKEN',
                r"the suite left 2 mount\(s\), unmounted as its mount namespace ended:\n"
                rf"\t/.+/tmp/{test} \(test FileTest.Keeps\)\n\t/tmp/m-{self.token}\n",
                []),
        }
        for name, (script, heading, lines) in cases.items():
            with self.subTest(name):
                status, said = self.guard(script + ' && touch "$NOTES/done"')
                self.assertEqual(status, LEFT, said)
                self.assertEqual(self.note("done"), "")
                found = re.search(heading, said)
                self.assertIsNotNone(found, said)
                for line in lines:
                    self.assertIn(found.expand(line) if found.groups() else line, said)
                self.assertNotIn("kept", said, "a link was followed")
                self.assertIn("the suite must leave nothing behind (its own exit status was 0)",
                              said)
                self.clear_notes()
                self.assert_nothing_left(said)

    def test_what_a_suite_may_do_trips_nothing(self):
        cases = {
            # As the small-disk tests do: a mount in a namespace of the test's own.
            "a mount in its own namespace":
                'mkdir "$TMPDIR/disk" && unshare --mount --propagation private sh -c'
                ' \'mount -t tmpfs -o size=1m tmpfs "$TMPDIR/disk" && touch "$TMPDIR/disk/x"\''
                ' && rmdir "$TMPDIR/disk"',
            # As the package tests do: a build in a copy.
            "writing in build/": 'mkdir -p build/test/Testing && touch build/test/Testing/x',
        }
        for name, script in cases.items():
            with self.subTest(name):
                status, said = self.guard(script + ' && touch "$NOTES/done"')
                self.assertEqual((status, said), (0, ""))
                self.assertEqual(self.note("done"), "")
                self.clear_notes()
                subprocess.run(["rm", "-rf", "--", os.path.join(self.sources, "build", "test")],
                               check=True)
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
        self.clear_notes()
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

        # As a terminal gives them, whatever this test was started with: one that was ignored
        # when the guard started would stay ignored.
        def signals():
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_DFL)

        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), tempfile.TemporaryFile() as output:
                guard = subprocess.Popen([sys.executable, "-I", GUARD, "/usr/bin/python3", "-I",
                                          "-c", suite],
                                         cwd=self.sources, env=self.environment(),
                                         stdin=subprocess.DEVNULL, stdout=output,
                                         stderr=subprocess.STDOUT,
                                         preexec_fn=lambda: (signals(), private_mounts()))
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
                self.clear_notes()
                self.assert_nothing_left(said)

    def test_the_suite_can_run_programs_as_nobody_that_write_into_its_tmpdir_and_tmp(self):
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        if subprocess.run(as_nobody + ["test", "-x", self.outer], timeout=60).returncode != 0:
            self.skipTest(f"nobody cannot reach {self.outer}: make the directories on the way"
                          " to TMPDIR searchable by all")
        script = ('"$@" sh -c \'for d in "$TMPDIR" /tmp; do echo x > "$d/by-nobody" &&'
                  ' rm "$d/by-nobody" || exit; done\' && echo wrote > "$NOTES/nobody"')
        status, said = self.guard(script, *as_nobody)
        self.assertEqual((status, said), (0, ""))
        self.assertEqual(self.note("nobody"), "wrote")
        self.clear_notes()
        self.assert_nothing_left(said)

    def test_a_guard_that_cannot_do_its_work_says_why_and_leaves_nothing(self):
        # Nobody runs a copy of the guard, and of the shared/ it imports, from the test's own
        # directory: the checkout may sit where nobody cannot enter, such as /root.
        guard = sources.for_anyone(TOP, os.path.join(".ci", "guard-suite"),
                                   os.path.join(os.path.dirname(self.outer), "copy"))
        cases = {
            "a command that cannot start": (
                [os.path.join(self.notes, "none")], [], 127, "guard-suite: cannot run "),
            "not root": (
                ["true"], ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"],
                LEFT, "guard-suite: needs root, for the suite's PID and mount namespaces\n"),
        }
        for name, (command, before, expected, message) in cases.items():
            with self.subTest(name):
                if before and subprocess.run([*before, "test", "-x", os.path.dirname(guard)],
                                             timeout=60).returncode != 0:
                    self.skipTest(f"nobody cannot reach {guard}: make the directories on the"
                                  " way to TMPDIR searchable by all")
                done = subprocess.run([*before, sys.executable, "-I", guard, *command],
                                      cwd=self.sources, env=self.environment(),
                                      capture_output=True, text=True, timeout=60,
                                      preexec_fn=private_mounts)
                self.assertEqual(done.returncode, expected, done.stderr)
                self.assertIn(message, done.stderr)
                self.assert_nothing_left(done.stderr)


if __name__ == "__main__":
    # Verbose, so that each skip shows with its reason; 77, ctest's skip, when one skipped and
    # none failed, as it does as a normal user.
    outcome = unittest.main(verbosity=2, exit=False).result
    sys.exit(1 if not outcome.wasSuccessful() else 77 if outcome.skipped else 0)
