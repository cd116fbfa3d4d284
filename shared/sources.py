#!/usr/bin/python3 -I
"""The sources as they are in the working tree, uncommitted work included, copied for a build of
their own: a checkout or an unpacked release tarball alike, without .git and the build trees.

As a program:
    /usr/bin/python3 -I shared/sources.py COPY_FROM COPY_TO
copies the tree at COPY_FROM to COPY_TO, which must not exist yet or be an empty directory, and
exits with status 1 and a one-line reason when it cannot.
"""

import os
import shutil
import stat
import sys

# Left out at the top of the tree only: a directory named build deeper down is a source. The
# build trees are CMake's presets' (build/) and dh's (obj-<architecture>/).
LEFT_OUT = {".git", "build"}
LEFT_OUT_PREFIX = "obj-"


class CopyError(Exception):
    """The copy could not be made; the message says why, on one line."""


def copy(top, target):
    """Copies the tree at top to target: regular files with their modes and times, symbolic links
    as links (never followed), directories; FIFOs, sockets and devices are no sources, and
    opening a FIFO would wait for ever. The copy belongs to whoever makes it."""
    top = os.path.realpath(top)
    target = os.path.realpath(target)
    if os.path.commonpath([top, target]) == top:
        raise CopyError(f"{target!r} is inside {top!r}, the tree to copy")

    def leave_out(directory, names):
        if directory != top:
            return set()
        return {name for name in names if name in LEFT_OUT or name.startswith(LEFT_OUT_PREFIX)}

    def copy_file(source, copied):
        if stat.S_ISREG(os.lstat(source).st_mode):
            shutil.copy2(source, copied)

    try:
        if os.path.lexists(target) and (not os.path.isdir(target) or os.listdir(target)):
            raise CopyError(f"{target!r} is there already and is not an empty directory")
        shutil.copytree(top, target, symlinks=True, ignore=leave_out, copy_function=copy_file,
                        dirs_exist_ok=True)
    except shutil.Error as error:
        # One entry for each file that failed, which could be thousands.
        failures = error.args[0]
        if isinstance(failures, list) and failures and len(failures[0]) == 3:
            more = f" (and {len(failures) - 1} more)" if len(failures) > 1 else ""
            raise CopyError(f"{failures[0][2]}{more}") from None
        raise CopyError(str(error)) from None
    except OSError as error:
        raise CopyError(str(error)) from None


def main(args):
    if len(args) != 2:
        print("usage: sources.py COPY_FROM COPY_TO", file=sys.stderr)
        return 2
    try:
        copy(args[0], args[1])
    except CopyError as error:
        print(f"sources.py: cannot copy the sources: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
