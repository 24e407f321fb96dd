"""The cells of a sweep and the runs that belong to each.

A cell is one point of the measurement: a variant (which pelkin), a
placement and a message size, and whatever further dimension a sweep
varies. Every dimension is named once, in DIMENSIONS, with the value a run
recorded without it takes, so that runs, tables and comparisons all key
cells the same way and a new dimension is one more entry here.
"""

from dataclasses import dataclass

# (name, value for runs saved before the dimension existed), in the order
# rows are sorted and keyed. None: every run must have it.
DIMENSIONS = (("variant", ""), ("placement", None), ("size", None))
DIMENSION_NAMES = tuple(name for name, _ in DIMENSIONS)

PELKIN, REFERENCE = "pelkin", "reference"


@dataclass(frozen=True)
class Variant:
    """One pelkin measured in the sweep, and the receiver beside it."""
    label: str
    pelkin: str
    sink: str


@dataclass(frozen=True)
class Cell:
    variant: Variant
    placement: object           # a topology.Placement
    size: int

    def values(self):
        """The value of every dimension, as a run records it."""
        return {"variant": self.variant.label, "placement": self.placement.name,
                "size": self.size}

    def key(self):
        return key_of(self.values())


def key_of(record):
    """The cell a run or cell record belongs to, as a tuple in DIMENSIONS order."""
    key = []
    for name, default in DIMENSIONS:
        value = record.get(name, default)
        if value is None:
            raise KeyError(name)
        key.append(value)
    return tuple(key)


def dimension_values(key):
    return dict(zip(DIMENSION_NAMES, key))


def runs_by_round(runs, key, program=PELKIN):
    """{round: MiB/s} of the counted runs of one program in one cell."""
    return {run["round"]: run["mib_s"] for run in runs
            if not run["warmup"] and run.get("program", PELKIN) == program
            and key_of(run) == key}


def with_variant(key, label):
    """The same cell for another variant."""
    values = dimension_values(key)
    values["variant"] = label
    return key_of(values)
