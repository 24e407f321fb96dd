"""Standard output guarded: a write that fails says so once (a full disk,
a closed descriptor), a reader gone ends the command quietly."""

import errno
import os
import sys


def print_line(line="", stream=None):
    print(line, file=stream or sys.stdout, flush=True)


def reader_gone():
    """The reader of standard output went away (say, '| head'): nothing more
    to tell it, and Python must not complain on exit either."""
    silence_standard_output()
    return 1


def silence_standard_output():
    """What is still buffered for standard output goes nowhere, quietly."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):
        pass  # closed at start: there is nothing to flush


class OutputUnwritable(Exception):
    """Standard output cannot take what is written to it (a full disk,
    /dev/full, a closed descriptor). Not an OSError, so that no handler of
    the program's own files mistakes it for one of theirs."""

    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


class StandardOutput:
    """sys.stdout, but a write or flush that fails raises OutputUnwritable.

    A reader that went away still raises BrokenPipeError, which has a
    quieter ending of its own (reader_gone). `stream` is None where Python
    found descriptor 1 closed at start.
    """

    def __init__(self, stream):
        self.stream = stream

    def guarded(self, operation, *arguments):
        if self.stream is None:
            raise OutputUnwritable(os.strerror(errno.EBADF))
        try:
            return operation(*arguments)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputUnwritable(error.strerror or str(error)) from None

    def write(self, text):
        return self.guarded(lambda: self.stream.write(text))

    def flush(self):
        return self.guarded(lambda: self.stream.flush())

    def isatty(self):
        return self.stream is not None and self.stream.isatty()

    def __getattr__(self, name):
        return getattr(self.stream, name)
