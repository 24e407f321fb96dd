"""What a new sweep is gated against: for each of its cells, the stored
sweep select.baselines picks, and one document made of those sweeps' runs
of those cells (the reference runs beside them included), which compare
then sets against the new sweep as it sets two files side by side; and
what was picked as compare's result holds it (a History of the sweeps it
Picked, records as compare/result's are), here rather than there since
only a comparison with the history loads it."""

from dataclasses import dataclass, replace
from typing import List

from ..compare.matching import placements_by_name
from ..compare.result import Record, slots
from ..core.failure import MeasureError
from ..model.document import sweep_document
from . import content, select
from .store import StoredRun, StoredSweep


@dataclass(frozen=True)
class Pick:
    sweep: StoredSweep
    cells: List[select.Cell]


class Picked(Record):
    """A stored sweep that compare --against-history took cells of: its
    number, digest, when it ran and its label, and how many cells."""
    FIELDS = (("sweep", None), ("digest", None), ("ran", None), ("label", None),
              ("cells", 0))
    __slots__ = slots(FIELDS)


class History(Record):
    """What compare --against-history set against the file: the store as
    it is shown, the lines that say what was picked, and each sweep
    picked (Picked)."""
    FIELDS = (("store", None), ("lines", list), ("picked", list))
    __slots__ = slots(FIELDS)

    def json(self):
        return {"store": self.store, "lines": self.lines,
                "picked": [pick.fields_json() for pick in self.picked]}


def cells_of(document):
    """The cells of a document's counted runs, in the order met."""
    runs = [StoredRun.of_row(row) for row in content.run_rows(0, document)]
    return list(dict.fromkeys(select.Cell.of(run) for run in runs if run.counted))


def machine_of(document, path):
    fingerprint = document.context.fingerprint
    machine = fingerprint.get("machine") if isinstance(fingerprint, dict) else None
    if not isinstance(machine, str):
        raise MeasureError(f"{path} carries no fingerprint: the history cannot pick the "
                           "results of its machine")
    return machine


def baseline(store, current, path, label=None, since=None):
    """(the document to gate current against, its Picks, the cells of
    current that no stored sweep holds)."""
    machine = machine_of(current, path)
    metric = current.settings.metric
    cells = cells_of(current)
    picked = select.baselines(store, cells, machine, metric, label, since,
                              leave_out=content.digest(content.canonical(current)))
    picks = {}
    for cell, sweep in picked.items():
        if sweep is not None:
            picks.setdefault(sweep.id, Pick(sweep, [])).cells.append(cell)
    if not picks:
        asked = "".join(f", {name} {value}" for name, value in (("label", label),
                                                                 ("since", since)) if value)
        raise MeasureError(f"history {store.shown}: no stored {metric} sweep of the machine "
                           f"{machine}{asked} holds a cell of {path}")
    ordered = sorted(picks.values(), key=lambda pick: (pick.sweep.when, pick.sweep.id))
    runs, placements, newest = [], {}, None
    for pick in ordered:
        newest = sweep_document(store.document(pick.sweep.id), f"sweep {pick.sweep.id}")
        names = placements_by_name(newest)
        wanted = set(pick.cells)
        for run, row in zip(newest.runs, content.run_rows(pick.sweep.id, newest)):
            if select.Cell.of(StoredRun.of_row(row)) in wanted:
                runs.append(with_cpus(run, names))
        for name, entry in names.items():
            placements.setdefault(name, entry)
    numbers = ", ".join(str(pick.sweep.id) for pick in ordered)
    document = replace(newest, label=f"history sweep{'s' if len(ordered) > 1 else ''} {numbers}",
                       settings=replace(newest.settings, placements=list(placements.values())),
                       runs=runs, cells=[])
    return document, ordered, [cell for cell, sweep in picked.items() if sweep is None]


def with_cpus(run, placements):
    """A run with the CPUs of its placement written in, so that it pairs by
    them beside runs of other sweeps, whose placements may share its name."""
    entry = placements.get(run.cell.placement)
    if run.sender_cpus is not None or entry is None:
        return run
    return replace(run, sender_cpus=entry.get("sender_cpus"),
                   receiver_cpus=entry.get("receiver_cpus"))
