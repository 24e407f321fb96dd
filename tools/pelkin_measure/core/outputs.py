"""Writing the files the tools are asked for (the JSON, the picture, a
report): the one way every writer in the package saves what it made.

A regular file, or a name that does not exist yet, is written whole or not
at all: into a new file beside it that takes its name only once it is
complete and on disk, so that a reader never sees half of it and a failure
leaves what was there before. Anything else, a device such as /dev/null, a
FIFO, or a descriptor such as /dev/stdout or /dev/fd/N (a shell's >(cat)),
is written in place and never replaced; a link counts as what it leads to.
'-' is standard output. Every failure names the user's file, never the
temporary one.

    check_writable(path, what)      before any work is done
    refuse_inputs(outputs, inputs)  no output is one of the files read
    write_output(path, data, what)  bytes or text
    write_json(path, document, what)
"""

import errno
import json
import os
import re
import stat
import sys
import tempfile

from .failure import MeasureError
from .signals import signals_blocked
from .streams import OutputUnwritable, silence_standard_output


JSON_TO = "the JSON to"


# The folder of an open descriptor, as in /dev/fd/N or /proc/self/fd/N.
DESCRIPTOR_FOLDER = re.compile(r"/proc/(\d+|self|thread-self)(/task/\d+)?/fd")


class Unwritable(MeasureError):
    """An output that cannot be written, with a message naming it."""


def failure(what, path, reason):
    return Unwritable(f"cannot write {what} {path}: {reason}")


def descriptor_of(path):
    """Where path leads, through its links, to an open descriptor's entry in
    /proc (/dev/stdout, /dev/fd/N): that descriptor's number if it is this
    process's, -1 if another's; None where it leads to none."""
    current = os.path.abspath(path)
    for _ in range(40):  # the kernel's own limit of links followed
        folder = os.path.realpath(os.path.dirname(current))
        found = DESCRIPTOR_FOLDER.fullmatch(folder)
        if found:
            name = os.path.basename(current)
            return int(name) if found[1] == str(os.getpid()) and name.isdigit() else -1
        if not os.path.islink(current):
            return None
        current = os.path.join(folder, os.readlink(current))
    return None


def in_shared_folder(path):
    """Whether others may write the folder that holds path's name, as /tmp."""
    try:
        mode = os.stat(os.path.dirname(os.path.abspath(path)) or "/").st_mode
    except OSError:
        return False
    return bool(mode & stat.S_IWOTH)


def output_kind(path, what):
    """'replace' (a regular file, or none yet) or 'in place'; Unwritable for
    a directory, or a name in a shared folder that is another user's."""
    if os.path.basename(path) in ("", ".", ".."):
        raise failure(what, path, "it names no file" if not path else "it names a directory")
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return "replace"  # nothing there, or a link to nothing: a new file
    except OSError as error:
        raise failure(what, path, error.strerror) from None
    if stat.S_ISDIR(status.st_mode):
        raise failure(what, path, "it is a directory")
    if stat.S_ISREG(status.st_mode) and descriptor_of(path) is None:
        return "replace"
    # Written into as it stands, so never through a name another user could
    # have planted in a folder such as /tmp.
    if in_shared_folder(path) and os.lstat(path).st_uid != os.geteuid():
        raise failure(what, path, "it is not a regular file, and another user's, "
                                  "in a folder others can write")
    return "in place"


def check_writable(path, what):
    """Unwritable now, before any work, where path cannot be written as
    write_output would; path and its folder are left as they were."""
    if path == "-":
        return
    if output_kind(path, what) == "in place":
        # Not opened: a FIFO's reader would meet its end at the close.
        if not os.access(path, os.W_OK, effective_ids=True):
            raise failure(what, path, os.strerror(errno.EACCES))
        return
    if os.path.exists(path) and not os.access(path, os.W_OK, effective_ids=True):
        raise failure(what, path, os.strerror(errno.EACCES))
    folder = os.path.dirname(os.path.abspath(path))
    with signals_blocked():
        try:
            descriptor, trial = tempfile.mkstemp(dir=folder, prefix=temporary_prefix(path))
        except OSError as error:
            raise failure(what, path, f"cannot make a file in {folder}: "
                                      f"{error.strerror}") from None
        os.close(descriptor)
        os.unlink(trial)


