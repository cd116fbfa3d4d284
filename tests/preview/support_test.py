"""Why a test of the preview cannot run here, as its support says (preview_support.py): the cause
and the remedy, read from the kernel, whatever the C library is made to answer."""

import ast
import os
import shutil
import subprocess
import sys
import unittest

# Run alone too, the sources stay as they are: no bytecode cache beside the tests or the tools.
sys.dont_write_bytecode = True
from preview_support import status_field, temp_dir, why_no_small_disk  # noqa: E402

HERE = os.path.dirname(os.path.realpath(__file__))
# Prints the support's reasons, run as it is given; its directory is the first argument.
SAYS = ("import sys; sys.path.insert(0, sys.argv[1]); import preview_support as support; "
        "print(ascii([support.why_permissions_do_not_bind('showing x'), "
        "support.why_no_small_disk()]))")
AS_ROOT = ("showing x needs a user whom file permissions bind, and root overrides them: run the "
           "tests as a normal user (as .ci/run does)")
UNDER_FAKEROOT = ("showing x needs file modes that bind, and fakeroot fakes them: run the tests "
                  "outside fakeroot")


def said(prefix, tmpdir):
    chroot = shutil.which("chroot", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") or ""
    done = subprocess.run([*prefix, sys.executable, "-I", "-B", "-c", SAYS, HERE],
                          env=dict(os.environ, TMPDIR=tmpdir, CHROOT=chroot),
                          stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr, done.stdout


class SkipReasons(unittest.TestCase):
    def test_permissions_that_do_not_bind(self):
        # Root's powers are the kernel's: fakeroot's root is a normal user whose modes it fakes.
        root = int(status_field("CapEff")[0], 16) & 0b110 != 0
        for name, prefix, expected in (("as this user", [], AS_ROOT if root else ""),
                                       ("under fakeroot", ["fakeroot"],
                                        AS_ROOT if root else UNDER_FAKEROOT)):
            with self.subTest(name):
                if shutil.which(prefix[0] if prefix else sys.executable) is None:
                    self.skipTest("fakeroot is not installed (Debian package fakeroot)")
                status, err, out = said(prefix, temp_dir(self))
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(ast.literal_eval(out)[0], expected)

    def test_a_small_disk_that_the_kernel_refuses(self):
        # Made to refuse in a user namespace of the test's own: one where no more may be made,
        # and a chroot, in which the kernel makes none.
        why = why_no_small_disk()
        if why:
            self.skipTest(why)
        tmpdir = temp_dir(self)
        os.mkdir(os.path.join(tmpdir, "root"))
        in_namespace = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c"]
        for name, prefix, expected in (
                ("no user namespace left", in_namespace + [
                    'echo 0 > /proc/sys/user/max_user_namespaces && exec "$@"', "sh"],
                 "unshare failed: No space left on device): user.max_user_namespaces is 0; raise "
                 "it (sysctl -w user.max_user_namespaces=10000)"),
                # chroot is /usr/sbin's, which a normal user's PATH may lack.
                ("in a chroot", in_namespace + [
                    'mount --rbind / "$0" && exec "$CHROOT" "$0" "$@"',
                    os.path.join(tmpdir, "root")],
                 "unshare failed: Operation not permitted), as it does in a chroot or a container "
                 "that forbids them: run the tests outside a chroot (docs/development.md says "
                 "how), or let the container make user namespaces")):
            with self.subTest(name):
                status, err, out = said(prefix, tmpdir)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(ast.literal_eval(out)[1],
                                 "the small disk is a tmpfs in a user namespace of its own, which "
                                 "the kernel refuses here (unshare: " + expected)


if __name__ == "__main__":
    unittest.main()
