"""A tree of files as it is, for the tests that hold one to be left as it was (those of CI's
sandbox and of tools/mutate)."""

import os
import stat


def snapshot(top):
    """Every entry below top, by its path from top, with its mode and its bytes (a regular file)
    or its target (a symbolic link, never followed): two snapshots differ where an entry was
    added, removed, rewritten or given another mode."""
    seen = {}
    for directory, names, files in os.walk(top):
        for name in names + files:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                what = os.readlink(path)
            elif stat.S_ISREG(status.st_mode):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = None
            seen[os.path.relpath(path, top)] = (status.st_mode, what)
    return seen
