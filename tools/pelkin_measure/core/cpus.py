"""CPU lists as the options and the kernel write them: '0', '0,2' or '2-3'."""

import re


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
