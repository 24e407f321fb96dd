"""The JSON document of a sweep: its runs, settings and the sweep itself as
dataclasses, the schema they are saved in (outputs.write_json saves it), and
loading with a check of every value (values.py) that names what is wrong
and where.

A loaded document is handed on as a SweepDocument of this version, its
runs RunRecords: files of older schemas come back with the values they
lacked. Its as_json() (document_json) is the one way back to JSON, for the
files and the store.
"""

import json
import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional

from ..core.failure import PROG, MeasureError
from .cell_records import CellRecord, RefusedCell, read_cells
from .cells import DIMENSIONS, PELKIN, Dimensions
from .metrics import LATENCY_FIGURES
from .reading import read_json
from .saved_context import SweepContext, context_problem, settings_problem
from .values import (NUMBER, Invalid, cpu_list, each, label, need, pair_cpus, pair_figures,
                     probe_figures, warmup_runs)


SCHEMA = "pelkin-sweep/2"


# Older files are read as well: a run without a variant or program is the
# one pelkin of its sweep.
READABLE_SCHEMAS = ("pelkin-sweep/1", SCHEMA)


COST_KEYS = ("user_s", "sys_s", "voluntary_switches", "involuntary_switches",
             "user_s_per_gib", "sys_s_per_gib", "vcsw_per_mib", "ivcsw_per_mib")


@dataclass
class RunRecord:
    """One run: its cell (the value of each of its Dimensions), the program
    run, when, its figure and its CPU cost. A latency sweep's run has its
    percentiles in µs and its count of round trips instead of MiB/s."""
    cell: Dimensions
    mib_s: Optional[float]
    program: str = PELKIN
    round: Optional[int] = None      # 0 for a warm-up; None in files written by hand
    warmup: bool = False
    wall_s: Optional[float] = None
    costs: Dict[str, Optional[float]] = field(default_factory=dict)
    sender_cpus: Optional[List[int]] = None
    receiver_cpus: Optional[List[int]] = None
    # With several pairs run together: each pair's figure and CPUs, in the
    # order of the pairs; mib_s is their sum.
    pair_mib_s: Optional[List[float]] = None
    pair_cpus: Optional[List[str]] = None
    # A latency sweep's run: its percentiles in µs, in place of mib_s.
    latency_us: Optional[Dict[str, float]] = None
    round_trips: Optional[int] = None
    # The link between each pair's CPUs right before and right after the
    # run, in MiB/s, one figure per pair (run/probes); None where not
    # probed.
    probe_before_mib_s: Optional[List[float]] = None
    probe_after_mib_s: Optional[List[float]] = None
    # The link's state the run met, by stats/links over the sweep's probes,
    # as the sweep found it; readers work it out again from the probes.
    state: Optional[str] = None

    def __post_init__(self):
        # Every cost named, None where the run did not measure it, as saved.
        self.costs = {key: self.costs.get(key) for key in COST_KEYS}

    def met(self):
        """The link's state the run met, "unknown" where none is known."""
        return "unknown" if self.state is None else self.state

    def key(self):
        """The run's cell, as a tuple in cells.DIMENSIONS order."""
        return self.cell.key()

    def figure(self, name="p50"):
        """What the run measured: its MiB/s, or in a latency sweep one of
        its percentiles in µs."""
        return float(self.mib_s if self.latency_us is None else self.latency_us[name])

    @classmethod
    def from_json(cls, entry):
        cell = {}
        for name, default in DIMENSIONS:
            if name == "size":
                cell[name] = need(entry, name, (int,), "a whole number of bytes")
            elif default is None:
                # A number stands for the name it spells, which tables show.
                cell[name] = str(need(entry, name, (str, int), "a name or a number"))
                label(cell, name, "a name")
            elif isinstance(default, int):
                value = need(entry, name, (int,), "a whole number", optional=True)
                if value is not None and value < 1:
                    raise Invalid(f"\"{name}\" is {value}, not a positive number")
                cell[name] = default if value is None else value
            else:
                value = need(entry, name, (str, int, float), "a name or a number",
                             optional=True)
                cell[name] = default if value is None else str(value)
                label(cell, name, "a name")
        latency = need(entry, "latency_us", (dict,), "an object of figures", optional=True)
        mib_s = need(entry, "mib_s", NUMBER, "a number of MiB/s", optional=latency is not None)
        try:
            figures = [mib_s] if latency is None else [
                need(latency, name, NUMBER, "a number of µs") for name in {
                    **dict.fromkeys(LATENCY_FIGURES), **latency}]
        except Invalid as error:
            raise Invalid(f"latency_us: {error}") from None
        if cell["size"] < 0 or any(figure is not None and figure < 0 for figure in figures):
            raise Invalid("a negative size or figure")
        return cls(Dimensions(**cell), None if mib_s is None else float(mib_s),
                   need(entry, "program", (str,), "a program's name", optional=True) or PELKIN,
                   need(entry, "round", (int,), "a round number", optional=True),
                   need(entry, "warmup", (bool,), "true or false", optional=True) or False,
                   need(entry, "wall_s", NUMBER, "a number of seconds", optional=True),
                   {key: need(entry, key, NUMBER, "a number", optional=True)
                    for key in COST_KEYS},
                   cpu_list(entry, "sender_cpus"), cpu_list(entry, "receiver_cpus"),
                   pair_figures(entry, cell["pairs"]),
                   pair_cpus(entry),
                   None if latency is None else {name: float(value)
                                                 for name, value in latency.items()},
                   need(entry, "round_trips", (int,), "a number of round trips",
                        optional=latency is None),
                   probe_figures(entry, "probe_before_mib_s", cell["pairs"]),
                   probe_figures(entry, "probe_after_mib_s", cell["pairs"]),
                   label(entry, "state", "a link state", optional=True))

    def as_json(self):
        pairs = {"pair_mib_s": self.pair_mib_s, "pair_cpus": self.pair_cpus} \
            if self.pair_mib_s is not None else {}
        latency = {"latency_us": self.latency_us, "round_trips": self.round_trips} \
            if self.latency_us is not None else {}
        probes = {"probe_before_mib_s": self.probe_before_mib_s,
                  "probe_after_mib_s": self.probe_after_mib_s} \
            if self.probe_before_mib_s is not None else {}
        if self.state is not None:
            probes["state"] = self.state
        return {**self.cell.values(), "program": self.program, "round": self.round,
                "warmup": self.warmup, "mib_s": self.mib_s, "wall_s": self.wall_s,
                **{key: self.costs.get(key) for key in COST_KEYS},
                "sender_cpus": self.sender_cpus, "receiver_cpus": self.receiver_cpus,
                **pairs, **latency, **probes}


