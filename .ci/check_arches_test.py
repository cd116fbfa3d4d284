#!/usr/bin/python3 -I
# Tests of .ci/check-arches, with small shell scripts standing in for quadspray, its probe,
# qemu-user and strace, so that they run in seconds, without qemu-user or a cross build. The
# stand-in of quadspray writes a mess.an8 that names its count and says what quadspray says;
# each test breaks a copy of it, or of a stand-in for qemu-user or strace, in one way.

import contextlib
import importlib.machinery
import importlib.util
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
CHECK = os.path.join(TOP, ".ci", "check-arches")
# The checkout is never touched, not even by Python's bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "shared"))
import processes  # noqa: E402

_loader = importlib.machinery.SourceFileLoader("check_arches", CHECK)
arches = importlib.util.module_from_spec(importlib.util.spec_from_loader("check_arches", _loader))
_loader.exec_module(arches)

# BREAK is where a test puts its fault, with the count in $1.
QUADSPRAY = r"""#!/bin/sh
[ "$#" -eq 1 ] || { echo "Usage: quadspray <nuber of faces>" >&2; exit 2; }
[ "$1" != 536870912 ] || { echo "Face count out of range" >&2; exit 2; }
BREAK
true 2>/dev/null >mess.an8 || { echo "Unable to create mess.an8" >&2; exit 1; }
printf 'header\nfaces %s\nend\n' "$1" 2>/dev/null >mess.an8 ||
    { echo "Unable to write mess.an8" >&2; exit 1; }
"""
PROBE = r"""#!/bin/sh
out=$1
shift
{
    for index; do echo "face $index"; done
    draw=0
    while [ "$draw" -lt 100 ]; do echo "point $draw"; draw=$((draw + 1)); done
} >"$out"
BREAK
"""
# qemu-user's -L ROOT, its record of the opens in the file of -D, as it writes them.
QEMU = r"""#!/bin/sh
# As qemu-user records every call on standard error when QEMU_STRACE is set.
[ -z "${QEMU_STRACE+set}" ] || echo "4242 exit_group(0)" >&2
[ "$1" = -L ] && [ -d "$2" ] || { echo "stand-in qemu: no -L ROOT" >&2; exit 99; }
shift 2
if [ "$1" = -d ]; then
    [ "$2" = strace ] && [ "$3" = -D ] || { echo "stand-in qemu: not -d strace -D" >&2; exit 99; }
    printf '%s\n' 'RECORD' >"$4"
    shift 4
fi
exec "$@"
"""
QEMU_OPEN = '4242 openat(AT_FDCWD,"mess.an8",O_WRONLY|O_CREAT|O_LARGEFILE|O_TRUNC,0664) = 3'
# strace's -o FILE, after the options the check gives it, and the program after "--".
STRACE = r"""#!/bin/sh
while [ "$1" != -- ]; do
    [ "$1" != -o ] || log=$2
    shift
done
shift
printf '%s\n' 'RECORD' >"$log"
exec "$@"
"""
STRACE_OPEN = ('4242 openat(AT_FDCWD, "mess.an8", O_WRONLY|O_CREAT|O_TRUNC|O_LARGEFILE, 0664)'
               ' = 3')


def script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


class CheckArchesTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="check-arches-test.")
        self.addCleanup(shutil.rmtree, self.top)
        self.bin = os.path.join(self.top, "bin")
        self.root = os.path.join(self.top, "root")
        for path in (self.bin, self.root):
            os.mkdir(path)
        # The stand-ins for qemu-user and strace are found first on PATH, as the real ones are.
        patch = mock.patch.dict(os.environ, {"PATH": self.bin + os.pathsep + os.environ["PATH"]})
        patch.start()
        self.addCleanup(patch.stop)
        self.native = self.programs("native")
        self.s390x = arches.cross_arch("s390x", "s390x-linux-gnu", "qemu-s390x-static", 64, True,
                                       22, "12", root=self.root)
        self.armhf = arches.cross_arch("armhf", "arm-linux-gnueabihf", "qemu-arm-static", 32,
                                       False, 40, "12", root=self.root)
        self.i386 = arches.i386_arch("12")
        self.qemu()
        self.strace()

    def programs(self, name, fault="", probe_fault="", change=("", "")):
        """A stand-in quadspray and probe, with fault put into each, and change[0] in
        quadspray replaced by change[1]."""
        text = QUADSPRAY.replace(*change).replace("BREAK", fault)
        return arches.Programs(
            script(os.path.join(self.top, f"{name}-quadspray"), text),
            script(os.path.join(self.top, f"{name}-probe"), PROBE.replace("BREAK", probe_fault)))

    def qemu(self, record=QEMU_OPEN):
        for name in ("qemu-s390x-static", "qemu-arm-static"):
            script(os.path.join(self.bin, name), QEMU.replace("RECORD", record))

    def strace(self, record=STRACE_OPEN):
        script(os.path.join(self.bin, "strace"), STRACE.replace("RECORD", record))

    def work(self):
        return tempfile.mkdtemp(dir=self.top)

    def reference(self, programs=None, limit=60):
        return arches.reference(programs or self.native, self.work(), limit)

    def failure(self, arch, programs, limit=60):
        """What the check says of programs built for arch, against the native stand-in."""
        work = self.work()
        with self.assertRaises(arches.Failure) as caught:
            arches.check(arch, programs, self.reference(), work, limit)
        return str(caught.exception)

    def test_the_same_bytes_statuses_and_messages_pass_and_leave_nothing(self):
        ref = self.reference()
        # qemu-user's settings in the environment are not the runs'.
        os.environ["QEMU_STRACE"] = "1"
        for arch in (self.s390x, self.armhf, self.i386):
            with self.subTest(arch.name):
                work = self.work()
                arches.check(arch, self.programs("cross"), ref, work, 60)
                self.assertEqual(os.listdir(work), [])

    def test_a_byte_that_differs_is_named_with_its_architecture_and_count(self):
        cases = {
            "a byte": (
                '[ "$1" != 26 ] || { printf "header\\nfaces 2X\\nend\\n" >mess.an8; exit 0; }',
                "for 26, first in line 2: native 'faces 26\\n', s390x 'faces 2X\\n'"),
            "a file that ends early": (
                '[ "$1" != 251 ] || { printf "header\\nfaces 251\\n" >mess.an8; exit 0; }',
                "for 251, first in line 3: native 'end\\n', s390x (the end of the file)"),
            "a line without its newline": (
                '[ "$1" != -5 ] || { printf "header\\nfaces -5\\nend" >mess.an8; exit 0; }',
                "for -5, first in line 3: native 'end\\n', s390x 'end'"),
            "a file that goes on": (
                '[ "$1" != 0 ] || { printf "header\\nfaces 0\\nend\\nmore\\n" >mess.an8; exit 0; }',
                "for 0, first in line 4: native (the end of the file), s390x 'more\\n'"),
        }
        for name, (fault, said) in cases.items():
            with self.subTest(name):
                message = self.failure(self.s390x, self.programs("cross", fault))
                self.assertEqual(message, "s390x: the s390x build writes other bytes than the"
                                          f" native one {said}")

    def test_a_probe_line_that_differs_is_named_by_its_index(self):
        cases = {
            "a face line": ("sed -i 's/^face 1000000000$/face 100000000O/' \"$out\"",
                            "for face index 1000000000: native 'face 1000000000\\n',"
                            " s390x 'face 100000000O\\n'"),
            "a point line": ("sed -i 's/^point 5$/point 6/' \"$out\"",
                             "for the point of draws 5, 38 and 72: native 'point 5\\n',"
                             " s390x 'point 6\\n'"),
        }
        for name, (fault, said) in cases.items():
            with self.subTest(name):
                message = self.failure(self.s390x, self.programs("cross", probe_fault=fault))
                self.assertEqual(message, "s390x: the s390x probe writes other bytes than the"
                                          f" native one {said}")
        # A probe that fails, the native one or a row's, is said so, whatever it wrote.
        fails = "exit 3"
        said = ("probe gives status 3, nothing on standard output, nothing on standard error,"
                " and must write its lines")
        message = self.failure(self.s390x, self.programs("cross", probe_fault=fails))
        self.assertEqual(message, f"s390x: the s390x {said}")
        with self.assertRaises(arches.Failure) as caught:
            self.reference(self.programs("native-probe", probe_fault=fails))
        self.assertEqual(str(caught.exception), f"native: the native {said}")

    def test_a_status_or_message_that_differs_is_named(self):
        usage = "standard error 'Usage: quadspray <nuber of faces>\\n'"
        cases = {
            "another message": (
                ("out of range", "too large"),
                "for 536870912 (out of range) the s390x build gives status 2, nothing on"
                " standard output, standard error 'Face count too large\\n'; the native build"
                " status 2, nothing on standard output, standard error 'Face count out of"
                " range\\n'"),
            "another status": (
                ("BREAK",
                 '[ "$1" != 3 ] || { printf "header\\nfaces 3\\nend\\n" >mess.an8; exit 1; }'),
                "for 3 the s390x build gives status 1, nothing on standard output, nothing on"
                " standard error; the native build status 0, nothing on standard output,"
                " nothing on standard error"),
            "a word on standard output": (
                ("BREAK", '[ "$1" != 1 ] || echo hello'),
                "for 1 the s390x build gives status 0, standard output 'hello\\n', nothing on"
                " standard error; the native build status 0, nothing on standard output,"
                " nothing on standard error"),
            "a failed write said as a failed create": (
                ("Unable to write", "Unable to create"),
                "for a mess.an8 that cannot be written (a link to /dev/full) the s390x build"
                " gives status 1, nothing on standard output, standard error 'Unable to create"
                " mess.an8\\n'; the native build status 1, nothing on standard output, standard"
                " error 'Unable to write mess.an8\\n'"),
            "a signal": (
                ("BREAK", '[ "$1" != 25001 ] || kill -SEGV "$$"'),
                "for 25001 the s390x build gives signal SIGSEGV, nothing on standard output,"
                " nothing on standard error; the native build status 0"),
            "a real-time signal, which has no name": (
                ("BREAK", '[ "$1" != 251 ] || kill -s 40 "$$"'),
                "for 251 the s390x build gives signal 40, nothing on standard output, nothing on"
                " standard error; the native build status 0"),
        }
        message = self.failure(self.s390x,
                               self.programs("cross", change=("nuber", "number")))
        self.assertEqual("s390x: for no argument the s390x build gives status 2, nothing on"
                      " standard output, standard error 'Usage: quadspray <number of faces>\\n';"
                      f" the native build status 2, nothing on standard output, {usage}", message)
        for name, (change, said) in cases.items():
            with self.subTest(name):
                message = self.failure(self.s390x, self.programs("cross", change=change))
                self.assertIn(f"s390x: {said}", message)

    def test_a_run_past_its_time_limit_fails_saying_so_and_is_killed(self):
        # The sleep, in the run's process group, must go with it; its length marks it as this
        # test's. The first count sleeps, so that no run before it has to end within the short
        # limit on a busy machine.
        length = f"30.{random.randrange(10**6):06d}"
        fault = f'[ "$1" != -5 ] || {{ sleep {length} & wait; }}'
        for arch in (self.s390x, self.i386):
            with self.subTest(arch.name):
                started = time.monotonic()
                message = self.failure(arch, self.programs("cross", fault), limit=1)
                self.assertLess(time.monotonic() - started, 25)
                self.assertEqual(message, f"{arch.name}: the {arch.name} build, for -5, did not"
                                          " finish within 1 s")
                self.assert_gone(["sleep", length])
        with self.assertRaises(arches.Failure) as caught:
            self.reference(self.programs("slow", fault), limit=1)
        self.assertEqual(str(caught.exception),
                         "native: the native build, for -5, did not finish within 1 s")
        self.assert_gone(["sleep", length])

    def assert_gone(self, command):
        """No process runs command, but as a zombie that its new parent has still to reap."""
        # As bytes: another process's command line may be any bytes.
        wanted = b"\0".join(map(os.fsencode, command)) + b"\0"
        deadline = time.monotonic() + 10
        while True:
            running = []
            for name in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{name}/cmdline", "rb") as f:
                        if f.read() != wanted:
                            continue
                except OSError:
                    continue
                now = processes.parent_and_state(name)
                if now is not None and now[1] not in "ZX":
                    running.append(name)
            if not running:
                return
            if time.monotonic() > deadline:
                for pid in running:
                    with contextlib.suppress(OSError):
                        pidfd = os.pidfd_open(int(pid))
                        try:
                            signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                        finally:
                            os.close(pidfd)
                self.fail(f"{' '.join(command)} still ran: pid {', '.join(running)}, now killed")
            time.sleep(0.05)

    def test_a_program_that_writes_no_file_is_said_so(self):
        no_file = '[ "$1" != 26 ] || exit 0'
        with self.assertRaises(arches.Failure) as caught:
            self.reference(self.programs("native-no-file", no_file))
        self.assertEqual(str(caught.exception),
                         "native: the native build wrote no mess.an8 for 26 (status 0)")
        # A program that does nothing at all, given in place of a build, writes no file either.
        with self.assertRaises(arches.Failure) as caught:
            self.reference(arches.Programs("/bin/true", self.native.probe))
        self.assertEqual(str(caught.exception),
                         "native: the native build wrote no mess.an8 for -5 (status 0)")
        message = self.failure(self.s390x, self.programs("cross", no_file))
        self.assertEqual(message, "s390x: the s390x build wrote no mess.an8 for 26")

    def test_the_native_build_must_give_the_documented_statuses(self):
        change = ('[ "$1" != 536870912 ] || { echo "Face count out of range" >&2; exit 2; }', "")
        with self.assertRaises(arches.Failure) as caught:
            self.reference(self.programs("native-range", change=change))
        self.assertEqual(str(caught.exception),
                         "native: the native build gives status 0, nothing on standard output,"
                         " nothing on standard error for 536870912 (out of range), not status 2")

    def test_the_32bit_open_check_refuses_a_wrong_open(self):
        flags = "O_WRONLY|O_CREAT|O_TRUNC"
        for arch, right in ((self.armhf, QEMU_OPEN), (self.i386, STRACE_OPEN)):
            cases = {
                "without O_LARGEFILE": (
                    right.replace("|O_LARGEFILE", ""),
                    f"opens mess.an8 with {flags}, not O_WRONLY|O_CREAT|O_TRUNC|O_LARGEFILE,"
                    " for -5"),
                "read and write": (
                    right.replace("O_WRONLY", "O_RDWR"),
                    "opens mess.an8 with O_RDWR|O_CREAT|"),
                "another mode": (right.replace("0664", "0666"),
                                 "creates mess.an8 with mode 0666, not 0664, for -5"),
                "twice": (right + "\n" + right, "opened mess.an8 more than once for -5: "),
                "not at all": ('4242 openat(AT_FDCWD,"other",O_RDONLY) = 3',
                               "never opened mess.an8 for -5"),
                "failing": (right.replace("= 3", "= -1 EACCES (Permission denied)"),
                            "open of mess.an8 for -5 is not open(\"mess.an8\", FLAGS, MODE)"
                            " succeeding: "),
            }
            for name, (record, said) in cases.items():
                with self.subTest(arch=arch.name, case=name):
                    self.qemu(record)
                    self.strace(record)
                    message = self.failure(arch, self.programs("cross"))
                    self.assertIn(f"{arch.name}: the {arch.name} build", message)
                    self.assertIn(said, message)
            # The right one passes in its tracer's own spelling, and so a 64-bit row, whose open
            # is not read, passes whatever the record says.
            with self.subTest(arch=arch.name, case="right"):
                self.qemu(right)
                self.strace(right)
                arches.check(arch, self.programs("cross"), self.reference(), self.work(), 60)
                self.qemu(right.replace("|O_LARGEFILE", ""))
                arches.check(self.s390x, self.programs("cross"), self.reference(), self.work(),
                             60)

    def test_a_missing_tool_or_file_is_named_with_its_package(self):
        # The stand-ins' PATH has no clang++, qemu-user or binutils; the root no libraries.
        with mock.patch.dict(os.environ, {"PATH": self.bin}):
            os.remove(os.path.join(self.bin, "qemu-s390x-static"))
            lacking = arches.missing([self.s390x])
            self.assertEqual(lacking, [
                ("clang", "clang++", ["s390x"]),
                ("qemu-user-static", "qemu-s390x-static", ["s390x"]),
                ("binutils-s390x-linux-gnu", "s390x-linux-gnu-ld", ["s390x"]),
                ("libc6-dev-s390x-cross", f"{self.root}/lib/libc.so", ["s390x"]),
                ("libstdc++-12-dev-s390x-cross", f"{self.root}/include/c++/12/cstring",
                 ["s390x"]),
            ])
            # Each is found where it is there, and a package two rows need is named once.
            for name in ("clang++", "qemu-s390x-static", "s390x-linux-gnu-ld"):
                script(os.path.join(self.bin, name), "#!/bin/sh\n")
            os.makedirs(os.path.join(self.root, "include", "c++", "12"))
            os.mkdir(os.path.join(self.root, "lib"))
            for path in ("lib/libc.so", "include/c++/12/cstring"):
                with open(os.path.join(self.root, path), "w"):
                    pass
            self.assertEqual(arches.missing([self.s390x]), [])
            os.remove(os.path.join(self.bin, "clang++"))
            self.assertEqual(arches.missing([self.s390x, self.armhf]),
                             [("clang", "clang++", ["s390x", "armhf"]),
                              ("binutils-arm-linux-gnueabihf", "arm-linux-gnueabihf-ld",
                               ["armhf"])])
        # As a program, before it builds anything: what the native build needs comes first.
        empty = os.path.join(self.top, "empty")
        os.mkdir(empty)
        env = dict(os.environ, PATH=empty)
        done = subprocess.run([sys.executable, "-I", CHECK, "s390x"], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertIn("check-arches: these packages are needed and not installed:\n"
                      "check-arches: \tcmake, for cmake (amd64)\n"
                      "check-arches: \tmake, for make (amd64)\n"
                      "check-arches: \tg++, for g++ (amd64)\n"
                      "check-arches: as root: apt-get install -y --no-install-recommends cmake"
                      " make g++\n", done.stderr)
        done = subprocess.run([sys.executable, "-I", CHECK, "--missing"], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "cmake\nmake\ng++\n", ""))

    def test_a_build_for_another_architecture_is_refused(self):
        def header(bits, big, machine):
            return (b"\x7fELF" + bytes([bits // 32, 2 if big else 1]) + bytes(12)
                    + machine.to_bytes(2, "big" if big else "little"))

        cases = {
            "the row's own": (header(64, True, 22), None),
            "the native one": (header(64, False, 62),
                               "is a 64-bit little-endian program for ELF machine 62, not a"
                               " 64-bit big-endian program for ELF machine 22"),
            "the other byte order": (header(64, False, 22), "64-bit little-endian"),
            "another machine": (header(64, True, 21), "big-endian program for ELF machine 21,"),
            "32-bit": (header(32, True, 22), "is a 32-bit big-endian"),
            "no ELF program": (b"#!/bin/sh\n" + bytes(10), "is not an ELF program"),
            "too short": (b"\x7fELF", "is not an ELF program"),
        }
        for name, (data, said) in cases.items():
            with self.subTest(name):
                path = os.path.join(self.top, "program")
                with open(path, "wb") as f:
                    f.write(data)
                if said is None:
                    arches.check_elf(self.s390x, path)
                    continue
                with self.assertRaises(arches.Failure) as caught:
                    arches.check_elf(self.s390x, path)
                self.assertIn(said, str(caught.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
