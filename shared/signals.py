"""The signals that end a run early (a terminal's hang-up and Ctrl-C, kill's default), held off
while something that must be undone is made and recorded, so that none can leave it behind."""

import contextlib
import signal

ENDINGS = frozenset({signal.SIGHUP, signal.SIGINT, signal.SIGTERM})


@contextlib.contextmanager
def held(signals=ENDINGS):
    """Holds signals off for the block; one that comes meanwhile is taken at its end. Gives the
    signal mask from before, for a child started in the block, which would otherwise begin with
    them held."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    try:
        yield before
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)
