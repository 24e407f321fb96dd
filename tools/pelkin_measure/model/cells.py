"""The cells of a sweep and the runs that belong to each.

A cell is one point of the measurement: a variant (which pelkin), a
placement and a message size, and whatever further dimension a sweep
varies. Every dimension is named once, in Dimensions, with the value a run
recorded without it takes, so that runs, tables and comparisons all key
cells the same way and a new dimension is one more field there.
"""

from dataclasses import dataclass, fields
from typing import Optional

from ..core.sizes import human_size


@dataclass
class Dimensions:
    """The value of every dimension of one cell, as a run records it, in
    the order rows are sorted and keyed; each defaults to the value for
    runs saved before the dimension existed, None where every run must have
    it. A run saved before pipe_size existed used the kernel's default,
    which the document loader takes from the sweep's context; 65536 is
    Linux's on 4 KiB pages. A run without a transport is pelkin's own."""
    variant: str = ""
    placement: Optional[str] = None
    size: Optional[int] = None
    pipe_size: int = 65536
    pairs: int = 1
    transport: str = ""

    def values(self):
        """{dimension: value}, in DIMENSIONS order."""
        return {name: getattr(self, name) for name in DIMENSION_NAMES}

    def key(self):
        """The values as a tuple in DIMENSIONS order."""
        return key_of(self.values())


# (name, value for runs saved before the dimension existed).
DIMENSIONS = tuple((item.name, item.default) for item in fields(Dimensions))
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
    placement: object           # a topology.Placement, the first pair's
    size: int
    pipe: object                # a dimensions.PipeSize
    pairs: tuple = ()           # a topology.Placement for each pair run together
    transport: str = ""         # pelkin-transport's, or "" for pelkin itself

    def dimensions(self):
        """The value of every dimension, as a run records it."""
        return Dimensions(self.variant.label, self.placement.name, self.size,
                          self.pipe.capacity, len(self.pairs) or 1, self.transport)

    def values(self):
        return self.dimensions().values()

    def key(self):
        return self.dimensions().key()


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


def value_order(values):
    """A sort key of dimension values, in which cells of mixed kinds still
    sort: numbers first, by value, then the rest by its text."""
    return tuple((0, value, "") if isinstance(value, (int, float)) else (1, 0, str(value))
                 for value in values)


def counted(run, program=PELKIN):
    """Whether a run (a document.RunRecord, or a stored run) counts towards
    a cell's figures: one of program's runs (pelkin's, or the reference's
    beside them), and not a warm-up."""
    return not run.warmup and run.program == program


def counted_runs(runs, program=PELKIN, key=None):
    """The counted runs of one program, of the cell `key` where given, in
    the order they ran."""
    return [run for run in runs if counted(run, program) and (key is None or run.key() == key)]


def runs_by_round(runs, key, program=PELKIN):
    """{round: MiB/s} of the counted runs of one program in one cell."""
    return {run.round: run.mib_s for run in counted_runs(runs, program, key)}


def states_by_round(runs, key, program=PELKIN):
    """{round: the link's state it met} of the same runs (stats/links)."""
    return {run.round: run.state or "unknown" for run in counted_runs(runs, program, key)}


def with_variant(key, label):
    """The same cell for another variant."""
    return with_value(key, "variant", label)


def with_value(key, name, value):
    """The same cell with another value of one dimension."""
    values = dimension_values(key)
    values[name] = value
    return key_of(values)


def varying(cells):
    """The dimensions, beside size, placement and variant, whose value
    differs among these cells (each with its key()): the ones a name must
    mention."""
    return varying_keys([cell.key() for cell in cells])


def varying_keys(keys):
    """varying() of cells by their keys (a run's key(), say)."""
    return [name for index, (name, _) in enumerate(DIMENSIONS)
            if name not in ("variant", "placement", "size")
            and len({key[index] for key in keys}) > 1]


def describe(name, value):
    """A dimension's value as a table, warning or plot names it."""
    if name == "pipe_size":
        return f"pipe {human_size(value)}"
    if name == "pairs":
        return f"{value} pair{'s' if value != 1 else ''}"
    if name == "transport":
        return value or "pelkin"
    return str(value)


def measured_cells(document, program=PELKIN, figure="p50"):
    """{cell key: [figures of the counted runs]} (MiB/s, or the percentile
    `figure` of a latency sweep), in the order met; keys are tuples in the
    order of cells.DIMENSIONS."""
    cells = {}
    for run in counted_runs(document.runs, program):
        cells.setdefault(run.key(), []).append(run.figure(figure))
    return cells
