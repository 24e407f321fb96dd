"""Reading a JSON file that anyone may have written, for compare, plot,
show and report: a file of any kind, size or shape ends in one message
naming it and the place, never in a traceback or a read without end.

- Only a regular file, a FIFO or a pipe (`<(...)`, /dev/stdin) is read; a
  device or a directory is refused before any read.
- At most MAX_BYTES are read: a regular file larger than that is refused
  from its size alone, a pipe once it has given that much. A run takes about
  600 bytes of a sweep's file, so the limit holds some 400,000 runs, more
  than a week of 1-second runs and 8 times the largest sweep met (15 sizes
  of 3600 rounds, 50 MB), while its parsed form still fits in the memory of
  a small machine (Python's objects take about 10 times the text).
- Numbers are finite and within MAX_NUMBER, and nothing nests more than
  MAX_DEPTH deep, so no reader meets an overflow or a recursion it cannot
  handle. The runs of a sweep, the bulk of it, are left to the document's
  check of each of their values, which says the same.
"""

import json
import math
import os
import re
import stat

from ..core.failure import MeasureError
from ..core.files import file_kind
from ..core.sizes import MIB


MAX_BYTES = 256 * MIB


# A sweep's file nests 6 deep; the kernel's and Python's limits lie far beyond.
MAX_DEPTH = 64


# Beyond any figure, count or identifier a sweep writes; sums of a million
# such numbers still fit a float.
MAX_NUMBER = 2**63


# Strings (skipped whole) and the brackets that open and close a level.
TOKENS = re.compile(rb'"(?:[^"\\]|\\.)*"|[\[\]{}]')
LONG_NUMBER = re.compile(rb"[0-9]{4000,}")


def read_bytes(path):
    """What path holds, if it is a file, FIFO or pipe of at most MAX_BYTES."""
    limit = f"more than the {MAX_BYTES // MIB} MiB a sweep's file may have"
    try:
        with open(path, "rb") as stream:
            info = os.fstat(stream.fileno())
            if not (stat.S_ISREG(info.st_mode) or stat.S_ISFIFO(info.st_mode)):
                raise MeasureError(f"cannot read {path}: it is {file_kind(info.st_mode)}")
            if info.st_size > MAX_BYTES:
                raise MeasureError(f"cannot read {path}: it holds {info.st_size} bytes, {limit}")
            data = stream.read(MAX_BYTES + 1)
    except OSError as error:
        raise MeasureError(f"cannot read {path}: {error.strerror}") from None
    if len(data) > MAX_BYTES:
        raise MeasureError(f"cannot read {path}: it holds {limit}")
    return data


def out_of_range(value):
    """Whether a number is one no reader should meet: not finite, or beyond
    MAX_NUMBER either way (True and False are no numbers here)."""
    if isinstance(value, float):
        return not math.isfinite(value) or abs(value) > MAX_NUMBER
    return isinstance(value, int) and not isinstance(value, bool) and abs(value) > MAX_NUMBER


def read_json(path, checked_apart=("runs",)):
    """The JSON value saved in path; MeasureError where it cannot be read,
    is not JSON, or holds a number or a nesting no reader should meet. The
    members named in checked_apart, of an object, are left to the caller."""
    data = read_bytes(path)
    try:
        value = json.loads(data)
    except RecursionError:
        raise MeasureError(f"{path}: {too_deep_at(data)}: arrays or objects nested more "
                           f"than {MAX_DEPTH} deep") from None
    except ValueError as error:
        # Python refuses to convert whole numbers of thousands of digits,
        # without saying where they are.
        long = LONG_NUMBER.search(data)
        if long and not isinstance(error, json.JSONDecodeError):
            raise MeasureError(f"{path}: {line_and_column(data, long.start())}: "
                               "a number too large") from None
        raise MeasureError(f"{path} is not JSON: {error}") from None
    problem = check_value({key: item for key, item in value.items() if key not in checked_apart}
                          if isinstance(value, dict) else value)
    if problem:
        raise MeasureError(f"{path}: {problem}")
    return value


def line_and_column(data, at):
    line, column = data.count(b"\n", 0, at) + 1, at - data.rfind(b"\n", 0, at)
    return f"line {line}, column {column}"


def too_deep_at(data):
    """The line and column where data first nests beyond MAX_DEPTH."""
    depth = 0
    for token in TOKENS.finditer(data):
        if token.group() in (b"[", b"{"):
            depth += 1
            if depth > MAX_DEPTH:
                return line_and_column(data, token.start())
        elif token.group() in (b"]", b"}"):
            depth -= 1
    return "somewhere"


def check_value(value):
    """What is wrong with a parsed value (a number that is not finite, a
    nesting beyond MAX_DEPTH) and where, or None."""
    stack = [(value, 1, None)]
    while stack:
        item, depth, where = stack.pop()
        if isinstance(item, dict):
            children = item.items()
        elif isinstance(item, list):
            children = enumerate(item)
        else:
            continue
        if depth > MAX_DEPTH:
            return f"{place(where)}: arrays or objects nested more than {MAX_DEPTH} deep"
        for key, child in children:
            if out_of_range(child):
                return f"{place((where, key))}: a number too large or not finite"
            if isinstance(child, (dict, list)):
                stack.append((child, depth + 1, (where, key)))
    return None


def place(where):
    """runs[3].latency_us from the chain (((None, "runs"), 3), "latency_us")."""
    parts = []
    while where is not None:
        where, key = where
        parts.append(f"[{key}]" if isinstance(key, int) else f".{key}")
    return "".join(reversed(parts)).lstrip(".") or "the top level"
