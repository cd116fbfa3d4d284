"""Trees of files: what one holds, for the tests that hold a tree to be left as it was (those of
CI's sandbox and of tools/mutate), and its removal, for the tools that clear away what a run
made or left (the sandbox's places, mutate's work directory)."""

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


def walk(top):
    """(path, lstat) of every entry below top, sorted, links not followed, and (directory,
    reason) of each directory that cannot be read. Each directory is opened up for its owner
    before it is read: a test may leave one without its write or search bits, and all of it is
    to go."""
    found, unreadable, todo = [], [], [top]
    while todo:
        directory = todo.pop()
        try:
            names = os.listdir(directory)
        except OSError as error:
            unreadable.append((directory, error.strerror))
            continue
        for name in names:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            found.append((path, info))
            if stat.S_ISDIR(info.st_mode):
                if info.st_mode & 0o700 != 0o700:
                    try:
                        os.chmod(path, stat.S_IMODE(info.st_mode) | 0o700)
                    except OSError:
                        pass
                todo.append(path)
    return sorted(found), unreadable


def remove(top):
    """Removes top and all below it, following no link. Gives (path, reason) of what could not be
    removed, a directory that something below it kept named by what kept it, and of each
    directory that could not be read; none when all of it went."""
    found, unreadable = walk(top)
    failed = []
    # Sorted, a path comes after every directory that holds it: reversed, before them.
    for path, info in reversed([(top, os.lstat(top))] + found):
        try:
            (os.rmdir if stat.S_ISDIR(info.st_mode) else os.unlink)(path)
        except FileNotFoundError:
            pass
        except OSError as error:
            if not any(os.path.commonpath([kept, path]) == path for kept, _ in failed):
                failed.append((path, error.strerror))
    return failed + unreadable
