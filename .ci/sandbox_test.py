#!/usr/bin/python3 -I
# Tests of .ci/sandbox, with small shell scripts for the steps, run as the normal user the suite
# runs as, inside CI's own sandbox too. As root only the refusals run: the sandbox runs a step as
# root's only as the user .ci/run names, and no test chooses a user. This test makes itself a
# child subreaper, so that a process a faulty sandbox lets go comes back here, to be seen and
# killed. The steps' notes go to the sources' build/, which the step writes and the test reads.

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SANDBOX = os.path.join(TOP, ".ci", "sandbox")
# The checkout is never touched, not even by Python's bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "shared"))
import processes  # noqa: E402
from shown import shown  # noqa: E402
from trees import snapshot  # noqa: E402

LEFT = 125
# Far beyond what a step here takes, so that only a hung sandbox reaches it.
PATIENCE = 60
AS_ROOT = ("as root, the sandbox runs a step only as the user that .ci/run names, and no test"
           " chooses a user: run the tests as a normal user (as .ci/run does)")
# A name that mountinfo and a terminal would each show otherwise: a space, an escape's own
# text, a newline.
ODD = "odd \\040 name\nhere"


def descendants():
    """Our descendants that have not ended."""
    table = processes.processes()
    return [pid for pid in processes.below(table, os.getpid()) if table[pid][1] not in "ZX"]


def wait_for_no_descendants():
    deadline = time.monotonic() + PATIENCE
    while descendants() and time.monotonic() < deadline:
        time.sleep(0.02)
    return descendants()


