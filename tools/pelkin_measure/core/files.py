"""Files as the readers of /proc, /sys and a program's output take them,
and what a file is, in words, for the messages of its readers and writers."""

import os
import stat

# The most a reader takes of one file: the largest /proc/cpuinfo (some
# 1.5 KiB a CPU at the kernel's largest NR_CPUS, 8192) with room to spare.
# A file longer than that is none the machine writes, and not read at all.
MOST_BYTES = 32 << 20


def digits(text):
    """True for ASCII digits alone, what int() reads as written: str.isdigit()
    also takes '²', which int() refuses."""
    return text.isascii() and text.isdigit()


def file_kind(mode):
    """What a file of this st_mode is, in words: "a FIFO", "a directory", ..."""
    for test, name in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a directory"),
                       (stat.S_ISREG, "a regular file"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a regular file"


def read_bytes(path, most=MOST_BYTES):
    """A regular file's bytes, or None where it cannot be read: missing,
    unreadable, anything but a regular file (a FIFO, a device or a folder
    in its place is opened without waiting and left unread), or longer
    than `most` bytes."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except (OSError, ValueError):
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        chunks, taken = [], 0
        while taken <= most:
            chunk = os.read(descriptor, min(1 << 20, most + 1 - taken))
            if not chunk:
                break
            chunks.append(chunk)
            taken += len(chunk)
    except OSError:
        return None
    finally:
        os.close(descriptor)
    return b"".join(chunks) if taken <= most else None


def read_text(path, default=None):
    """A regular file's text without its surrounding blanks (read_bytes),
    or default where it cannot be read. Bytes that are no UTF-8 are
    replaced, never an error."""
    data = read_bytes(path)
    return default if data is None else data.decode(errors="replace").strip()
