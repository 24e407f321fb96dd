"""This machine's CPU topology, and where the two ends of the pipe run."""

import itertools
import os
import re

from ..core.cpus import check_allowed, cpus_or_none, format_cpus, parse_cpus
from ..core.files import digits, read_text


SYSFS = "/sys/devices/system"


class Topology:
    """Which CPUs share a core, a last-level cache and a NUMA node.

    Read from sysfs (or a tree shaped like it, for tests). A CPU whose
    cache or node cannot be read is taken to have one of its own.
    """

    def __init__(self, root=SYSFS):
        self.core = {}  # cpu -> frozenset of its core's hardware threads
        self.llc = {}   # cpu -> frozenset of the CPUs sharing its last cache
        self.node = {}  # cpu -> NUMA node number
        cpu_root = os.path.join(root, "cpu")
        entries = os.listdir(cpu_root) if os.path.isdir(cpu_root) else []
        for entry in entries:
            if re.fullmatch(r"cpu\d+", entry):
                self._read_cpu(int(entry[3:]), os.path.join(cpu_root, entry))
        node_root = os.path.join(root, "node")
        nodes = os.listdir(node_root) if os.path.isdir(node_root) else []
        for entry in nodes:
            if re.fullmatch(r"node\d+", entry):
                cpulist = read_text(os.path.join(node_root, entry, "cpulist"))
                if cpulist:
                    for cpu in cpus_or_none(cpulist) or ():
                        self.node[cpu] = int(entry[4:])
        for cpu in self.core:
            self.node.setdefault(cpu, 0)

    def _read_cpu(self, cpu, path):
        siblings = None
        for name in ("core_cpus_list", "thread_siblings_list"):
            text = read_text(os.path.join(path, "topology", name))
            if text:
                siblings = cpus_or_none(text)
                break
        self.core[cpu] = siblings or frozenset({cpu})
        best_level, shared = -1, frozenset({cpu})
        cache_root = os.path.join(path, "cache")
        indexes = os.listdir(cache_root) if os.path.isdir(cache_root) else []
        for index in indexes:
            level = read_text(os.path.join(cache_root, index, "level"))
            cpulist = read_text(os.path.join(cache_root, index, "shared_cpu_list"))
            kind = read_text(os.path.join(cache_root, index, "type"), "Unified")
            if not (level and digits(level) and cpulist) or kind == "Instruction":
                continue
            if int(level) > best_level and (cpus := cpus_or_none(cpulist)):
                best_level, shared = int(level), cpus
        self.llc[cpu] = shared

    def cores(self, cpus):
        return {self.core[cpu] for cpu in cpus if cpu in self.core}

    def threads_per_core(self):
        return max((len(core) for core in self.core.values()), default=1)


# What each placement class asks of the sender CPU a and the receiver CPU b.
CLASSES = {
    "same-cpu": ("both ends on one CPU",
                 lambda t, a, b: a == b),
    "smt": ("two hardware threads of one core",
            lambda t, a, b: a != b and t.core[a] == t.core[b]),
    "same-llc": ("two cores sharing a last-level cache",
                 lambda t, a, b: t.core[a] != t.core[b] and t.llc[a] == t.llc[b]),
    "cross-llc": ("two cores with different last-level caches on one NUMA node",
                  lambda t, a, b: t.llc[a] != t.llc[b] and t.node[a] == t.node[b]),
    "cross-node": ("two CPUs on different NUMA nodes",
                   lambda t, a, b: t.node[a] != t.node[b]),
}
NONE = "none"
CLASS_NAMES = list(CLASSES) + [NONE]


# Two ends on two physical cores, the nearest such pair the machine has.
DEFAULT_ORDER = ("same-llc", "cross-llc", "cross-node", "smt", "same-cpu")


