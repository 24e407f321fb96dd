"""The sweep's dimensions beside size and placement: the pipe's capacity
(--pipe-size) and parallel pairs of pelkin runs (--pairs).

A capacity is given in bytes or as 'default', and becomes the capacity the
kernel actually gives a pipe for it (a power of two pages), found out here
on a pipe of our own before the first run, so that the cells, the table and
the JSON hold what the runs got. pelkin is asked for it with the
environment variable PELKIN_PIPE_SIZE; 'default' takes it away. Without
--pipe-size, a PELKIN_PIPE_SIZE the sweep inherits is its one capacity,
checked as --pipe-size is before the first run. A sweep of transports none
of which is a pipe (a socket's buffers, a ring's or a queue's bytes) takes
the bytes as given, as pelkin-transport does: the pipe's limits are not
theirs.

A cell with N pairs runs N pelkins at once, each on CPUs of its own that
stand to each other as the placement's two CPUs do (two cores sharing a
last-level cache, say), so that no CPU is shared between pairs.
"""

import os
from dataclasses import dataclass

from ..core.arguments import argument_type
from ..core.cpus import format_cpus
from ..core.files import digits
from ..core.sizes import human_size, parse_size
from ..machine.pipes import pipe_capacity
from ..machine.topology import CLASSES, Placement


PIPE_SIZE_VARIABLE = "PELKIN_PIPE_SIZE"
DEFAULT = "default"


# What pelkin takes: the largest power of two whose rounding a positive
# int, fcntl's result, can hold.
LARGEST_PIPE_SIZE = 1 << 30
# The transports whose buffer is a pipe's, with a pipe's limits.
PIPE_TRANSPORTS = frozenset(("", "fifo", "pipe", "vmsplice"))


@dataclass(frozen=True)
class PipeSize:
    """One capacity of the sweep: what the kernel gives, and whether pelkin
    must ask for it (False for the kernel's default)."""
    capacity: int
    asked: bool

    def environment(self):
        """What a run's environment changes for this capacity: the kernel's
        default takes away a PELKIN_PIPE_SIZE the sweep inherited (None)."""
        return {PIPE_SIZE_VARIABLE: str(self.capacity) if self.asked else None}


def parse_pipe_sizes(text, capacity=pipe_capacity):
    """--pipe-size: sizes with K and M, or 'default', comma-separated, each
    a capacity of its own; [PipeSize] in the order given."""
    found = []
    for item in (part.strip() for part in text.split(",")):
        if item == DEFAULT:
            pipe = PipeSize(capacity(None), False)
        else:
            requested = parse_size(item, largest=None)
            if requested == 0 or requested > LARGEST_PIPE_SIZE:
                raise ValueError(f"invalid pipe size {item!r}: expected 1 byte to "
                                 f"{human_size(LARGEST_PIPE_SIZE)}, or {DEFAULT}")
            try:
                pipe = PipeSize(capacity(requested), True)
            except ValueError as error:
                raise ValueError(f"pipe size {item!r}: {error}") from None
        same = [other for other in found if other.capacity == pipe.capacity]
        if same:
            raise ValueError(f"invalid pipe size list {text!r}: two of them give a pipe "
                             f"of {pipe.capacity} bytes")
        found.append(pipe)
    return found


def check_pipe_sizes(text):
    """--pipe-size as given, its syntax checked; the capacities are found
    once the transports are known (resolve)."""
    parse_pipe_sizes(text, lambda requested: -1 if requested is None else requested)
    return text


def resolve_pipe_sizes(args, environment=os.environ, capacity=pipe_capacity):
    """args.pipe_sizes, from --pipe-size or else an inherited
    PELKIN_PIPE_SIZE, as capacities; ValueError naming which."""
    transports = getattr(args, "transports", None) or [""]
    find = capacity
    if not any(name in PIPE_TRANSPORTS for name in transports):
        # The bytes asked for, or a pipe's default, which is the rings' too.
        def find(requested):
            return capacity(None) if requested is None else requested
    if args.pipe_sizes is not None:
        try:
            args.pipe_sizes = parse_pipe_sizes(args.pipe_sizes, find)
        except ValueError as error:
            raise ValueError(f"argument --pipe-size: {error}") from None
        return
    inherited = environment.get(PIPE_SIZE_VARIABLE)
    if inherited is None:
        args.pipe_sizes = [PipeSize(capacity(None), False)]
        return
    try:
        if "," in inherited or inherited.strip() == DEFAULT:
            raise ValueError(f"not one size: {inherited!r}")
        args.pipe_sizes = parse_pipe_sizes(inherited, find)
    except ValueError as error:
        raise ValueError(f"{PIPE_SIZE_VARIABLE} in the environment: {error}; give a size "
                         "in bytes (K and M allowed), or unset it") from None


