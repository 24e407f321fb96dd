"""The pipe's capacity as this kernel gives it: its default, and what a
request for more becomes."""

import errno
import fcntl
import os

from ..core.files import read_text


# Not every Python names them (3.10 does).
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)


def pipe_capacity(requested=None):
    """The capacity a fresh pipe gets when asked for `requested` bytes, or
    its default for None; ValueError saying why where the kernel refuses."""
    read_end, write_end = os.pipe()
    try:
        if requested is not None:
            fcntl.fcntl(write_end, F_SETPIPE_SZ, requested)
        return fcntl.fcntl(write_end, F_GETPIPE_SZ)
    except OSError as error:
        reason = error.strerror
        if error.errno == errno.EPERM:
            most = read_text("/proc/sys/fs/pipe-max-size", "?")
            reason += (f" (above pipe-max-size, {most} bytes, without CAP_SYS_RESOURCE, "
                       "or past pipe-user-pages-hard)")
        raise ValueError(f"the kernel refuses a pipe of {requested} bytes: {reason}") from None
    finally:
        os.close(read_end)
        os.close(write_end)
