"""Colour for the verdicts and the warnings: only with --format auto, on a
terminal, and where NO_COLOR is not set (no-color.org), so that a file, a
pipe or a chosen format never gets an escape sequence."""

import os
import re

CODES = {"faster": "32", "slower": "31", "warning:": "33"}
VERDICTS = re.compile(r"\b(faster|slower)\b")


class State:
    standard_output = False
    standard_error = False


def use_colour(format_name, stdout, stderr):
    """Whether each stream gets colour, from --format and where it goes."""
    wanted = format_name == "auto" and not os.environ.get("NO_COLOR")
    State.standard_output = wanted and stdout.isatty()
    State.standard_error = wanted and stderr.isatty()


def paint(word):
    return f"\x1b[{CODES[word]}m{word}\x1b[0m"


def verdicts_painted(line):
    """line, its verdicts coloured where standard output takes colour."""
    return VERDICTS.sub(lambda match: paint(match[1]), line) if State.standard_output else line


def warning_painted(line):
    """line, its 'warning:' coloured where standard error takes colour."""
    return line.replace("warning:", paint("warning:"), 1) if State.standard_error else line
