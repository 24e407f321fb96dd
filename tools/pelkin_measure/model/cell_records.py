"""A sweep's cells as it saves and prints them: a CellRecord of one
cell's dimensions and what its counted runs gave, made at the end of a
sweep (run/) or read from a saved file, and handed to every table,
warning and page by attribute.

Two kinds share the base: a ThroughputCell holds the summary of its
MiB/s (the median, interval, peak, modes and flags), its CPU cost, its
link states and its ratios to the reference, the first variant, fifo and
one pair; a LatencyCell holds the median and interval of p50, p99 and
p99.9 across its rounds, and its CPU time per round trip.

A file written by hand or by an older version may leave out any key: the
record takes what this version shows in its place (a variant "", no
ratio, no warning), or of a figure every sweep writes, raises KeyError
where it is read, and writes back only the keys it was read with
(figures.Saved). A saved cell is the latency kind where some cell of its
document holds a p50, as the tables tell them apart.
"""

from dataclasses import dataclass, field
from typing import ClassVar, Dict, List, Optional

from .cells import DIMENSION_NAMES, Dimensions
from .figures import (FigureSummary, Flags, Mode, PairedRatio, Saved, StateFigures, record,
                      records, records_by_name)


RATIO = record(PairedRatio)


# Records are read, shown and written, never compared or printed: their
# dataclasses go without __eq__ and __repr__, as the figures' do.
RECORD = {"kw_only": True, "eq": False, "repr": False}


@dataclass(**RECORD)
class RefusedCell(Dimensions, Saved):
    """A cell whose size the system refused a transport (a queue's limits):
    its dimensions, the CPUs its pairs were to run on ("+"-joined for
    several pairs), and the program's reason; not run again."""
    cpus: Optional[str] = None
    reason: Optional[str] = None

    KEYS = (*DIMENSION_NAMES, "cpus", "reason")


@dataclass(**RECORD)
class CellRecord(Dimensions, Saved):
    """What both kinds of a measured cell hold: its dimensions, the CPUs
    its pairs ran on ("+"-joined for several pairs), the count of its
    counted runs, the ratio to the first variant and to fifo, and its
    warnings in words."""
    cpus: Optional[str] = None
    runs: Optional[int] = None
    vs_first: Optional[PairedRatio] = None
    vs_fifo: Optional[PairedRatio] = None
    warnings: List[str] = field(default_factory=list)

    REQUIRED: ClassVar[tuple] = ("cpus", "runs")


@dataclass(**RECORD)
class ThroughputCell(CellRecord):
    """A throughput cell: the summary of its runs' MiB/s (stats/summary),
    the medians of their CPU costs by name, its runs in each state of the
    link where its placement met both, and its paired ratios."""
    median: Optional[float] = None
    min: Optional[float] = None
    max: Optional[float] = None
    peak: Optional[float] = None
    fast_runs: Optional[int] = None
    ci_low: Optional[float] = None
    ci_high: Optional[float] = None
    ci_level: Optional[float] = None
    cpu: Optional[Dict[str, Optional[float]]] = None
    flags: Optional[Flags] = None        # None in files saved before a cell had flags
    clusters: List[Mode] = field(default_factory=list)
    states: Optional[Dict[str, StateFigures]] = None
    vs_reference: Optional[PairedRatio] = None
    reference_median: Optional[float] = None
    scaling: Optional[PairedRatio] = None
    # The ratios whose two sides never met a common state of the link.
    no_common_state: List[str] = field(default_factory=list)
    ivcsw_per_s: Optional[float] = None

    KEYS = ("variant", "placement", "size", "pipe_size", "pairs", "transport", "cpus", "runs",
            "median", "min", "max", "peak", "fast_runs", "ci_low", "ci_high", "ci_level",
            "cpu", "flags", "clusters", "states", "vs_first", "vs_reference",
            "reference_median", "scaling", "vs_fifo", "no_common_state", "ivcsw_per_s",
            "warnings")
    READ = {"flags": record(Flags), "clusters": records(Mode),
            "states": records_by_name(StateFigures), "vs_first": RATIO, "vs_reference": RATIO,
            "scaling": RATIO, "vs_fifo": RATIO}
    REQUIRED = CellRecord.REQUIRED + ("median", "min", "max", "ci_low", "ci_high", "cpu")


@dataclass(**RECORD)
class LatencyCell(CellRecord):
    """A latency cell: the median count of round trips of its runs, the
    median and interval of each figure a cell summarises (metrics.CELL_FIGURES)
    across them, in µs, and what a round trip cost both ends in CPU."""
    round_trips: Optional[float] = None
    p50: Optional[FigureSummary] = None
    p99: Optional[FigureSummary] = None
    p99_9: Optional[FigureSummary] = None
    cpu_us_per_round_trip: Optional[float] = None
    # The medians across its runs of the figures it does not summarise
    # (min, p90, max, mean), which the report shows; not saved.
    run_medians: Dict[str, float] = field(default_factory=dict)

    KEYS = ("variant", "placement", "size", "pipe_size", "pairs", "transport", "cpus", "runs",
            "round_trips", "p50", "p99", "p99.9", "vs_first", "vs_fifo",
            "cpu_us_per_round_trip", "warnings")
    NAMES = {"p99.9": "p99_9"}
    READ = {"p50": record(FigureSummary), "p99": record(FigureSummary),
            "p99.9": record(FigureSummary), "vs_first": RATIO, "vs_fifo": RATIO}
    REQUIRED = CellRecord.REQUIRED + ("p50", "p99", "p99.9")
    # A latency cell has no flags saved (only too few runs to tell) and
    # keeps no runs apart by the link's state.
    flags = None
    states = None

    def figure(self, name):
        """The FigureSummary of one of CELL_FIGURES, by its name."""
        return self.attribute(name)


def read_cells(entries):
    """A document's saved cells (JSON objects) as their records: all of
    them latency cells where one holds a p50, as the tables tell them."""
    kind = LatencyCell if any("p50" in entry for entry in entries) else ThroughputCell
    return [kind.from_json(entry) for entry in entries]