class OutputIsInput(MeasureError):
    """A file to write that is one the command reads: a usage error."""

    status = 2


def file_identity(path):
    """(device, inode) of the regular file path leads to, or None."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    return (status.st_dev, status.st_ino) if stat.S_ISREG(status.st_mode) else None


def refuse_inputs(outputs, inputs):
    """OutputIsInput, before any work, where a file to write ((what, path),
    '-' and None aside) is the same file as one of the paths read: the same
    device and inode, whatever links lead there. Writing it would replace
    what the command reads, or is, with what it makes of it."""
    read = {}
    for path in inputs:
        identity = file_identity(path) if path and path != "-" else None
        if identity is not None:
            read.setdefault(identity, path)
    for what, path in outputs:
        identity = file_identity(path) if path and path != "-" else None
        if identity in read:
            same = "" if read[identity] == path else f" (the same file as {read[identity]})"
            raise OutputIsInput(f"cannot write {what} {path}: it is one of the files read"
                                f"{same}; give another file")


def temporary_prefix(path):
    # A dot file named after the target, short enough for any name's room.
    return "." + os.path.basename(path)[:100] + "."


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_output(path, data, what):
    """data (bytes, or text written as UTF-8) into path, or onto standard
    output for '-'; Unwritable naming path where it cannot be."""
    if path == "-":
        if isinstance(data, bytes):
            sys.stdout.flush()
            sys.stdout.buffer.write(data)
        else:
            sys.stdout.write(data)
        sys.stdout.flush()
        return
    if isinstance(data, str):
        data = data.encode()
    try:
        if output_kind(path, what) == "in place":
            write_in_place(path, data)
        else:
            replace(path, data)
    except OSError as error:
        raise failure(what, path, error.strerror or str(error)) from None


def write_all(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


def write_in_place(path, data):
    descriptor = descriptor_of(path)
    if descriptor is not None and descriptor >= 0:
        # One of this process's own, written as it stands: a file behind it
        # (/dev/stdout > FILE) gets this after what the descriptor wrote.
        for stream in (sys.stdout, sys.stderr):
            stream.flush()
        write_all(descriptor, data)
        return
    descriptor = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        if stat.S_ISREG(os.fstat(descriptor).st_mode):
            os.lseek(descriptor, 0, os.SEEK_END)  # another process's file
        write_all(descriptor, data)
    finally:
        os.close(descriptor)


def replace(path, data):
    """Into a new file beside path, which takes path's name once it is
    whole and on disk. A stop signal waits till this is over, so that no
    temporary file is left behind."""
    folder = os.path.dirname(os.path.abspath(path))
    ending = os.path.splitext(path)[1]
    with signals_blocked():
        descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=temporary_prefix(path),
                                                 suffix=ending)
        try:
            try:
                write_all(descriptor, data)
                os.fchmod(descriptor, 0o666 & ~current_umask())
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise


def json_text(document):
    """document as the tools save JSON; ValueError or TypeError for what
    JSON cannot hold, before any file is touched."""
    return json.dumps(document, indent=1, allow_nan=False) + "\n"


def write_json(path, document, what=JSON_TO):
    """document (JSON values) into path as write_output does."""
    write_output(path, json_text(document), what)


class Losable:
    """A stream that may be lost without losing the files asked for, as the
    sweep's table on a standard output whose reader went away (| head) or
    that cannot be written: from the first failure on, what is written goes
    nowhere, and `lost` holds that failure."""

    def __init__(self, stream):
        self.stream = stream
        self.lost = None

    def guarded(self, operation):
        if self.lost is not None:
            return None
        try:
            return operation()
        except (BrokenPipeError, OutputUnwritable) as error:
            self.lost = error
            if self.stream is sys.stdout:
                silence_standard_output()
            return None

    def write(self, text):
        return self.guarded(lambda: self.stream.write(text))

    def flush(self):
        return self.guarded(self.stream.flush)

    def isatty(self):
        return self.lost is None and self.stream.isatty()
