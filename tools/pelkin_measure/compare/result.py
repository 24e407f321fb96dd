"""compare's result as records, from where compare_sweeps makes them to
every table, note, gate and page that reads them, and its JSON, written
here alone (compare --json).

A Comparison holds the files (ComparedFile), a Row for each cell with
each file's Figure and each later file's Change from A, the geometric
mean (Geomean) of the cells every file holds, and the cells some files
lack (Unmatched). A Change carries its test and, beside it, how far the
reference moved (StateMove), how the CPU time per GiB moved
(cpu_cost.KernelMove) and its total (CostChange). What differed between
the files' machines (compare/machines) is a Machines of Differences, the
gate's findings (compare/gate) a Gate of GateEntry cells; what compare
--against-history took from the history is history/baseline's History.

The JSON keeps every key a result has had, in its order, and a key that
only some results have only where they have it: a change of cells that
never met a common state of the link has its link and no cpu_total; one
judged over all its runs since a file was not probed names those files.

Plain classes with slots rather than dataclasses: compare's --help loads
this module, and a dataclass costs a few tenths of a millisecond to make.
"""

from ..model.cells import DIMENSION_NAMES, DIMENSIONS, key_of


class Record:
    """Named fields: FIELDS, (name, default) in the order the JSON writes
    them; a default of `list` gives each record an empty list of its own."""
    __slots__ = ()
    FIELDS = ()

    def __init__(self, **given):
        for name, default in self.FIELDS:
            value = given.pop(name, default)
            setattr(self, name, [] if value is list else value)
        if given:
            raise TypeError(f"{type(self).__name__} has no field {', '.join(given)}")

    def fields_json(self):
        return {name: getattr(self, name) for name, _ in self.FIELDS}


def slots(fields):
    return tuple(name for name, _ in fields)


class ComparedFile(Record):
    """One file compared, as its header line names it."""
    FIELDS = (("path", None), ("name", None), ("variant", None), ("settings", ""),
              ("complete", None))
    __slots__ = slots(FIELDS)


class Figure(Record):
    """What compare shows of one file's cell: the figure compared (value)
    and the runs behind it, the spread and the 95% interval of the tested
    values' median as the table shows them, the CPU seconds per GiB, and
    the reference's figure with the ratio to it. The geometric mean's row
    holds a value alone, and no runs."""
    FIELDS = (("value", None), ("cpu_s_per_gib", None), ("median", None), ("peak", None),
              ("fast_runs", None), ("runs", None), ("spread_pct", None),
              ("tested_median", None), ("ci_low", None), ("ci_high", None),
              ("reference", None), ("vs_reference", None))
    __slots__ = slots(FIELDS)


class Judged(Record):
    """A figure's change from A's in percent, with its rank test: p, the
    test's method, the interval of the ratio where the figure has one, the
    counts tested [A, this], and whether any change could have reached
    significance at all (blind where not)."""
    FIELDS = (("change_pct", None), ("p", None), ("test", None), ("ratio_low", None),
              ("ratio_high", None), ("significant", False), ("tested", list),
              ("blind", False), ("lower_is_better", False))
    __slots__ = slots(FIELDS)


class StateMove(Judged):
    """How far the reference's runs moved between the two files, whether
    that says the machine's state differed, and how vs_reference moved."""
    MORE = (("differed", False), ("vs_reference_change_pct", None))
    FIELDS = Judged.FIELDS + MORE
    __slots__ = slots(MORE)


class CostChange(Record):
    """How the CPU seconds per GiB moved, in percent, with its test."""
    FIELDS = (("change_pct", None), ("p", None), ("significant", False))
    __slots__ = slots(FIELDS)


class Change(Judged):
    """A later file's change from A in one cell, and whether it may be read
    as pelkin's (comparable). unprobed: the files not probed where all the
    runs were judged for that; link: {file: how its runs met the link}
    where the two never met a common state. The geometric mean's row holds
    a change_pct alone, and no p."""
    MORE = (("state", None), ("cpu", None), ("cpu_total", None), ("comparable", True),
            ("unprobed", None), ("link", None))
    FIELDS = Judged.FIELDS + MORE
    __slots__ = slots(MORE)

    def json(self):
        found = {name: getattr(self, name) for name, _ in Judged.FIELDS}
        found["state"] = self.state and self.state.fields_json()
        found["cpu"] = self.cpu and self.cpu._asdict()     # a cpu_cost.KernelMove
        if self.link is None:
            found["cpu_total"] = self.cpu_total and self.cpu_total.fields_json()
        found["comparable"] = self.comparable
        if self.unprobed is not None:
            found["unprobed"] = self.unprobed
        if self.link is not None:
            found["link"] = self.link
        return found


class Cell(Record):
    """What names a compared cell: its dimensions (model/cells), the CPUs
    its ends ran on and the state of the link its runs met."""
    FIELDS = (*DIMENSIONS, ("cpus", None), ("state", None))
    __slots__ = slots(FIELDS)

    def values(self):
        """{dimension: value}, in the cells' order."""
        return {name: getattr(self, name) for name in DIMENSION_NAMES}

    def key(self):
        return key_of(self.values())


