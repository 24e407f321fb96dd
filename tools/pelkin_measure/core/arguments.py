"""The argparse types the commands share: a parser's ValueError as a
usage error, a label a terminal can show, numbers within bounds."""

import argparse
import math

from .display import unshowable


def argument_type(parse):
    """An argparse type from one of the parsers here, which raise ValueError."""
    def convert(text):
        try:
            return parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None
    convert.__name__ = parse.__name__
    return convert


# The pictures a plot is drawn as, by the ending of the file's name.
PLOT_ENDINGS = (".svg", ".png")


def parse_plot_file(text):
    """A picture's path (--plot, plot -o): here rather than with the
    drawing, so that parsing a command line loads no chart."""
    if not text.lower().endswith(PLOT_ENDINGS):
        raise argparse.ArgumentTypeError(f"plot file {text!r} must end in .svg or .png")
    return text


# A label given is a field of the tools' TSV rows and a line of their
# headers: control characters (a tab, a newline, an escape), line and
# paragraph separators and invisible format characters would only show
# escaped there, so a label given on the command line holds none.


def parse_label(text):
    """A label for a sweep or a variant, as given on the command line."""
    for character in text:
        if unshowable(character):
            raise ValueError(f"label {text!r} holds the control character "
                             f"U+{ord(character):04X}; tables and files show labels "
                             "as they are, so give one without")
    return text


def bounded(convert, valid, expected, name):
    """An argparse type: the text converted, and refused unless valid."""
    def parse(text):
        try:
            value = convert(text)
        except ValueError:
            value = None
        if value is None or not valid(value):
            raise argparse.ArgumentTypeError(f"expected {expected}, got {text!r}")
        return value
    parse.__name__ = name
    return parse


positive_int = bounded(int, lambda value: value >= 1, "a positive integer", "positive_int")
# Warm-up runs of a cell: beyond a few, a longer --time warms as well.
warmup_count = bounded(int, lambda value: 0 <= value <= 100, "a number of runs from 0 to 100",
                       "warmup_count")
positive_float = bounded(float, lambda value: 0 < value < math.inf, "a positive number",
                         "positive_float")
seed_value = bounded(int, lambda value: 0 <= value < 2**64, "a seed from 0 to 2^64-1",
                     "seed_value")


# Such as a significance level.
probability = bounded(float, lambda value: 0 < value < 1, "a number between 0 and 1",
                      "probability")


# A gate's threshold (--fail-on-slower, --fail-on-costlier).
percentage = bounded(float, lambda value: 0 <= value < float("inf"), "a percentage",
                     "percentage")
# How long a probe of the link between two CPUs runs, in milliseconds.
probe_time = bounded(float, lambda value: 0 < value <= 1000,
                     "a number of milliseconds above 0, at most 1000", "probe_time")
