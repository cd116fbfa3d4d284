"""What the tests of tools/preview share: the preview itself, imported or run as a user runs it,
the test's own directories, stand-ins for gnuplot, and the small disk and the user nobody that
some tests need."""

import importlib.machinery
import importlib.util
import os
import pwd
import resource
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PREVIEW = os.path.join(TOP, "tools", "preview")
sys.path.insert(0, os.path.join(TOP, "shared"))
import sources  # noqa: E402
REAL_GNUPLOT = shutil.which("gnuplot")
NO_GNUPLOT = "gnuplot is not installed (Debian package gnuplot-nox)"
PIECE = 1 << 16

# A stand-in for gnuplot that draws the smallest file the preview takes for a picture.
DRAWS_A_TINY_PNG = "printf '\\211PNG\\r\\n\\032\\n%016dIEND\\256B`\\202' 0 > out.png\n"

GOOD_START = b'header {\n}\nobject { "object01"\n\tmesh {\n'
# What the preview says of the three tokens it refuses past 64 KiB.
WORD_TOO_LONG = b"a word is longer than 65536 bytes"
STRING_TOO_LONG = b"a quoted string is longer than 65536 bytes"
LEFT_OPEN_TOO_LONG = b"a quote left open is followed by more than 65536 bytes on its line"
# A scene without faces, for the tests that are not about the scene.
EMPTY_SCENE = b'header { } object { "o" mesh { points { } faces { } } }\n'


def load_preview():
    """tools/preview as a module: it has no .py suffix, and its main guard keeps it from running."""
    loader = importlib.machinery.SourceFileLoader("preview", PREVIEW)
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_file_location("preview", PREVIEW, loader=loader))
    loader.exec_module(module)
    return module


def remove(path):
    """A test's directory, whatever modes the test left on it and what is inside it."""
    os.chmod(path, 0o700)
    for parent, dirs, _ in os.walk(path):
        for d in dirs:
            full = os.path.join(parent, d)
            if not os.path.islink(full):
                os.chmod(full, 0o700)
    shutil.rmtree(path, ignore_errors=True)


def temp_dir(case):
    """A directory of the test's own under TMPDIR, gone when the test ends."""
    path = tempfile.mkdtemp(prefix=f"quadspray-test-{type(case).__name__}-")
    os.chmod(path, 0o700)
    case.addCleanup(remove, path)
    return path


def entries(path):
    return set(os.listdir(path))


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def is_png(data):
    return len(data) > 24 and data[:8] == b"\x89PNG\r\n\x1a\n"


