"""CPU lists as the options and the kernel write them: '0', '0,2' or '2-3'."""

import re


# The kernel's largest NR_CPUS: no CPU number reaches it, so a list that
# names one is wrong, whatever the tree it was read from says of itself.
MOST_CPUS = 8192


def parse_cpus(text, allowed=None):
    """A CPU list like '0', '0,2' or '2-3'; with allowed, limited to it.
    A CPU from MOST_CPUS on is a ValueError, so that a list read from a
    file never grows a set beyond that."""
    cpus = set()
    for item in text.split(","):
        match = re.fullmatch(r"\s*(\d{1,9})\s*(?:-\s*(\d{1,9})\s*)?", item, re.ASCII)
        if not match:
            raise ValueError(f"invalid CPU list {text!r}")
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else first
        if last < first:
            raise ValueError(f"invalid CPU range {item.strip()!r}")
        if last >= MOST_CPUS:
            raise ValueError(f"CPU {last} beyond the largest there can be ({MOST_CPUS - 1})")
        cpus.update(range(first, last + 1))
    if allowed is not None:
        check_allowed(cpus, allowed)
    return frozenset(cpus)


def cpus_or_none(text):
    """The CPUs of a list read from the machine, or None where it is not
    one (junk, a range beyond MOST_CPUS): not readable, never an error."""
    try:
        return parse_cpus(text)
    except ValueError:
        return None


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
