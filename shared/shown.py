"""Text from outside (a file name, a command line, what a program said) shown on one line of
printable characters, so that it can neither break a message in two nor drive the terminal. The
terminal reads the locale's encoding (Python's file system encoding: UTF-8 under the C locale
too), so what is shown is written in it: a character it cannot hold is written out as one that
is not printable is, and bytes are text in it, as file names are."""

import sys


def _character(c):
    if c.isprintable():
        return c
    code = ord(c)
    # A byte that is not text in the encoding, as os.fsdecode and surrogateescape keep it.
    if 0xDC80 <= code <= 0xDCFF:
        return f"\\x{code - 0xDC00:02x}"
    return ascii(c)[1:-1]


def shown(text, limit=None, encoding=None):
    """text (str or bytes) as one line of the same type: a character that is not printable, a
    line break among them, or that the encoding (the locale's unless given) cannot hold is
    written as in a Python string ("\\n", "\\x1b", "\\u2028"), and a byte that is not text in
    the encoding as "\\xNN". Past limit characters, it is cut and "..." added."""
    encoding = encoding or sys.getfilesystemencoding()
    if isinstance(text, bytes):
        line = shown(text.decode(encoding, "surrogateescape"), limit, encoding)
        return line.encode(encoding, "surrogateescape")
    line = "".join(_character(c) for c in str(text))
    # What is left is printable; backslashreplace writes out what the encoding cannot hold.
    line = line.encode(encoding, "backslashreplace").decode(encoding)
    return line if limit is None or len(line) <= limit else line[:limit] + "..."
