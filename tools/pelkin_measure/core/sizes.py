"""Message sizes: bytes, with K (1024) or M (1048576) allowed, as the
options take them and as a person reads them. The syntax is the C++
programs' (cli/ByteCount.h) too, so that a size means the same wherever it
is given: digits, then K or M in either case, alone or followed by iB
(4096, 4K, 4k, 4KiB, 1M, 1MiB); no decimal kB or MB, which would read as
1000s. Blanks around a size are left out, as in a list "64, 4K"."""

import math
import re


MAX_SIZE = 2**31 - 1
SUFFIXES = {"": 1, "K": 1024, "M": 1024 * 1024}
MIB = 1024 * 1024
GIB = 1024 * MIB


def parse_size(text, largest=MAX_SIZE):
    """Bytes, with K (1024) or M (1048576) allowed: '64', '4K', '4KiB',
    '1M'; None for largest: the caller has a limit of its own, and says it."""
    match = re.fullmatch(r"\s*(\d+)(?:([kKmM])(?:iB)?)?\s*", text)
    if not match:
        raise ValueError(f"invalid size {text!r}: expected a number of bytes, "
                         "as 4096, 4K, 4k, 4KiB or 1M")
    size = int(match.group(1)) * SUFFIXES[(match.group(2) or "").upper()]
    if largest is not None and size > largest:
        raise ValueError(f"size {text!r} is too large (at most {largest} bytes)")
    return size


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