def parse_pairs(text):
    """--pairs: numbers of pairs, comma-separated, each at most once."""
    counts = []
    for item in (part.strip() for part in text.split(",")):
        if not digits(item) or int(item) < 1:
            raise ValueError(f"invalid number of pairs {item!r}: expected 1 or more")
        if int(item) in counts:
            raise ValueError(f"invalid pairs list {text!r}: {item} given more than once")
        counts.append(int(item))
    return counts


def relation(topology, placement):
    """The class (same-llc, ...) the placement's two CPUs belong to."""
    [sender], [receiver] = placement.sender, placement.receiver
    return next(name for name, (_, test) in CLASSES.items()
                if test(topology, sender, receiver))


def more_pairs(topology, allowed, placement):
    """Further (sender, receiver) CPUs, none of them the placement's or
    each other's, that stand to each other as the placement's two do: as
    many as there are, the lowest numbers first. CPU 0, which takes most
    of the interrupts, only once no pair without it is left."""
    name = relation(topology, placement)
    test = CLASSES[name][1]
    used = set(placement.sender) | set(placement.receiver)
    cpus = sorted(cpu for cpu in allowed if cpu in topology.core)
    found = []
    for candidates in ([cpu for cpu in cpus if cpu != 0], cpus):
        for sender in candidates:
            for receiver in candidates:
                if sender in used or receiver in used:
                    continue
                if (sender == receiver) == (name == "same-cpu") \
                        and test(topology, sender, receiver):
                    found.append((sender, receiver))
                    used |= {sender, receiver}
    return found


def pair_placements(topology, allowed, placement, count):
    """The placements of a cell's `count` pairs, the placement itself first;
    ValueError naming the most this machine allows where there are fewer."""
    if count == 1:
        return [placement]
    pinned = all(cpus is not None and len(cpus) == 1
                 for cpus in (placement.sender, placement.receiver))
    if not pinned:
        raise ValueError(f"{count} pairs need each end of placement {placement.name} "
                         "pinned to one CPU, so that every pair gets CPUs of its own")
    others = more_pairs(topology, allowed, placement)
    if len(others) + 1 < count:
        name = relation(topology, placement)
        raise ValueError(
            f"{count} pairs of placement {placement.name} ({CLASSES[name][0]}) need "
            f"{count} CPU pairs sharing no CPU; this machine allows at most "
            f"{len(others) + 1} among CPUs {format_cpus(allowed)}")
    return [placement] + [Placement(placement.name, {sender}, {receiver})
                          for sender, receiver in others[:count - 1]]


def resolve_pairs(topology, allowed, placements, counts):
    """{(placement name, count): [Placement]} for every cell's pairs."""
    return {(placement.name, count): pair_placements(topology, allowed, placement, count)
            for placement in placements for count in counts}


def add_arguments(parser):
    """The sweep's options for these dimensions."""
    parser.add_argument(
        "--pipe-size", dest="pipe_sizes", type=argument_type(check_pipe_sizes),
        metavar="LIST",
        help="the pipe's capacity, comma-separated, K and M allowed, or 'default' for "
             "the kernel's: every round runs every cell with each, and the pipe_size "
             "column holds the capacity the kernel gave (default: PELKIN_PIPE_SIZE where "
             "set, else the kernel's)")
    parser.add_argument(
        "--pairs", type=argument_type(parse_pairs), default=[1], metavar="LIST",
        help="how many pelkin runs at once, comma-separated, such as 1,2,4: each pair "
             "in a directory of its own, on CPUs of its own placed as the placement's "
             "two are; median_mib_s is their sum, scaling its share of N times one "
             "pair (default: 1)")


def resolve(args, allowed):
    """Fills in args.pipe_sizes and args.pair_placements once the
    placements are known; ValueError naming the option otherwise."""
    resolve_pipe_sizes(args)
    try:
        args.pair_placements = resolve_pairs(args.topology, allowed, args.placements,
                                             args.pairs)
    except ValueError as error:
        raise ValueError(f"argument --pairs: {error}") from None


def all_placements(args):
    """Every pair's placement of every cell: what the sweep pins and locks."""
    return [placement for placements in args.pair_placements.values()
            for placement in placements]
