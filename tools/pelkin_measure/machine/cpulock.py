"""CPUs held exclusively by one measurement at a time.

Two measurements pinned to the same CPUs halve each other's figures and
both look fine. So a measurement takes an advisory lock per CPU it pins,
flock(2) on one file per CPU in a directory every user shares, before its
first run, and holds it to its end. The kernel drops a lock when the last
descriptor on it closes, so a measurement that fails, is killed or is
interrupted never leaves a CPU locked; the descriptors are not inherited
by the programs it starts, so none of them can keep a lock alive.

The directory is PELKIN_LOCK_DIR when set (tests use a private one), else
/run/lock/pelkin, else, where that cannot be written or is not to be
trusted, pelkin/ in the user's runtime directory (which only that user's
measurements share).

The shared directory sits in a place every user can write, and the sweep
may run as root, so nothing in it is trusted by its name: the directory is
opened without following a link and used only if it is a directory owned
by root or by this user, sticky where others may write it; its lock files
are then opened through that descriptor, made with O_EXCL or opened with
O_NOFOLLOW (and O_NONBLOCK, so that a FIFO cannot stall the open), and
checked after the open to be a regular file with one link. Only a file this
user owns is chmod-ed (once, when made), truncated or written. Whatever
fails these checks is left as it is, said once, and the locks taken in the
private directory instead; there the same failure ends the measurement.
"""

import errno
import fcntl
import os
import stat
import time

from ..core.failure import MeasureError
from ..core.files import digits, file_kind
from .host import allowed_cpus


LOCK_DIR_VARIABLE = "PELKIN_LOCK_DIR"
SYSTEM_LOCK_DIR = "/run/lock/pelkin"


# The most of a lock file read for the name of its holder, and shown of it.
HOLDER_BYTES = 4096
HOLDER_CHARACTERS = 200
OPEN_FLAGS = os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC


class CpuBusy(MeasureError):
    """A CPU is held by another measurement and we were told not to wait."""


class Untrusted(MeasureError):
    """A lock directory or lock file that is not safe to use."""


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


def private_path():
    return os.path.join(runtime_directory(), "pelkin")


class LockDirectory:
    """An open directory of lock files. The files are opened relative to
    its descriptor, so the directory checked is the one used, whatever is
    renamed or linked under its name afterwards."""

    def __init__(self, path, mode, shared):
        self.path, self.shared = path, shared
        made = False
        try:
            os.mkdir(path, mode)
            made = True
        except FileExistsError:
            pass
        try:
            self.descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | OPEN_FLAGS)
        except OSError as error:
            if error.errno in (errno.ELOOP, errno.ENOTDIR):
                raise Untrusted(f"{path} is {kind_of(path)}") from None
            raise
        try:
            info = os.fstat(self.descriptor)
            if made and info.st_uid == os.geteuid():
                # Through the descriptor, and only for the directory this
                # call made: anyone may add a lock file, nobody remove another's.
                os.fchmod(self.descriptor, mode)
                info = os.fstat(self.descriptor)
            why = untrusted_directory(info)
            if why:
                raise Untrusted(f"{path} {why}")
            if not os.access(".", os.W_OK | os.X_OK, dir_fd=self.descriptor):
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None

    def file(self, cpu):
        return f"cpu{cpu}.lock"

    def path_of(self, cpu):
        return os.path.join(self.path, self.file(cpu))

    def open(self, cpu):
        """A descriptor of the lock file of cpu, made if missing, and
        whether this user owns it; Untrusted where the name holds anything
        but a regular file of one link."""
        name, path = self.file(cpu), self.path_of(cpu)
        try:
            descriptor = self.open_file(name)
        except OSError as error:
            try:
                mode = os.lstat(name, dir_fd=self.descriptor).st_mode
            except OSError:
                mode = stat.S_IFREG
            if not stat.S_ISREG(mode):
                raise Untrusted(f"the lock file {path} is {file_kind(mode)}") from None
            raise Untrusted(f"cannot open the lock file {path}: {error.strerror}") from None
        try:
            info = os.fstat(descriptor)
            if not stat.S_ISREG(info.st_mode):
                raise Untrusted(f"the lock file {path} is {file_kind(info.st_mode)}")
            if info.st_nlink != 1:
                raise Untrusted(f"the lock file {path} has {info.st_nlink} links")
        except BaseException:
            os.close(descriptor)
            raise
        return descriptor, info.st_uid == os.geteuid()

    def open_file(self, name):
        while True:
            try:
                descriptor = os.open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL | OPEN_FLAGS,
                                     0o666, dir_fd=self.descriptor)
            except FileExistsError:
                pass
            else:
                try:
                    # Made here: whoever comes next, whatever their umask, can open it too.
                    os.fchmod(descriptor, 0o666)
                except OSError:
                    pass
                return descriptor
            try:
                return os.open(name, os.O_RDWR | OPEN_FLAGS, dir_fd=self.descriptor)
            except PermissionError:
                # Another user's file: a lock needs no write access, only the
                # holder's name is then left unwritten.
                return os.open(name, os.O_RDONLY | OPEN_FLAGS, dir_fd=self.descriptor)
            except FileNotFoundError:
                continue                # removed since: make it again


def kind_of(path):
    try:
        return file_kind(os.lstat(path).st_mode)
    except OSError:
        return "not a directory"


def untrusted_directory(info):
    """Why a lock directory cannot be trusted, or None."""
    if not stat.S_ISDIR(info.st_mode):
        return f"is {file_kind(info.st_mode)}"
    if info.st_uid not in (0, os.geteuid()):
        return f"belongs to user {info.st_uid}"
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH) and not info.st_mode & stat.S_ISVTX:
        return "may be written by others and is not sticky"
    return None