def remove(top):
    subprocess.run(["chmod", "-R", "u+rwx", "--", top], check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", "--", top], check=True)


class Stand(unittest.TestCase):
    """A small checkout for the steps, a HOME and a TMPDIR of the test's own, and a place
    outside them that no step may change; each left as it was by every run."""

    @classmethod
    def setUpClass(cls):
        processes.become_subreaper()

    def setUp(self):
        if os.geteuid() == 0:
            self.skipTest(AS_ROOT)
        self.top = tempfile.mkdtemp(prefix=f"sandbox test {ODD}.")
        self.addCleanup(remove, self.top)
        # First of all, so that no process is left to hold or fill them.
        self.addCleanup(processes.kill_below)
        self.sources, self.home, self.tmpdir, self.outside = (
            os.path.join(self.top, name) for name in ("sources", "home", "tmp", "outside"))
        self.notes = os.path.join(self.sources, "build", "notes")
        for path in (self.home, self.tmpdir, self.outside, self.notes,
                     os.path.join(self.sources, "tools"), os.path.join(self.sources, "tests")):
            os.makedirs(path)
        for name, text in (("CMakeLists.txt", "project(x)\n"), ("tools/preview", "#!/bin/sh\n"),
                           ("tests/CMakeLists.txt", "add_test(a a)\n"), ("outside/kept", "")):
            with open(os.path.join(self.top if name.startswith("outside") else self.sources,
                                   name), "w") as f:
                f.write(text)
        self.before = {path: snapshot(path) for path in (self.sources, self.home, self.outside)}

    def environment(self):
        return dict(os.environ, TMPDIR=self.tmpdir, HOME=self.home, NOTES=self.notes,
                    OUTSIDE=self.outside, ODD=ODD)

    def run_sandbox(self, script, *arguments, before=(), options=()):
        """Runs the sandbox on `sh -c script` in the sources; its status and what it said. Its
        output goes to an unnamed file, which a process it fails to end cannot hold open."""
        with tempfile.TemporaryFile() as output:
            try:
                status = subprocess.run(
                    [*before, sys.executable, "-I", SANDBOX, *options, "sh", "-c", script, "sh",
                     *arguments], cwd=self.sources, env=self.environment(),
                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                    timeout=PATIENCE).returncode
            except subprocess.TimeoutExpired:
                self.fail(f"the sandbox did not end within {PATIENCE} s")
            output.seek(0)
            said = output.read(100_000).decode(errors="replace")
        return status, said

    def note(self, name):
        with open(os.path.join(self.notes, name)) as f:
            return f.read()

    def assert_nothing_left(self, said):
        self.assertEqual(wait_for_no_descendants(), [],
                         f"processes left; the sandbox said:\n{said}")
        self.assertEqual(os.listdir(self.tmpdir), [], f"files left; the sandbox said:\n{said}")
        for name in os.listdir(self.notes):
            os.remove(os.path.join(self.notes, name))
        for path, seen in self.before.items():
            self.assertEqual(snapshot(path), seen, f"{path} changed; the sandbox said:\n{said}")


class StepTest(Stand):
    def test_a_step_gets_places_of_its_own_and_keeps_its_status(self):
        # Its /tmp, /var/tmp, /dev/shm and HOME are empty, but for the way to the sources where
        # they lie in one; it writes there and in build/, and cannot write anywhere else.
        script = (
            'for d in /tmp /var/tmp /dev/shm "$HOME"; do n=$((n + 1)); ls -A "$d" > "$NOTES/in $n"'
            ' && echo x > "$d/scratch" && rm "$d/scratch" || exit 90; done;'
            ' test "$TMPDIR" = /tmp && test "$HOME" = "$1" && test -e tools/preview || exit 91;'
            ' pwd > "$NOTES/pwd"; echo x > build/made;'
            # The rest of the machine is read-only.
            ' while read -r _ _ _ _ point options _; do test "$point" != / ||'
            ' echo "${options%%,*}" >> "$NOTES/root"; done < /proc/self/mountinfo;'
            ' exit "$2"')
        sources = os.path.realpath(self.sources)
        for given, expected in (("0", 0), ("8", 8)):
            with self.subTest(status=given):
                status, said = self.run_sandbox(script, os.path.realpath(self.home), given)
                self.assertEqual((status, said), (expected, ""))
                for n, place in enumerate(("/tmp", "/var/tmp", "/dev/shm"), 1):
                    way = (os.path.relpath(sources, place).split(os.sep)[0] + "\n"
                           if sources.startswith(place + "/") else "")
                    self.assertEqual(self.note(f"in {n}"), way, place)
                self.assertEqual(self.note("in 4"), "", "HOME")
                self.assertEqual(self.note("pwd"), sources + "\n")
                self.assertEqual(self.note("root"), "ro\n")
                os.remove(os.path.join(self.sources, "build", "made"))
                self.assert_nothing_left(said)
        with self.subTest("ended by a signal"):
            status, said = self.run_sandbox('kill -TERM "$$"')
            self.assertEqual((status, said), (128 + signal.SIGTERM, ""))
            self.assert_nothing_left(said)

    def test_what_a_step_leaves_in_its_places_is_named_with_its_test_and_removed(self):
        test = "quadspray-test-FileTest.Keeps-aB3dE9"
        script = (f'd="$1/{test}" && mkdir -p "$d/locked/in" && touch "$d/locked/in/mess.an8"'
                  ' "$1/$ODD" && chmod 0 "$d/locked" && ln -s "$OUTSIDE" "$1/link" && exit 8')
        for place in ("/tmp", "/var/tmp", "/dev/shm", "HOME"):
            with self.subTest(place):
                shown_as = os.path.realpath(self.home) if place == "HOME" else place
                status, said = self.run_sandbox(script, shown_as)
                self.assertEqual(status, LEFT, said)
                self.assertIn(f"sandbox: the step left 6 entries in its {shown(shown_as)}, now"
                              " removed:\n", said)
                of_test = " (test FileTest.Keeps)"
                for path, suffix in ((f"{test}/", of_test), (f"{test}/locked/", of_test),
                                     (f"{test}/locked/in/", of_test),
                                     (f"{test}/locked/in/mess.an8", of_test), (ODD, ""),
                                     ("link", "")):
                    self.assertIn(f"\t{shown(shown_as + '/' + path)}{suffix}\n", said)
                self.assertIn("the step must leave nothing behind (its own exit status was 8)",
                              said)
                self.assert_nothing_left(said)

    def test_what_a_step_writes_into_the_sources_is_named_and_the_copy_kept(self):
        os.makedirs(os.path.join(self.sources, "sub", "dir"))
        for name in ("sub/kept", "sub/dir/old"):
            with open(os.path.join(self.sources, name), "w"):
                pass
        # A mode that the step's chmod changes, whatever the umask made.
        os.chmod(os.path.join(self.sources, "tools"), 0o755)
        self.before[self.sources] = snapshot(self.sources)
        script = ('echo x >> tools/preview && sed -i d tests/CMakeLists.txt && rm sub/kept &&'
                  ' mkdir -p "new/$ODD" && touch "new/$ODD/f" && chmod 700 tools &&'
                  ' rm -r sub/dir && mkdir sub/dir && touch sub/dir/f build/allowed')
        status, said = self.run_sandbox(script)
        self.assertEqual(status, LEFT, said)
        sources = os.path.realpath(self.sources)
        self.assertIn(f"sandbox: the step wrote into the sources {shown(sources)} outside build/;"
                      " the copy it tests is as it was:\n", said)
        for path, what in (("tools/preview", "changed"), ("tests/CMakeLists.txt", "changed"),
                           ("sub/kept", "removed"), ("new/", "added"), (f"new/{ODD}/", "added"),
                           (f"new/{ODD}/f", "added"), ("tools/", "mode changed"),
                           ("sub/dir/", "replaced"), ("sub/dir/f", "added")):
            self.assertIn(f"\t{shown(sources + '/' + path)} ({what})\n", said)
        # The way to a change, and build/, are not named.
        self.assertNotIn(f"{shown(sources)}/sub/ ", said)
        self.assertNotIn("allowed", said)
        os.remove(os.path.join(self.sources, "build", "allowed"))
        self.assert_nothing_left(said)

    def test_the_steps_processes_end_with_it(self):
        # Each starts a sleep that outlives the step, and the step ends once the sleep runs.
        running = ('until grep -q "^sleep" "/proc/$(cat "$NOTES/pid")/cmdline" 2>/dev/null;'
                   ' do sleep 0.01; done')
        cases = {
            "in the background": 'sleep 900 & echo "$!" > "$NOTES/pid"; ',
            "in a session of its own, forked twice":
                'setsid -f sh -c \'echo "$$" > "$NOTES/pid.new" && mv "$NOTES/pid.new"'
                ' "$NOTES/pid" && exec sleep 900\' </dev/null >/dev/null 2>&1;'
                ' until test -s "$NOTES/pid"; do sleep 0.01; done; ',
            "ignoring SIGTERM":
                '( trap "" TERM; exec sleep 900 ) & echo "$!" > "$NOTES/pid"; ',
        }
        for name, start in cases.items():
            with self.subTest(name):
                status, said = self.run_sandbox(start + running)
                self.assertEqual((status, said), (0, ""))
                self.assert_nothing_left(said)

    def test_a_step_has_no_network(self):
        # A server of the test's own, on the loopback, which a step with the machine's network
        # would reach.
        with socket.create_server(("127.0.0.1", 0)) as server:
            port = server.getsockname()[1]
            script = ('cut -d: -f1 /proc/net/dev | tail -n +3 | tr -d " " > "$NOTES/links";'
                      ' /usr/bin/python3 -c "import socket, sys\ntry:\n'
                      '    socket.create_connection((\'127.0.0.1\', int(sys.argv[1])),'
                      ' timeout=10)\n'
                      'except ConnectionRefusedError:\n    sys.exit(0)\nsys.exit(1)" "$1"')
            status, said = self.run_sandbox(script, str(port))
        self.assertEqual((status, said), (0, ""), "the step reached the test's server")
        self.assertEqual(self.note("links"), "lo\n")
        self.assert_nothing_left(said)

    def test_a_step_cannot_mount_on_the_machine(self):
        with open("/proc/self/mountinfo") as f:
            mounts = f.read()
        cases = {
            # Each must fail; the last leaves its own namespace's /tmp only to find the
            # machine's read-only below it.
            "refused": ('mkdir /tmp/m; for what in "mount -t tmpfs tmpfs /tmp/m" "umount /tmp"'
                        ' "umount -l /tmp" "unshare -rm sh -c \'umount -l /tmp && touch /tmp/x\'";'
                        ' do sh -c "$what" 2>/dev/null && echo "$what" >> "$NOTES/done"; done;'
                        ' rmdir /tmp/m; touch "$NOTES/done"', 0, "", ""),
            # As the small-disk tests do: a mount in a namespace of the step's own.
            "its own": ('mkdir /tmp/disk && unshare -rm sh -c \'mount -t tmpfs -o size=1m tmpfs'
                        ' /tmp/disk && touch /tmp/disk/x && echo mounted > "$NOTES/done"\' &&'
                        ' rmdir /tmp/disk', 0, "", "mounted\n"),
        }
        for name, (script, expected, expected_said, done) in cases.items():
            with self.subTest(name):
                status, said = self.run_sandbox(script)
                self.assertEqual((status, said), (expected, expected_said))
                self.assertEqual(self.note("done"), done)
                with open("/proc/self/mountinfo") as f:
                    self.assertEqual(f.read(), mounts)
                self.assert_nothing_left(said)


class MountsTest(Stand):
    """The machine's mounts, changed while a step runs, in a mount namespace of the test's own
    that stands for the machine; and what the sandbox cannot remove, since something is mounted
    on it, said and not called removed."""

    def setUp(self):
        super().setUp()
        probe = subprocess.run(["unshare", "--map-current-user", "--keep-caps", "--mount",
                                "mount", "-t", "tmpfs", "tmpfs", self.outside],
                               capture_output=True, text=True, timeout=PATIENCE)
        if probe.returncode != 0:
            self.skipTest(f"no mount namespace of a user namespace of the test's own here"
                          f" ({probe.stderr.strip()}): the kernel gives none in a chroot")

    def run_on_machine(self, first, meanwhile, step):
        """Runs the sandbox on step in the test's own namespaces, where the shell script first
        runs before it, and meanwhile once the step has written $NOTES/ready and before it,
        waiting for $NOTES/go, ends. The namespaces, and their mounts, end with the run."""
        machine = (f'{first} && {{ "$@" & }} && until test -e "$NOTES/ready"; do sleep 0.01;'
                   f' done && {meanwhile} && touch "$NOTES/go"; wait "$!"')
        # The sandbox gets none of the capabilities that the test's namespace gives the script.
        before = ["unshare", "--map-current-user", "--keep-caps", "--mount", "--propagation",
                  "private", "sh", "-c", machine, "sh", "setpriv", "--inh-caps=-all",
                  "--ambient-caps=-all", "--"]
        wait = ' && touch "$NOTES/ready" && until test -e "$NOTES/go"; do sleep 0.01; done'
        return self.run_sandbox(step + wait, before=before)

    def environment(self):
        return dict(super().environment(), NEW=os.path.join(self.outside, f"new {ODD}"),
                    OLD=os.path.join(self.outside, f"old {ODD}"))

    def test_a_change_in_the_machines_mounts_is_named(self):
        new, old = (os.path.join(self.outside, f"{name} {ODD}") for name in ("new", "old"))
        os.mkdir(new)
        os.mkdir(old)
        self.before[self.outside] = snapshot(self.outside)
        status, said = self.run_on_machine('mount -t tmpfs tmpfs "$OLD"',
                                           'umount "$OLD" && mount -t tmpfs tmpfs "$NEW"', "true")
        self.assertEqual(status, LEFT, said)
        self.assertIn("sandbox: the machine's mounts changed while the step ran", said)
        self.assertIn(f"\t{shown(os.path.realpath(new))} (mounted)\n", said)
        self.assertIn(f"\t{shown(os.path.realpath(old))} (unmounted)\n", said)
        self.assertIn("the step must leave nothing behind (its own exit status was 0)", said)
        self.assert_nothing_left(said)

    def test_what_cannot_be_removed_is_said_and_not_called_removed(self):
        test = "quadspray-test-FileTest.Mounted-aB3dE9"
        status, said = self.run_on_machine(
            "true", f'mount -t tmpfs tmpfs "$TMPDIR"/sandbox.*/tmp/{test}', f"mkdir /tmp/{test}")
        self.assertEqual(status, LEFT, said)
        kept = [os.path.join(self.tmpdir, directory, "tmp", test)
                for directory in os.listdir(self.tmpdir)]
        self.assertEqual(len(kept), 1, said)
        kept = kept[0]
        self.assertRegex(said, re.escape(f"sandbox: cannot remove {shown(kept)}: ") + ".+\n")
        self.assertIn("sandbox: the step left 1 entry in its /tmp, not all removed (said above):"
                      f"\n\t/tmp/{test}/ (test FileTest.Mounted)\n", said)
        self.assertNotIn("now removed", said)
        self.assertIn(f"{shown(kept)} (mounted)", said)
        # The mount went with the test's namespace.
        remove(os.path.dirname(os.path.dirname(kept)))
        self.assert_nothing_left(said)


class KilledTest(Stand):
    def test_a_killed_sandbox_leaves_nothing(self):
        # The step leaves a file in each place and a process running, and waits to be killed.
        script = ('for d in /tmp /var/tmp /dev/shm "$HOME"; do touch "$d/left"; done;'
                  ' sleep 900 & touch "$NOTES/running"; wait')
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=number.name), tempfile.TemporaryFile() as output:
                sandbox = subprocess.Popen(
                    [sys.executable, "-I", SANDBOX, "sh", "-c", script], cwd=self.sources,
                    env=self.environment(), stdin=subprocess.DEVNULL, stdout=output,
                    stderr=subprocess.STDOUT,
                    # As a terminal gives them, whatever this test was started with.
                    preexec_fn=lambda: [signal.signal(n, signal.SIG_DFL)
                                        for n in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)])
                deadline = time.monotonic() + PATIENCE
                while not os.path.exists(os.path.join(self.notes, "running")):
                    if sandbox.poll() is not None or time.monotonic() > deadline:
                        sandbox.kill()
                        sandbox.wait()
                        self.fail("the step never ran")
                    time.sleep(0.01)
                sandbox.send_signal(number)
                try:
                    status = sandbox.wait(timeout=PATIENCE)
                except subprocess.TimeoutExpired:
                    sandbox.kill()
                    sandbox.wait()
                    status = None
                output.seek(0)
                said = output.read(100_000).decode(errors="replace")
                self.assertEqual((status, said),
                                 (-number if number == signal.SIGKILL else 128 + number, ""))
                self.assert_nothing_left(said)


