"""The processes below this one, for tools/mutate, whose runs have no PID namespace of their own
to end with, as CI's sandboxed steps have: this process made the child subreaper of
what it starts, so that a process left running, even one in a session of its own that forked
twice, becomes its child instead of init's, and every process below it killed and reaped. Linux
only: it reads /proc."""

import ctypes
import os
import signal
import time

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Raises OSError where the kernel refuses."""
    libc = ctypes.CDLL(None, use_errno=True)
    one, zero = ctypes.c_ulong(1), ctypes.c_ulong(0)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, one, zero, zero, zero) != 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))


def parent_and_state(pid):
    """The parent and state of a process now, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read()
    except OSError:
        return None
    # The command name in parentheses may hold anything, ")" included.
    fields = data[data.rindex(b")") + 2 :].split()
    return int(fields[1]), fields[0].decode()


def processes():
    """Every process now, as {pid: (parent, state)}."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            found = parent_and_state(name)
            if found is not None:
                table[int(name)] = found
    return table


def below(table, root):
    """The processes below root in table, each after its parent."""
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    order, i = list(children.get(root, [])), 0
    while i < len(order):
        order.extend(children.get(order[i], []))
        i += 1
    return order


def kill_below(describe=str, patience=30):
    """Kills every process below this one, parents first, and reaps them. Returns what each was,
    as describe(pid) says just before it is killed, and the pids of those still there after
    `patience` seconds (stuck in the kernel), which are not waited for longer. A process is
    opened as a pidfd and its parent read again before it is signalled, so that a number freed
    and reused meanwhile is left alone; a killed process forks no more, so the looks end."""
    me = os.getpid()
    killed = {}
    while True:
        table = processes()
        new = [p for p in below(table, me) if p not in killed and table[p][1] not in "ZX"]
        if not new:
            break
        for pid in new:
            try:
                pidfd = os.pidfd_open(pid)
            except ProcessLookupError:
                continue
            except OSError as error:
                killed[pid] = f"pid {pid}: cannot be opened to be killed: {error.strerror}"
                continue
            try:
                now = parent_and_state(pid)
                if now is None or (now[0] != me and now[0] not in killed):
                    continue
                text = describe(pid)
                try:
                    signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                except ProcessLookupError:
                    continue
                except OSError as error:
                    # Another user's, when we are not root: named, and not tried again.
                    text += f"; cannot be killed: {error.strerror}"
                killed[pid] = text
            finally:
                os.close(pidfd)
    # Everything left below us is dying; orphans come to us, so no child at all means no
    # process left.
    deadline = time.monotonic() + patience
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return list(killed.values()), []
        if pid == 0:
            if time.monotonic() > deadline:
                return list(killed.values()), below(processes(), me)
            time.sleep(0.01)
