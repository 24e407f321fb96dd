"""Files as the readers of /proc, /sys and a program's output take them,
and what a file is, in words, for the messages of its readers and writers."""

import stat


def file_kind(mode):
    """What a file of this st_mode is, in words: "a FIFO", "a directory", ..."""
    for test, name in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a directory"),
                       (stat.S_ISREG, "a regular file"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a regular file"


def read_text(path, default=None):
    """A file's text without its surrounding blanks, or default where it
    cannot be read (missing, unreadable, a folder)."""
    try:
        with open(path, errors="replace") as stream:
            return stream.read().strip()
    except OSError:
        return default