def stand_in(case, script):
    """A gnuplot of the test's own, first on PATH; returns the environment that puts it there."""
    bin_dir = temp_dir(case)
    write(os.path.join(bin_dir, "gnuplot"), b"#!/bin/sh\n" + script.encode(), 0o755)
    return {"PATH": bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")}


def quadspray(case, faces, directory):
    """mess.an8 of `faces` faces, written by the built program into `directory`."""
    binary = os.environ.get("QUADSPRAY_BINARY")
    if not binary:
        case.skipTest("QUADSPRAY_BINARY does not name the built quadspray: run the tests with "
                      "ctest, which sets it")
    subprocess.run([binary, str(faces)], cwd=directory, check=True, timeout=TIMEOUT,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, preexec_fn=limits)


# Each run is bounded: what it writes to a file, what of its output is kept, and how long it
# may take; one that hangs is killed and fails its test.
FILE_SIZE = 32 << 20
CAPTURED = 1 << 20
TIMEOUT = 300


def limits(umask=0o022, file_size=FILE_SIZE, data_kib=None, closed=()):
    """What a child sets up before the exec."""
    os.umask(umask)
    resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    if data_kib is not None:
        resource.setrlimit(resource.RLIMIT_DATA, (data_kib << 10, data_kib << 10))
    for fd in closed:
        os.close(fd)


def run(args, cwd, env=None, umask=0o022, file_size=FILE_SIZE, data_kib=None, closed=(),
        command=(PREVIEW,), timeout=TIMEOUT, **popen):
    """The preview run as a user runs it, `env` added to the environment; its standard input
    is /dev/null, its output (each of the two at most CAPTURED bytes) and status are returned."""
    environment = os.environb.copy()
    for name, value in (env or {}).items():
        environment[os.fsencode(name)] = os.fsencode(value)
    deadline = time.monotonic() + timeout
    with subprocess.Popen([*command, *args], cwd=cwd, env=environment,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE,
                          preexec_fn=lambda: limits(umask, file_size, data_kib, closed),
                          **popen) as proc:
        out, err = bytearray(), bytearray()
        kept = {proc.stdout.fileno(): out, proc.stderr.fileno(): err}
        with selectors.DefaultSelector() as waiting:
            for fd in kept:
                waiting.register(fd, selectors.EVENT_READ)
            while waiting.get_map():
                left = deadline - time.monotonic()
                ready = waiting.select(left) if left > 0 else []
                if not ready:
                    proc.kill()
                    raise subprocess.TimeoutExpired(proc.args, timeout)
                for key, _ in ready:
                    chunk = os.read(key.fd, 1 << 16)
                    if not chunk:
                        waiting.unregister(key.fd)
                    kept[key.fd] += chunk[:max(0, CAPTURED - len(kept[key.fd]))]
        try:
            proc.wait(max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            proc.kill()
            raise
    return subprocess.CompletedProcess(proc.args, proc.returncode, bytes(out), bytes(err))


class PreviewCase(unittest.TestCase):
    """A test with a directory of its own, self.dir, to run the preview in."""

    needs_gnuplot = True

    def setUp(self):
        if self.needs_gnuplot and REAL_GNUPLOT is None:
            self.skipTest(NO_GNUPLOT)
        self.dir = temp_dir(self)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def assertFailed(self, result, err):
        """A failure's one line, and nothing on standard output."""
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", err))


# A small disk: a tmpfs in a mount namespace of its own, mounted, filled from `staging` and
# copied back to `result` around the command, so that it vanishes with its last process however
# the test ends. Every path is an argument of the script, never part of it.
SMALL_DISK = """small=$1 size=$2 staging=$3 result=$4
shift 4
mount -t tmpfs -o "size=$size" quadspray-test "$small" || exit 125
cp -a "$staging/." "$small/" || exit 125
"$@"
status=$?
cp -a "$small/." "$result/" || exit 125
exit "$status"
"""


# The capabilities that root's powers come down to, by their numbers in the kernel's list.
CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_SETGID, CAP_SETUID, CAP_SYS_ADMIN = 1, 3, 6, 7, 21


def status_field(name):
    """A field of /proc/self/status: what the kernel says, whatever a preloaded library (fakeroot)
    answers to the C library's calls."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split()[1:]
    return []


def has_capabilities(*capabilities):
    effective = int((status_field("CapEff") or ["0"])[0], 16)
    return all(effective >> c & 1 for c in capabilities)


def overrides_permissions():
    """Whether permissions bind this process not: root, as the kernel sees it."""
    return has_capabilities(CAP_DAC_OVERRIDE, CAP_FOWNER)


def why_not_capable(capability, name, doing):
    if has_capabilities(capability):
        return ""
    if status_field("Uid")[1:2] != ["0"]:
        if os.geteuid() == 0:
            return (doing + " needs root, which fakeroot only pretends to be: run the tests "
                    "outside it")
        return doing + " needs root: run the tests as root"
    return f"{doing} needs {name}, which root lacks here, as in a container: give it {name}"


def root_is_a_mount_point():
    try:
        with open("/proc/self/mountinfo") as f:
            return any(line.split()[4] == "/" for line in f)
    except OSError:
        return False


_why_no_small_disk = []


def why_no_small_disk():
    """Why a small disk cannot be mounted here; "" when it can."""
    if _why_no_small_disk:
        return _why_no_small_disk[0]
    why = why_not_capable(CAP_SYS_ADMIN, "CAP_SYS_ADMIN", "mounting a small disk")
    if why:
        pass
    elif shutil.which("unshare") is None or shutil.which("mount") is None:
        why = "unshare and mount are not installed (Debian packages util-linux and mount)"
    elif not root_is_a_mount_point():
        # Its mount cannot be named, so a mount made below it would show outside too and
        # outlive a test that is killed.
        why = ("/ is no mount point, as in a chroot: bind-mount the chroot onto itself "
               "(mount --bind DIR DIR) before entering it")
    else:
        with tempfile.TemporaryDirectory(prefix="quadspray-test-small-disk-") as probe:
            trial = subprocess.run(
                ["unshare", "--mount", "--propagation", "private",
                 "mount", "-t", "tmpfs", "-o", "size=4k", "quadspray-test", probe],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if trial.returncode != 0:
            said = trial.stderr.decode(errors="replace").strip().splitlines()
            said = said[0] if said else f"exit status {trial.returncode}"
            # A container's seccomp filter may refuse it to root with CAP_SYS_ADMIN.
            why = (f"cannot mount a tmpfs in a mount namespace of its own ({said}), as in a "
                   "container that forbids it: let the container unshare")
    _why_no_small_disk.append(why)
    return why


def small_disk_command(small, size, staging, result):
    """What runs a command with a tmpfs of `size` bytes at `small`, holding what `staging`
    holds; what it holds at the end is copied to `result`."""
    return ("unshare", "--mount", "--propagation", "private", "sh", "-c", SMALL_DISK, "sh",
            small, str(size), staging, result)


def why_not_as_nobody(reachable):
    """Why the preview cannot run as nobody, given the paths it must reach; "" when it can."""
    for capability, name in [(CAP_SETUID, "CAP_SETUID"), (CAP_SETGID, "CAP_SETGID")]:
        why = why_not_capable(capability, name, "running a program as nobody")
        if why:
            return why
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        return "there is no user nobody to run a program as"
    for path in reachable:
        pid = os.fork()
        if pid == 0:
            try:
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
                os.stat(path)
                os._exit(0)
            except OSError as e:
                os._exit(e.errno or 1)
            finally:
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            error = os.waitstatus_to_exitcode(status)
            return (f"nobody cannot reach {path} ({os.strerror(error)}): set TMPDIR to a "
                    "directory that every user may enter, such as /tmp")
    return ""


def as_nobody(copy_into):
    """What run() needs to run the preview as nobody: the checkout may sit where nobody cannot
    enter, such as /root, so nobody runs a copy of the preview, and of the shared/ it imports,
    in `copy_into`, a directory nobody may enter; the copy is opened while still privileged."""
    nobody = pwd.getpwnam("nobody")
    preview = sources.for_anyone(TOP, os.path.join("tools", "preview"), copy_into)
    fd = os.open(preview, os.O_RDONLY)
    return fd, {"command": ("/usr/bin/python3", "-I", f"/dev/fd/{fd}"), "pass_fds": (fd,),
                "user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}


def default_signals(hangup_ignored=False):
    """A child's signals as a shell leaves them, SIGHUP ignored as under nohup if asked."""
    signal.pthread_sigmask(signal.SIG_SETMASK, ())
    signal.signal(signal.SIGHUP, signal.SIG_IGN if hangup_ignored else signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
