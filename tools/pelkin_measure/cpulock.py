"""CPUs held exclusively by one measurement at a time.

Two measurements pinned to the same CPUs halve each other's figures and
both look fine. So a measurement takes an advisory lock per CPU it pins,
flock(2) on one file per CPU in a directory every user shares, before its
first run, and holds it to its end. The kernel drops a lock when the last
descriptor on it closes, so a measurement that fails, is killed or is
interrupted never leaves a CPU locked; the descriptors are not inherited
by the programs it starts, so none of them can keep a lock alive.

The directory is PELKIN_LOCK_DIR when set (tests use a private one), else
/run/lock/pelkin, else, where that cannot be written, pelkin/ in the
user's runtime directory (which only that user's measurements share).
"""

import errno
import fcntl
import os
import time

from .units import MeasureError, allowed_cpus

LOCK_DIR_VARIABLE = "PELKIN_LOCK_DIR"
SYSTEM_LOCK_DIR = "/run/lock/pelkin"


class CpuBusy(MeasureError):
    """A CPU is held by another measurement and we were told not to wait."""


def cpus_of(placements):
    """Every CPU the runs of these placements may use: the pinned ones, and
    all this process may use for a placement left to the scheduler."""
    cpus = set()
    for placement in placements:
        if placement.sender is None:
            cpus |= allowed_cpus()
        cpus |= placement.sender or set()
        cpus |= placement.receiver or set()
    return cpus


def runtime_directory():
    return os.environ.get("XDG_RUNTIME_DIR") or f"/run/user/{os.getuid()}"


def usable_directory(path, shared):
    """Makes path if it is missing; whether files can be made in it."""
    try:
        os.makedirs(path, exist_ok=True)
        if shared:
            # Anyone may add a lock file, as in /tmp; nobody may remove another's.
            os.chmod(path, 0o1777)
    except OSError:
        pass
    return os.path.isdir(path) and os.access(path, os.W_OK | os.X_OK)


def lock_directory():
    """The directory that holds one lock file per CPU."""
    chosen = os.environ.get(LOCK_DIR_VARIABLE)
    if chosen:
        if not usable_directory(chosen, shared=False):
            raise MeasureError(f"cannot make lock files in {chosen} ({LOCK_DIR_VARIABLE})")
        return chosen
    if usable_directory(SYSTEM_LOCK_DIR, shared=True):
        return SYSTEM_LOCK_DIR
    private = os.path.join(runtime_directory(), "pelkin")
    if usable_directory(private, shared=False):
        return private
    raise MeasureError(f"cannot make lock files for the CPUs in {SYSTEM_LOCK_DIR} or "
                       f"{private}; set {LOCK_DIR_VARIABLE} to a writable directory")


def describe_holder(path):
    """Who holds a lock, from what the holder wrote into its file."""
    try:
        with open(path) as file:
            text = file.read().strip()
    except OSError:
        text = ""
    pid, _, command = text.partition(" ")
    if not pid.isdigit():
        return "another process"
    return f"process {pid} ({command})" if command else f"process {pid}"


class CpuLocks:
    """The locks of a set of CPUs, held from acquire() to release().

    Where any CPU is busy, every lock is given back and all are then taken
    in ascending order, waiting for each: two measurements that want some
    of the same CPUs then never hold one each while waiting for the other's.
    """

    def __init__(self, who, directory=None):
        self.who = who                  # written into the files, for those who wait
        self.directory = directory
        self.held = {}                  # cpu -> descriptor

    def acquire(self, cpus, wait=True, notify=lambda text: None):
        """Locks every CPU in cpus. A CPU held elsewhere is waited for,
        after notify() has been told which process holds which CPU, or
        with wait=False raises CpuBusy naming them, holding nothing."""
        if self.directory is None:
            self.directory = lock_directory()
        try:
            busy = [cpu for cpu in sorted(cpus) if not self.take(cpu, blocking=False)]
            if busy and not wait:
                raise CpuBusy(f"{self.holders(busy)}; not waiting (--no-wait)")
            if busy:
                started = time.monotonic()
                notify(f"waiting: {self.holders(busy)}")
                self.release()
                for cpu in sorted(cpus):
                    self.take(cpu, blocking=True)
                notify(f"waited {time.monotonic() - started:.1f} s for "
                       f"CPU{'s' if len(busy) > 1 else ''} {', '.join(map(str, busy))}")
        except BaseException:
            self.release()
            raise
        return self

    def path(self, cpu):
        return os.path.join(self.directory, f"cpu{cpu}.lock")

    def holders(self, cpus):
        return "; ".join(f"CPU {cpu} is held by {describe_holder(self.path(cpu))}"
                         for cpu in cpus)

    def take(self, cpu, blocking):
        """Whether the lock of cpu is now ours."""
        if cpu in self.held:
            return True
        path = self.path(cpu)
        try:
            descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
            try:
                # Whoever comes next, whatever their umask, can open it too.
                os.fchmod(descriptor, 0o666)
            except OSError:
                pass
        except PermissionError:
            # Another user's file: a lock needs no write access, only the
            # holder's name is then left unwritten.
            descriptor = self.open_read_only(path)
        except OSError as error:
            raise MeasureError(f"cannot open the lock file {path}: {error.strerror}") from None
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB))
        except OSError as error:
            os.close(descriptor)
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                return False
            raise MeasureError(f"cannot lock {path}: {error.strerror}") from None
        except BaseException:
            os.close(descriptor)
            raise
        self.held[cpu] = descriptor
        # Only the holder writes, so whoever finds the lock taken reads
        # the name of the one holding it.
        try:
            os.ftruncate(descriptor, 0)
            os.pwrite(descriptor, f"{os.getpid()} {self.who}\n".encode(), 0)
        except OSError:
            pass
        return True

    @staticmethod
    def open_read_only(path):
        try:
            return os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as error:
            raise MeasureError(f"cannot open the lock file {path}: {error.strerror}") from None

    def release(self):
        for descriptor in self.held.values():
            os.close(descriptor)
        self.held = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