class RefusalTest(unittest.TestCase):
    """What the sandbox refuses, as root or not, before it makes anything."""

    def test_refusals(self):
        top = tempfile.mkdtemp(prefix="sandbox test.")
        self.addCleanup(remove, top)
        sources, tmpdir = os.path.join(top, "sources"), os.path.join(top, "tmp")
        os.mkdir(sources)
        os.mkdir(tmpdir)
        root = os.geteuid() == 0
        cases = {
            "a user to run as, not as root": (
                ["--user", "nobody", "true"], {}, not root,
                "sandbox: only root runs a step as another user (--user)"),
            "no user to run as, as root": (
                ["true"], {}, root,
                "sandbox: as root, name the user the step runs as: --user NAME"),
            "root to run as": (["--user", "root", "true"], {}, root,
                               "sandbox: the step must not run as root: name a normal user"),
            "no HOME": (["true"], {"HOME": os.path.join(top, "none")}, not root,
                        "sandbox: HOME ("),
            "no command": ([], {}, True, "usage: .ci/sandbox [--user NAME] [--] COMMAND"),
        }
        for name, (arguments, environment, applies, message) in cases.items():
            with self.subTest(name):
                if not applies:
                    continue
                done = subprocess.run([sys.executable, "-I", SANDBOX, *arguments], cwd=sources,
                                      env=dict(os.environ, TMPDIR=tmpdir, **environment),
                                      capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(done.returncode, 2 if not arguments else LEFT, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual((os.listdir(sources), os.listdir(tmpdir)), ([], []))


if __name__ == "__main__":
    # Verbose, so that each skip shows with its reason; 77, ctest's skip, when one skipped and
    # none failed, as it does as root.
    outcome = unittest.main(verbosity=2, exit=False).result
    sys.exit(1 if not outcome.wasSuccessful() else 77 if outcome.skipped else 0)
