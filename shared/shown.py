"""Text from outside (a file name, a command line, what a program said) shown on one line of
printable characters, so that it can neither break a message in two nor drive the terminal."""


def _character(c):
    if c.isprintable():
        return c
    code = ord(c)
    # A byte that is not UTF-8, as os.fsdecode and surrogateescape keep it.
    if 0xDC80 <= code <= 0xDCFF:
        return f"\\x{code - 0xDC00:02x}"
    return ascii(c)[1:-1]


def shown(text, limit=None):
    """text (str or bytes) as one line of the same type: a character that is not printable, a
    line break among them, is written as in a Python string ("\\n", "\\x1b", "\\u2028"), and a
    byte that is not UTF-8 as "\\xNN". Past limit characters, it is cut and "..." added."""
    if isinstance(text, bytes):
        return shown(text.decode("utf-8", "surrogateescape"), limit).encode()
    line = "".join(_character(c) for c in str(text))
    return line if limit is None or len(line) <= limit else line[:limit] + "..."
