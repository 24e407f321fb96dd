"""Sizes, CPU lists and the argparse types the measuring tools share, and
the failure they report: sizes are bytes with K (1024) or M (1048576)
allowed, CPU lists are written as '0', '0,2' or '2-3'."""

import argparse
import math
import os
import re
import stat
import unicodedata

MAX_SIZE = 2**31 - 1
SUFFIXES = {"": 1, "K": 1024, "M": 1024 * 1024}
MIB = 1024 * 1024
GIB = 1024 * MIB


class MeasureError(Exception):
    """A failure that ends a measurement: a message, and the standard error
    of the program that failed where there is one; `status` is the exit
    status it ends a command with."""

    status = 1


def argument_type(parse):
    """An argparse type from one of the parsers here, which raise ValueError."""
    def convert(text):
        try:
            return parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None
    convert.__name__ = parse.__name__
    return convert


def parse_size(text, largest=MAX_SIZE):
    """Bytes, with K (1024) or M (1048576) allowed: '64', '4K', '1M'; None
    for largest: the caller has a limit of its own, and says it."""
    match = re.fullmatch(r"\s*(\d+)\s*([kKmM]?)\s*", text)
    if not match:
        raise ValueError(f"invalid size {text!r}: expected a number of bytes, "
                         "optionally with K or M")
    size = int(match.group(1)) * SUFFIXES[match.group(2).upper()]
    if largest is not None and size > largest:
        raise ValueError(f"size {text!r} is too large (at most {largest} bytes)")
    return size


# A label is a field of the tools' TSV rows and a line of their headers:
# control characters (a tab, a newline, an escape), line and paragraph
# separators and invisible format characters (bidirectional overrides among
# them) would split or disguise them.
UNSHOWABLE = ("Cc", "Cf", "Zl", "Zp")


def parse_label(text):
    """A label for a sweep or a variant, which tables and files show as it is."""
    for character in text:
        if unicodedata.category(character) in UNSHOWABLE:
            raise ValueError(f"label {text!r} holds the control character "
                             f"U+{ord(character):04X}; tables and files show labels "
                             "as they are, so give one without")
    return text


def parse_sizes(text):
    """A comma-separated list of sizes, each at most once."""
    sizes = [parse_size(item) for item in text.split(",")]
    repeated = sorted({size for size in sizes if sizes.count(size) > 1})
    if repeated:
        raise ValueError(f"invalid size list {text!r}: "
                         f"{', '.join(map(human_size, repeated))} given more than once")
    return sizes


def human_size(size):
    for suffix, factor in (("G", GIB), ("M", MIB), ("K", 1024)):
        if size >= factor and size % factor == 0:
            return f"{size // factor}{suffix}"
    return str(size)


def power_of_two_sizes(low, high, most=16):
    """The powers of two from low to high, every k-th so that at most
    `most`: the marks of a size axis, on a plot or a report's chart."""
    first = math.ceil(math.log2(low))
    last = math.floor(math.log2(high))
    exponents = list(range(first, last + 1))
    step = max(1, math.ceil(len(exponents) / most))
    return [2**e for e in exponents if (e - first) % step == 0]


def parse_cpus(text, allowed=None):
    """A CPU list like '0', '0,2' or '2-3'; with allowed, limited to it."""
    cpus = set()
    for item in text.split(","):
        match = re.fullmatch(r"\s*(\d+)\s*(?:-\s*(\d+)\s*)?", item)
        if not match:
            raise ValueError(f"invalid CPU list {text!r}")
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else first
        if last < first:
            raise ValueError(f"invalid CPU range {item.strip()!r}")
        cpus.update(range(first, last + 1))
    if allowed is not None:
        check_allowed(cpus, allowed)
    return frozenset(cpus)


def check_allowed(cpus, allowed):
    unavailable = set(cpus) - set(allowed)
    if unavailable:
        raise ValueError(f"CPU {format_cpus(unavailable)} not available "
                         f"(available: {format_cpus(allowed)})")


def format_cpus(cpus):
    """A set of CPUs written compactly, as '0-3,6'."""
    ranges = []
    for cpu in sorted(cpus):
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def allowed_cpus():
    return frozenset(os.sched_getaffinity(0))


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
positive_float = bounded(float, lambda value: 0 < value < math.inf, "a positive number",
                         "positive_float")
seed_value = bounded(int, lambda value: 0 <= value < 2**64, "a seed from 0 to 2^64-1",
                     "seed_value")
# Such as a significance level.
probability = bounded(float, lambda value: 0 < value < 1, "a number between 0 and 1",
                      "probability")


def file_kind(mode):
    """What a file of this st_mode is, in words: "a FIFO", "a directory", ..."""
    for test, name in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a directory"),
                       (stat.S_ISREG, "a regular file"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a regular file"