class Row(Cell):
    """One cell compared: the placement being the names the files gave its
    CPUs, the state None where the files never met a common one and
    "unknown" where one was not probed; each file's Figure (None where it
    lacks the cell) and each later file's Change (None where it or A lacks
    it). label: what a row that is no cell (the geometric mean's) shows
    instead."""
    MORE = (("files", list), ("changes", list), ("label", None))
    FIELDS = Cell.FIELDS + MORE
    __slots__ = slots(MORE)

    def json(self):
        return {**{name: getattr(self, name) for name, _ in Cell.FIELDS},
                "files": [None if entry is None else entry.fields_json()
                          for entry in self.files],
                "changes": [None if change is None else change.json()
                            for change in self.changes]}


class Unmatched(Cell):
    """A cell some files lack, and the paths of those that hold it."""
    MORE = (("held_by", list),)
    FIELDS = Cell.FIELDS + MORE
    __slots__ = slots(MORE)

    def json(self):
        return {**{name: getattr(self, name) for name, _ in Cell.FIELDS}, "in": self.held_by}


class Geomean(Record):
    """The geometric mean of the cells every file holds: how many, each
    file's mean, and each later file's change from A's in percent."""
    FIELDS = (("cells", 0), ("medians", list), ("changes_pct", list))
    __slots__ = slots(FIELDS)


class Difference(Record):
    """A setting of the fingerprint whose value differs between A's machine
    and a later file's (a and b, None where unrecorded), and in which of
    the two it is recorded at all."""
    FIELDS = (("key", None), ("a", None), ("b", None), ("recorded", list))
    __slots__ = slots(FIELDS)


class Machines(Record):
    """The files' machines by their fingerprints' digests (None without
    one), whether files of several were asked to compare, for each later
    file its Differences from A (None where either has no fingerprint),
    and the notes said of them."""
    FIELDS = (("machines", list), ("across_machines", False), ("differences", list),
              ("notes", list))
    __slots__ = slots(FIELDS)

    def json(self):
        return {**self.fields_json(), "differences": [
            None if found is None else [entry.fields_json() for entry in found]
            for found in self.differences]}


class GateEntry(Record):
    """A cell the gate names: the later file's letter, the cell in words,
    the change it judged (the figure's, or the CPU time per GiB's) with its
    p; the link's state the cell compared, where known, and where the two
    files never met a common one, how each met it (ran)."""
    FIELDS = (("file", None), ("cell", None), ("change_pct", None), ("p", None),
              ("state", None), ("ran", None))
    __slots__ = slots(FIELDS)

    def json(self):
        found = {"file": self.file, "cell": self.cell, "change_pct": self.change_pct,
                 "p": self.p}
        for name in ("state", "ran"):
            if getattr(self, name) is not None:
                found[name] = getattr(self, name)
        return found


class Gate(Record):
    """The gate's findings: its thresholds in percent (None for a verdict
    not asked for), the cells it failed on (slower, costlier), those it did
    not count (not comparable by the reference, apart on the link, dearer
    where the machine's state differed), could not judge (blind) or judged
    over all runs (unprobed), how many cells' CPU time it judged, and
    whether it failed."""
    FIELDS = (("threshold_pct", None), ("costlier_pct", None), ("slower", list),
              ("costlier", list), ("cost_not_comparable", list), ("costs_judged", 0),
              ("not_comparable", list), ("link_apart", list), ("blind", list),
              ("unprobed", list), ("failed", False))
    __slots__ = slots(FIELDS)

    def json(self):
        return {name: [entry.json() for entry in value] if isinstance(value, list) else value
                for name, value in self.fields_json().items()}


class Comparison(Record):
    """Saved sweeps compared, each against the first (A). split_sampled:
    for each file, whether its kernel samples the user/system split (None
    where the file does not say); machines, gate and history as the
    command adds them (Machines, a Gate, history/baseline's History),
    written only where added."""
    FIELDS = (("files", list), ("alpha", None), ("stat", None), ("rows", list),
              ("geomean", None), ("ignore_state", False), ("split_sampled", list),
              ("metric", None), ("unmatched", list), ("warnings", list), ("machines", None),
              ("gate", None), ("history", None))
    __slots__ = slots(FIELDS)


def comparison_json(result):
    """The Comparison as compare --json writes it."""
    found = {"files": [entry.fields_json() for entry in result.files],
             "alpha": result.alpha, "stat": result.stat,
             "rows": [row.json() for row in result.rows],
             "geomean": result.geomean and result.geomean.fields_json(),
             "ignore_state": result.ignore_state, "split_sampled": result.split_sampled,
             "metric": result.metric,
             "unmatched": [entry.json() for entry in result.unmatched],
             "warnings": result.warnings}
    if result.machines is not None:
        found["machines"] = result.machines.json()
    if result.gate is not None:
        found["gate"] = result.gate.json()
    if result.history is not None:
        found["history"] = result.history.json()
    return found
