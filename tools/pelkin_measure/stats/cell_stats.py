"""A cell's record from a sweep's runs: every figure the sweep saves of a
cell and the report shows, worked out once for both (the sweep at its end,
the report from a file's runs)."""

import statistics

from ..model.cell_records import LatencyCell, ThroughputCell
from ..model.cells import (REFERENCE, counted_runs, dimension_values, runs_by_round,
                           states_by_round, with_value)
from ..model.metrics import CELL_FIGURES, REPORT_FIGURES
from .latency import cpu_per_round_trip, latency_cell, vs_fifo_p50, vs_first_p50
from .links import state_figures
from .paired import paired_figures, paired_in_state, vs_fifo
from .summary import cell_statistics, involuntary_rate


def throughput_cell(runs, key, first, cpus, placement_flipped=False):
    """The ThroughputCell of the cell `key` among a sweep's runs (each
    holding the link's state it met), which has counted runs: its summary
    and CPU cost, its runs in each state where placement_flipped (its
    placement's runs met both), and its ratios to the first variant (label
    `first`), the reference, fifo and one pair, each within a state of the
    link. cpus: the CPUs its pairs ran on, as the cell names them."""
    counted = counted_runs(runs, key=key)
    summary, cpu = cell_statistics([run.mib_s for run in counted],
                                   [run.costs for run in counted])
    lost = set()
    vs_first, vs_reference = paired_figures(runs, key, first, lost)
    references = [run.mib_s for run in counted_runs(runs, REFERENCE, key)]
    ratios = {"scaling": scaling(runs, key, lost), "vs_fifo": vs_fifo(runs, key, lost)}
    # Per pair: N pairs at once switch N times as often, busy or not.
    rate, values = involuntary_rate(counted), dimension_values(key)
    return ThroughputCell(
        **values, cpus=cpus, **summary.cell_figures(cpu),
        states=state_figures(counted, placement_flipped),
        vs_first=vs_first, vs_reference=vs_reference,
        reference_median=statistics.median(references) if references else None,
        **ratios, no_common_state=sorted(lost),
        ivcsw_per_s=None if rate is None else rate / values["pairs"])


def latency_cell_record(runs, key, first, cpus, run_ms=None):
    """The LatencyCell of the cell `key` among a latency sweep's runs: its
    figures across rounds, its p50 against the first variant's and fifo's,
    and, given the runs' time in ms, what a round trip cost in CPU."""
    counted = counted_runs(runs, key=key)
    values = dimension_values(key)
    return LatencyCell(
        **values, cpus=cpus, **latency_cell(counted),
        vs_first=None if values["variant"] == first else vs_first_p50(runs, key, first),
        vs_fifo=vs_fifo_p50(runs, key),
        cpu_us_per_round_trip=None if run_ms is None else cpu_per_round_trip(counted, run_ms),
        run_medians={name: statistics.median(run.latency_us[name] for run in counted)
                     for name in REPORT_FIGURES if name not in CELL_FIGURES})


def scaling(runs, key, lost=None):
    """How a cell of N pairs scales: its aggregate against N times the
    1-pair cell's figure of the same round, within a state of the link, as a
    PairedRatio; None for one pair, or where the sweep has no 1-pair cell."""
    count = dimension_values(key)["pairs"]
    if count == 1:
        return None
    one = with_value(key, "pairs", 1)
    alone = {number: count * mib_s for number, mib_s in runs_by_round(runs, one).items()}
    states = states_by_round(runs, key), states_by_round(runs, one)
    return paired_in_state(runs_by_round(runs, key), alone, states, lost, "scaling")