def lock_directory(notify=lambda text: None):
    """The directory that holds one lock file per CPU."""
    chosen = os.environ.get(LOCK_DIR_VARIABLE)
    if chosen:
        try:
            os.makedirs(os.path.dirname(os.path.abspath(chosen)), exist_ok=True)
            return LockDirectory(chosen, 0o700, shared=False)
        except Untrusted as why:
            raise MeasureError(f"cannot use {LOCK_DIR_VARIABLE}: {why}") from None
        except OSError as error:
            raise MeasureError(f"cannot make lock files in {chosen} ({LOCK_DIR_VARIABLE}): "
                               f"{error.strerror}") from None
    try:
        return LockDirectory(SYSTEM_LOCK_DIR, 0o1777, shared=True)
    except Untrusted as why:
        notify(falling_back(why))
    except OSError:
        pass                            # not ours to make: the private one, as for any user
    return private_directory()


def falling_back(why):
    return (f"not locking the CPUs in the shared directory: {why}; locking them in "
            f"{private_path()} instead, which only this user's measurements share")


def private_directory():
    private = private_path()
    try:
        os.makedirs(runtime_directory(), mode=0o700, exist_ok=True)
        return LockDirectory(private, 0o700, shared=False)
    except (Untrusted, OSError) as error:
        why = error.args[0] if isinstance(error, Untrusted) else f"{private}: {error.strerror}"
        raise MeasureError(f"cannot make lock files for the CPUs in {SYSTEM_LOCK_DIR} or "
                           f"{private} ({why}); set {LOCK_DIR_VARIABLE} to a writable "
                           "directory") from None


def describe_holder(text):
    """Who holds a lock, from what the holder wrote into its file: a process
    only while it lives (the file keeps the name of its last holder)."""
    pid, _, command = text.strip().partition(" ")
    if not digits(pid) or not alive(int(pid)):
        return "another process"
    # Anyone may have written it: nothing that could steer a terminal.
    command = "".join(c if c.isprintable() else "?" for c in command)[:HOLDER_CHARACTERS]
    return f"process {pid} ({command})" if command else f"process {pid}"


def alive(pid):
    """Whether pid is a process that has not yet ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


class CpuLocks:
    """The locks of a set of CPUs, held from acquire() to release().

    Where any CPU is busy, every lock is given back and all are then taken
    in ascending order, waiting for each: two measurements that want some
    of the same CPUs then never hold one each while waiting for the other's.
    """

    def __init__(self, who):
        self.who = who                  # written into the files, for those who wait
        self.directory = None
        self.held = {}                  # cpu -> descriptor
        self.seen = {}                  # busy cpu -> what its file said

    def acquire(self, cpus, wait=True, notify=lambda text: None):
        """Locks every CPU in cpus. A CPU held elsewhere is waited for,
        after notify() has been told which process holds which CPU, or
        with wait=False raises CpuBusy naming them, holding nothing."""
        try:
            if self.directory is None:
                self.directory = lock_directory(notify)
            try:
                self.take_all(cpus, wait, notify)
            except Untrusted as why:
                if not self.directory.shared:
                    raise
                self.release()
                notify(falling_back(why))
                self.directory = private_directory()
                self.take_all(cpus, wait, notify)
        except BaseException:
            self.release()
            raise
        return self

    def take_all(self, cpus, wait, notify):
        busy = [cpu for cpu in sorted(cpus) if not self.take(cpu, blocking=False)]
        if busy and not wait:
            raise CpuBusy(f"{self.holders(busy)}; not waiting (--no-wait)")
        if busy:
            started = time.monotonic()
            notify(f"waiting: {self.holders(busy)}")
            self.release_locks()
            for cpu in sorted(cpus):
                self.take(cpu, blocking=True)
            notify(f"waited {time.monotonic() - started:.1f} s for "
                   f"CPU{'s' if len(busy) > 1 else ''} {', '.join(map(str, busy))}")

    def path(self, cpu):
        return self.directory.path_of(cpu)

    def holders(self, cpus):
        return "; ".join(f"CPU {cpu} is held by {describe_holder(self.seen.get(cpu, ''))}"
                         for cpu in cpus)

    def take(self, cpu, blocking):
        """Whether the lock of cpu is now ours."""
        if cpu in self.held:
            return True
        descriptor, mine = self.directory.open(cpu)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB))
        except OSError as error:
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                self.seen[cpu] = read_holder(descriptor)
                os.close(descriptor)
                return False
            os.close(descriptor)
            raise MeasureError(f"cannot lock {self.path(cpu)}: {error.strerror}") from None
        except BaseException:
            os.close(descriptor)
            raise
        self.held[cpu] = descriptor
        # Only the holder writes, so whoever finds the lock taken reads the
        # name of the one holding it; never into a file another user owns.
        if mine:
            try:
                os.ftruncate(descriptor, 0)
                os.pwrite(descriptor, f"{os.getpid()} {self.who}\n".encode(), 0)
            except OSError:
                pass
        return True

    def release_locks(self):
        for descriptor in self.held.values():
            os.close(descriptor)
        self.held = {}

    def release(self):
        self.release_locks()
        if self.directory is not None:
            self.directory.close()
            self.directory = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


def read_holder(descriptor):
    try:
        return os.pread(descriptor, HOLDER_BYTES, 0).decode(errors="replace")
    except OSError:
        return ""
