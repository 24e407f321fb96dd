"""Picking from a history: the sweeps a user filters for, one cell's runs
across every sweep that holds it, and the stored sweep each cell of a new
sweep is gated against.

Sweeps are few (one a machine a day is some thousands a year) and their
rows small, so they are filtered here rather than in SQL; runs are many
and are read from the store by message size, which its index serves.
"""

import datetime
from dataclasses import dataclass, field
from typing import List, Optional

from .content import utc_text
from .store import StoredSweep


@dataclass(frozen=True)
class Filters:
    machine: Optional[str] = None   # the fingerprint's digest, or its first digits
    kernel: Optional[str] = None
    version: Optional[str] = None   # pelkin's version, or a word of it ("0.3.0")
    label: Optional[str] = None
    since: Optional[str] = None     # UTC, as since_text() gives it

    def keeps(self, sweep):
        return ((self.machine is None or (sweep.machine or "").startswith(self.machine))
                and (self.kernel is None or sweep.kernel == self.kernel)
                and (self.version is None or sweep.version == self.version
                     or self.version in (sweep.version or "").split())
                and (self.label is None or sweep.label == self.label)
                and (self.since is None or sweep.when >= self.since))


def since_text(text):
    """A date (2027-01-02) or a time (2027-01-02T10:00, with or without an
    offset; the machine's own zone without) as the store's UTC text;
    ValueError for anything else."""
    try:
        moment = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise ValueError(f"{text!r} is neither a date (2027-01-04) nor a time "
                         "(2027-01-04T09:00, 2027-01-04T09:00+01:00)") from None
    return utc_text(moment if moment.tzinfo else moment.astimezone())


@dataclass(frozen=True)
class Cell:
    """A cell as the history matches it across sweeps: by the CPUs its ends
    ran on, not its placement's name, and by the link's state it met."""
    variant: str
    cpus: str
    size: int
    pipe_size: int
    pairs: int
    transport: str
    state: str

    @classmethod
    def of(cls, run):
        return cls(run.variant, run.cpus, run.size, run.pipe_size, run.pairs, run.transport,
                   run.state)


@dataclass
class CellRuns:
    """The counted runs of one cell in one stored sweep."""
    sweep: StoredSweep
    cell: Cell
    placement: str
    figures: List[float] = field(default_factory=list)


def cell_across_time(store, size, placement=None, transport=None, filters=Filters()):
    """Every stored sweep's runs of a cell of this size, oldest sweep
    first; placement is a placement's name or its CPUs (2:3)."""
    sweeps = {sweep.id: sweep for sweep in store.sweeps() if filters.keeps(sweep)}
    found = {}
    for run in store.runs(size, transport):
        if run.sweep in sweeps and run.counted and placement in (None, run.placement, run.cpus):
            key = (run.sweep, Cell.of(run))
            if key not in found:
                found[key] = CellRuns(sweeps[run.sweep], key[1], run.placement)
            found[key].figures.append(run.figure)
    order = {sweep_id: index for index, sweep_id in enumerate(sweeps)}
    return sorted(found.values(), key=lambda runs: order[runs.sweep.id])


def baselines(store, cells, machine, metric, label=None, since=None, leave_out=None):
    """{cell: the stored sweep to gate it against, or None}: of the same
    machine and metric, holding counted runs of the same cell in the same
    state; the most recent, or of the label given, or the first on or
    after since. leave_out is a digest (the sweep being gated, if it was
    added already)."""
    sweeps = {sweep.id: sweep for sweep in store.sweeps()
              if sweep.machine == machine and sweep.metric == metric
              and sweep.digest != leave_out
              and Filters(label=label, since=since).keeps(sweep)}
    holding = {}
    for size in sorted({cell.size for cell in cells}):
        for run in store.runs(size):
            if run.sweep in sweeps and run.counted:
                holding.setdefault(Cell.of(run), set()).add(run.sweep)
    picked = {}
    for cell in cells:
        candidates = [sweeps[sweep_id] for sweep_id in holding.get(cell, ())]
        when = min if since is not None else max
        picked[cell] = when(candidates, key=lambda sweep: (sweep.when, sweep.id)) \
            if candidates else None
    return picked