class Placement:
    """Where the two ends of the pipe run: a CPU set for each, or None for
    the scheduler's choice among the CPUs the tool may use."""

    def __init__(self, name, sender, receiver):
        self.name = name
        self.sender = frozenset(sender) if sender is not None else None
        self.receiver = frozenset(receiver) if receiver is not None else None

    def shares_cpu(self):
        """Whether the two ends may run on one CPU, and so preempt each other."""
        return self.sender is None or self.receiver is None or bool(self.sender & self.receiver)

    def one_cpu_each(self):
        """(the sender's CPU, the receiver's) where each end has one, as a
        program that pins its own two ends takes them; else None."""
        if self.sender and self.receiver and len(self.sender) == 1 and len(self.receiver) == 1:
            return min(self.sender), min(self.receiver)
        return None

    def cpus_text(self):
        if self.sender is None:
            return "any"
        if self.receiver is None:
            return f"{format_cpus(self.sender)} shared"
        return f"{format_cpus(self.sender)}:{format_cpus(self.receiver)}"

    def describe(self):
        if self.sender is None:
            return f"{self.name} (the scheduler's choice)"
        if self.receiver is None:
            return f"{self.name} (both ends on CPUs {format_cpus(self.sender)})"
        return (f"{self.name} (sender CPU {format_cpus(self.sender)}, "
                f"receiver CPU {format_cpus(self.receiver)})")

    def as_json(self):
        return {"name": self.name,
                "sender_cpus": sorted(self.sender) if self.sender is not None else None,
                "receiver_cpus": sorted(self.receiver) if self.receiver is not None else None}

    def __eq__(self, other):
        return isinstance(other, Placement) and self.as_json() == other.as_json()

    def __repr__(self):
        return f"Placement({self.name!r}, {self.cpus_text()})"


def saved_cpus_text(entry):
    """The CPUs of a placement as a document saves it (its name and CPU
    lists), or None where it pinned none or its name already says them."""
    if not isinstance(entry, dict) or entry.get("sender_cpus") is None:
        return None
    text = Placement(entry.get("name"), entry["sender_cpus"],
                     entry.get("receiver_cpus")).cpus_text()
    return None if text == entry.get("name") else text


def find_pair(topology, allowed, name):
    """The first (sender, receiver) pair of this class, or None.

    Pairs without CPU 0 come first, since it takes most of the interrupts
    and housekeeping work; then the lowest numbers.
    """
    test = CLASSES[name][1]
    cpus = sorted(cpu for cpu in allowed if cpu in topology.core)
    others = [cpu for cpu in cpus if cpu != 0]
    with_zero = [(a, b) for a in cpus for b in cpus if 0 in (a, b)]
    pairs = itertools.chain(((a, b) for a in others for b in others), with_zero)
    return next(((a, b) for a, b in pairs if test(topology, a, b)), None)


def available_classes(topology, allowed):
    return [name for name in CLASSES if find_pair(topology, allowed, name)] + [NONE]


def default_placement(topology, allowed):
    for name in DEFAULT_ORDER:
        pair = find_pair(topology, allowed, name)
        if pair:
            return Placement(name, {pair[0]}, {pair[1]})
    raise ValueError("no CPU to run on")


def class_placement(topology, allowed, name):
    if name == NONE:
        return Placement(NONE, None, None)
    pair = find_pair(topology, allowed, name)
    if pair is None:
        have = ", ".join(available_classes(topology, allowed))
        raise ValueError(
            f"this machine has no {name} placement ({CLASSES[name][0]}) among "
            f"CPUs {format_cpus(allowed)}; it has: {have}")
    return Placement(name, {pair[0]}, {pair[1]})


def parse_placements(text, topology, allowed):
    """--placement: classes, 'all', or S:R pairs, comma-separated."""
    placements = []
    for item in (part.strip() for part in text.split(",")):
        if item == "all":
            found = [class_placement(topology, allowed, name)
                     for name in available_classes(topology, allowed)]
        elif item in CLASS_NAMES:
            found = [class_placement(topology, allowed, item)]
        elif re.fullmatch(r"\d+:\d+", item):
            sender, receiver = (int(cpu) for cpu in item.split(":"))
            check_allowed({sender, receiver}, allowed)
            found = [Placement(item, {sender}, {receiver})]
        else:
            raise ValueError(
                f"invalid placement {item!r}: expected {', '.join(CLASS_NAMES)}, "
                "all, or SENDER:RECEIVER CPU numbers such as 2:3")
        for placement in found:
            if all(placement.name != known.name for known in placements):
                placements.append(placement)
    return placements