def read_placement(entry):
    need(entry, "name", (str,), "a placement's name")
    cpu_list(entry, "sender_cpus")
    cpu_list(entry, "receiver_cpus")
    return entry


def read_variant(entry):
    label(entry, "label", "a label")
    need(entry, "pelkin", (str,), "a path", optional=True)
    need(entry, "version", (str,), "a version", optional=True)
    need(entry, "sha256", (str,), "a digest", optional=True)
    return entry


def kept(key):
    """A property of Settings read from the settings kept as they came."""
    return property(lambda settings: settings.others.get(key))


@dataclass
class Settings:
    """What the sweep was asked to do. A file written by hand may leave out
    any of it; keys a later version adds are kept as they are."""
    sizes: List[int] = field(default_factory=list)
    placements: List[dict] = field(default_factory=list)
    time_ms: Optional[int] = None
    repeat: Optional[int] = None
    warmup: Optional[int] = None     # warm-up runs of each cell
    seed: Optional[int] = None
    timeout_s: Optional[float] = None
    pelkin: Optional[str] = None
    variants: List[dict] = field(default_factory=list)
    reference: Optional[str] = None
    command: List[str] = field(default_factory=list)
    others: dict = field(default_factory=dict)

    @classmethod
    def from_json(cls, entry):
        sizes = need(entry, "sizes", (list,), "a list of sizes", optional=True) or []
        if not all(isinstance(size, int) and not isinstance(size, bool) for size in sizes):
            raise Invalid(f"\"sizes\" is {json.dumps(sizes)}, not a list of sizes")
        placements = need(entry, "placements", (list,), "a list", optional=True) or []
        variants = need(entry, "variants", (list,), "a list", optional=True) or []
        known = set(cls.__dataclass_fields__)
        problem = settings_problem(entry)
        if problem:
            raise Invalid(problem)
        return cls(
            sizes, each(placements, read_placement, "placements"),
            need(entry, "time_ms", (int,), "a whole number of ms", optional=True),
            need(entry, "repeat", (int,), "a number of rounds", optional=True),
            warmup_runs(entry),
            need(entry, "seed", (int,), "a whole number", optional=True),
            need(entry, "timeout_s", NUMBER, "a number of seconds", optional=True),
            need(entry, "pelkin", (str,), "a path", optional=True),
            each(variants, read_variant, "variants"),
            need(entry, "reference", (str,), "a path", optional=True),
            [str(word) for word in need(entry, "command", (list,), "a list of words",
                                        optional=True) or []],
            {key: value for key, value in entry.items() if key not in known})

    @property
    def metric(self):
        """"throughput" or "latency": what the sweep measured."""
        return self.others.get("metric") or "throughput"

    # Settings that some sweeps have, kept among the others as they came;
    # None where the file has none.
    pipe_sizes = kept("pipe_sizes")
    pair_cpus = kept("pair_cpus")       # [{placement, pairs, cpus}] of several pairs
    transports = kept("transports")
    probe_ms = kept("probe_ms")
    state = kept("state")               # the link's state held to (--state)

    def as_json(self):
        return {"sizes": self.sizes, "placements": self.placements, "time_ms": self.time_ms,
                "repeat": self.repeat, "warmup": self.warmup, "seed": self.seed,
                "timeout_s": self.timeout_s, "pelkin": self.pelkin,
                "variants": self.variants, "reference": self.reference,
                "command": self.command, **self.others}


