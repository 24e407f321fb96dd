"""A latency cell's statistics: the medians across rounds of its runs'
p50, p99 and p99.9 with their intervals, and the ratios to the first
variant and to the fifo transport. Lower is better throughout."""

import statistics

from ..model.cells import counted_runs, dimension_values, states_by_round, with_value
from ..model.cell_records import LatencyCell
from ..model.figures import FigureSummary
from ..model.metrics import CELL_FIGURES
from ..model.transports import BASE
from .paired import pair_by_round, paired_ratio
from .ranks import centre


def figure_summary(values):
    """The median of one figure across a cell's runs, with its interval."""
    return FigureSummary(*centre(values))


def rounds_of(runs, key, figure="p50"):
    """{round: figure} of the counted runs of one cell."""
    return {run.round: run.latency_us[figure] for run in counted_runs(runs, key=key)}


def vs_fifo_p50(runs, key):
    """The PairedRatio of a transport's p50 to fifo's of the same round, as
    for throughput; None for fifo itself, for pelkin, or with no pair."""
    if dimension_values(key)["transport"] in ("", BASE):
        return None
    return paired_p50(runs, key, with_value(key, "transport", BASE))


def vs_first_p50(runs, key, first):
    """The PairedRatio of a latency cell's p50 to the first variant's (its
    label `first`) of the same round, within a state of the link."""
    return paired_p50(runs, key, with_value(key, "variant", first))


def paired_p50(runs, key, other):
    """The PairedRatio of the cell `key`'s p50 to the cell `other`'s of the
    same round, within a state of the link."""
    return paired_ratio(pair_by_round(rounds_of(runs, key), rounds_of(runs, other),
                                      (states_by_round(runs, key), states_by_round(runs, other))))


def latency_cell(counted):
    """A cell's summaries of CELL_FIGURES over its counted runs, as a
    LatencyCell holds them."""
    cell = {"runs": len(counted),
            "round_trips": statistics.median(run.round_trips for run in counted)}
    for name in CELL_FIGURES:
        cell[LatencyCell.NAMES.get(name, name)] = figure_summary(
            [run.latency_us[name] for run in counted])
    return cell


# pelkin-latency's warm-up, which the sweep leaves at its default: its round
# trips are not in the report's count, but their CPU time is in the run's.
WARMUP_MS = 50


def cpu_per_round_trip(counted, run_ms):
    """What a round trip costs both ends in CPU, in µs: the median over the
    runs of their CPU time (user and system, as the sweep measures a run's)
    per counted round trip, the warm-up's share taken out by its time; None
    where the runs say nothing of it."""
    share = run_ms / (run_ms + WARMUP_MS)
    values = [(run.costs["user_s"] + run.costs["sys_s"]) * share * 1e6 / run.round_trips
              for run in counted if run.round_trips
              and run.costs["user_s"] is not None and run.costs["sys_s"] is not None]
    return statistics.median(values) if values else None
