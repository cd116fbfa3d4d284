"""What the tests of tools/preview share: the preview itself, imported or run as a user runs it,
the test's own directories, stand-ins for gnuplot, the small disk that some tests need, and why
a test cannot run here."""

import importlib.machinery
import importlib.util
import os
import resource
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PREVIEW = os.path.join(TOP, "tools", "preview")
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


def preview_copy(case, leave_out=()):
    """A copy of tools/preview and of the modules of shared/ it loads, laid out as in the
    checkout, in a directory of the test's own, but for the modules named in leave_out; gives
    the copy's top."""
    copy = temp_dir(case)
    for sub in ("tools", "shared"):
        os.mkdir(os.path.join(copy, sub))
    shutil.copy(PREVIEW, os.path.join(copy, "tools"))
    for name in os.listdir(os.path.join(TOP, "shared")):
        if name.endswith(".py") and name not in leave_out:
            shutil.copy(os.path.join(TOP, "shared", name), os.path.join(copy, "shared"))
    return copy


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


def stand_in(case, script, shell="/bin/sh"):
    """A gnuplot of the test's own, first on PATH; returns the environment that puts it there."""
    bin_dir = temp_dir(case)
    write(os.path.join(bin_dir, "gnuplot"), b"#!" + shell.encode() + b"\n" + script.encode(), 0o755)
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


def limits(umask=0o022, file_size=FILE_SIZE, data_kib=None, closed=(), blocked=()):
    """What a child sets up before the exec: `blocked`, the signals it starts with held."""
    signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    os.umask(umask)
    resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    if data_kib is not None:
        resource.setrlimit(resource.RLIMIT_DATA, (data_kib << 10, data_kib << 10))
    for fd in closed:
        os.close(fd)


def run(args, cwd, env=None, umask=0o022, file_size=FILE_SIZE, data_kib=None, closed=(),
        blocked=(), command=(PREVIEW,), timeout=TIMEOUT, **popen):
    """The preview run as a user runs it, `env` added to the environment; its standard input
    is /dev/null, its output (each of the two at most CAPTURED bytes) and status are returned."""
    environment = os.environb.copy()
    for name, value in (env or {}).items():
        environment[os.fsencode(name)] = os.fsencode(value)
    deadline = time.monotonic() + timeout
    with subprocess.Popen([*command, *args], cwd=cwd, env=environment,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE,
                          preexec_fn=lambda: limits(umask, file_size, data_kib, closed, blocked),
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


# A small disk: a tmpfs in a user and mount namespace of its own, which the kernel gives a normal
# user as it does root, mounted, filled from `staging` and copied back to `result` around the
# command, so that it vanishes with its last process however the test ends. In the namespace the
# command runs as root, the user who runs the tests mapped to it. Every path is an argument of
# the script, never part of it.
SMALL_DISK = """small=$1 size=$2 staging=$3 result=$4
shift 4
mount -t tmpfs -o "size=$size" quadspray-test "$small" || exit 125
cp -a "$staging/." "$small/" || exit 125
"$@"
status=$?
cp -a "$small/." "$result/" || exit 125
exit "$status"
"""
IN_NAMESPACES = ("unshare", "--user", "--map-root-user", "--mount", "--propagation", "private")

# The capabilities by which root overrides file permissions, by their numbers in the kernel's
# list.
CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH = 1, 2


def status_field(name):
    """A field of /proc/self/status: what the kernel says, whatever a preloaded library (fakeroot)
    answers to the C library's calls."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split()[1:]
    return []


def why_permissions_do_not_bind(doing):
    """Why `doing`, which shows what file permissions refuse, cannot be done here, where they do
    not bind this process, as the kernel sees it: root's powers, or modes that fakeroot fakes;
    "" where they bind."""
    effective = int((status_field("CapEff") or ["0"])[0], 16)
    if effective & (1 << CAP_DAC_OVERRIDE | 1 << CAP_DAC_READ_SEARCH):
        return (f"{doing} needs a user whom file permissions bind, and root overrides them: run "
                "the tests as a normal user (as .ci/run does)")
    if os.geteuid() == 0:
        return (f"{doing} needs file modes that bind, and fakeroot fakes them: run the tests "
                "outside fakeroot")
    return ""


def sysctl(name):
    try:
        with open(os.path.join("/proc/sys", *name.split(".")), "rb") as f:
            return f.read().strip().decode()
    except OSError:
        return None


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
    why = ""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        why = "unshare and mount are not installed (Debian packages util-linux and mount)"
    else:
        with tempfile.TemporaryDirectory(prefix="quadspray-test-small-disk-") as probe:
            trial = subprocess.run(
                [*IN_NAMESPACES, "mount", "-t", "tmpfs", "-o", "size=4k", "quadspray-test", probe],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if trial.returncode != 0:
            said = trial.stderr.decode(errors="replace").strip().splitlines()
            said = said[0] if said else f"exit status {trial.returncode}"
            why = ("the small disk is a tmpfs in a user namespace of its own, which the kernel "
                   f"refuses here ({said})")
            if sysctl("user.max_user_namespaces") == "0":
                why += (": user.max_user_namespaces is 0; raise it (sysctl -w "
                        "user.max_user_namespaces=10000)")
            elif sysctl("kernel.unprivileged_userns_clone") == "0" and os.getuid() != 0:
                why += (": kernel.unprivileged_userns_clone is 0, which gives them to root "
                        "alone; set it to 1 (sysctl -w kernel.unprivileged_userns_clone=1)")
            elif not root_is_a_mount_point():
                why += (", as it does in a chroot: run the tests outside a chroot "
                        "(docs/development.md says how)")
            else:
                why += (", as it does in a chroot or a container that forbids them: run the "
                        "tests outside a chroot (docs/development.md says how), or let the "
                        "container make user namespaces")
    _why_no_small_disk.append(why)
    return why


def small_disk_command(small, size, staging, result):
    """What runs a command with a tmpfs of `size` bytes at `small`, holding what `staging`
    holds; what it holds at the end is copied to `result`."""
    return (*IN_NAMESPACES, "sh", "-c", SMALL_DISK, "sh", small, str(size), staging, result)


def default_signals(ignored=()):
    """A child's stopping signals as a shell leaves them, but those `ignored`, as nohup ignores
    SIGHUP and a shell's background job SIGINT; the signals it starts with held are limits()'s."""
    for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(s, signal.SIG_IGN if s in ignored else signal.SIG_DFL)