@dataclass
class SweepDocument:
    """A whole sweep. Its cells are what the sweep printed, worked out from
    the runs; they are kept as written, for other readers."""
    label: str
    settings: Settings
    context: SweepContext
    runs: List[RunRecord] = field(default_factory=list)
    cells: List[CellRecord] = field(default_factory=list)
    complete: Optional[bool] = None    # None: the file does not say
    error: Optional[str] = None
    wall_s: Optional[float] = None
    requested_s: Optional[float] = None
    schema: str = SCHEMA
    # The cells whose size the system refused a transport (a queue's
    # limits), each its dimensions, "cpus" and the program's "reason".
    refused: List[RefusedCell] = field(default_factory=list)

    @classmethod
    def from_json(cls, document):
        try:
            settings = Settings.from_json(need(document, "settings", (dict,), "an object",
                                               optional=True) or {})
        except Invalid as error:
            raise Invalid(f"settings: {error}") from None
        cells = need(document, "cells", (list,), "a list of cells", optional=True) or []
        if not all(isinstance(cell, dict) for cell in cells):
            raise Invalid("\"cells\" holds something that is not a cell")
        cells = read_cells(cells)
        context = need(document, "context", (dict,), "an object", optional=True) or {}
        problem = context_problem(context)
        if problem:
            raise Invalid(problem)
        entries = need(document, "runs", (list,), "a list of runs")
        runs = each(entries, RunRecord.from_json, "runs")
        # Readers take a run's figure by the sweep's metric.
        latency = settings.metric == "latency"
        for index, run in enumerate(runs):
            if latency and run.latency_us is None:
                raise Invalid(f"runs[{index}]: no \"latency_us\" in a latency sweep")
            if not latency and run.mib_s is None:
                raise Invalid(f"runs[{index}]: no \"mib_s\" in a throughput sweep")
        # Runs saved before the pipe's capacity was a dimension had the
        # kernel's default, which the context records.
        context = SweepContext.from_json(context)
        default = context.default_pipe_capacity
        if isinstance(default, int) and not isinstance(default, bool):
            for run, entry in zip(runs, entries):
                if entry.get("pipe_size") is None:
                    run.cell.pipe_size = default
        return cls(
            label(document, "label", "text", optional=True) or "", settings,
            context, runs, cells,
            need(document, "complete", (bool,), "true or false", optional=True),
            need(document, "error", (str,), "text", optional=True),
            need(document, "wall_s", NUMBER, "a number", optional=True),
            need(document, "requested_s", NUMBER, "a number", optional=True),
            refused=refused_cells(document))

    def as_json(self):
        # "refused" only where some were, so that other sweeps keep their form.
        return {"schema": self.schema, "label": self.label, "complete": self.complete,
                "error": self.error, "settings": self.settings.as_json(),
                "context": self.context.as_json(), "runs": [run.as_json() for run in self.runs],
                "cells": [cell.as_json() for cell in self.cells], "wall_s": self.wall_s, "requested_s": self.requested_s,
                **({"refused": [cell.as_json() for cell in self.refused]} if self.refused else {})}


def refused_cells(document):
    """The document's refused cells, each checked to say what and why."""
    entries = need(document, "refused", (list,), "a list of refused cells", optional=True) or []
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict):
            raise Invalid(f"refused[{index}]: not an object")
        try:
            need(entry, "reason", (str,), "text")
            need(entry, "transport", (str,), "text")
            need(entry, "placement", (str,), "text")
            need(entry, "size", (int,), "a whole number")
        except Invalid as error:
            raise Invalid(f"refused[{index}]: {error}") from None
    return [RefusedCell.from_json(entry) for entry in entries]


def load_sweep(path):
    """The sweep saved in path, a SweepDocument; MeasureError saying what
    is wrong and where otherwise."""
    return sweep_document(read_json(path), path)


def sweep_document(document, path):
    """A sweep's JSON value, read from path, as a SweepDocument of this
    version."""
    if not isinstance(document, dict) or document.get("schema") not in READABLE_SCHEMAS:
        raise MeasureError(f"{path} is not a sweep saved by {PROG} --json "
                           f"(no \"schema\": \"{SCHEMA}\")")
    try:
        return SweepDocument.from_json(document)
    except Invalid as error:
        raise MeasureError(f"{path}: {error}") from None


def document_json(document):
    """A SweepDocument as the JSON it is saved as."""
    return document.as_json()


def sweeps_metric(documents, paths):
    """"throughput" or "latency", whichever all the sweeps measured;
    MeasureError for a mixture, whose figures cannot be set side by side."""
    latency = [document.settings.metric == "latency" for document in documents]
    if any(latency) and not all(latency):
        raise MeasureError(f"{paths[latency.index(True)]} is a latency sweep and "
                           f"{paths[latency.index(False)]} a throughput sweep: "
                           "give files of one metric")
    return "latency" if latency and all(latency) else "throughput"


def sweep_name(document, path):
    return document.label or os.path.basename(path)
