"""The failure that ends a command (MeasureError), the program's name and
the one way a failure is said on standard error."""

import sys

from .display import escaped


class MeasureError(Exception):
    """A failure that ends a measurement: a message, and the standard error
    of the program that failed where there is one; `status` is the exit
    status it ends a command with."""

    status = 1


PROG = "pelkin-sweep"


def report_error(message, errors=None):
    """The failure on standard error: the message names paths and values
    from outside, and a program's standard error may hold anything, so
    both are shown escaped, line by line."""
    message = escaped(message)
    if errors is None:
        print(f"{PROG}: {message}", file=sys.stderr)
    elif errors.strip():
        print(f"{PROG}: {message}; its standard error:", file=sys.stderr)
        text = errors[:-1] if errors.endswith("\n") else errors
        sys.stderr.write("".join(escaped(line) + "\n" for line in text.split("\n")))
    else:
        print(f"{PROG}: {message}; its standard error was empty", file=sys.stderr)
