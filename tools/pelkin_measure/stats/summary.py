"""A cell's summary: its median, interval, peak and modes with the
warnings that come with them, and what tells a busy cell or a slow
round from the sweep's others."""

import statistics
from dataclasses import dataclass
from typing import Optional, Tuple

from ..model.cells import counted_runs
from ..model.figures import Flags, Mode
from .modes import modes
from .ranks import centre, median_or_none, too_few_runs


WIDE = 0.05  # an interval beyond ±5% of the median is worth a warning


# Runs within this much of the fastest are taken to be in the host's fast
# state: on the host this was chosen on, runs of one state spread 5-8%,
# while slow states were 1.2-2.5x below the fast one.
FAST_STATE = 0.10


def peak_statistics(values, lower_better=False):
    """The peak of a cell, the fastest run (the highest rate, or with
    lower_better the shortest time), and how many runs saw the fast state.

    The fastest run is the figure that separate sweeps of one build agree
    on when the host spends whole minutes in slower states: on real data
    from such a host, the fastest of 10 runs agreed within 1.02-1.05x across
    sweeps whose medians were 1.3-2.1x apart, better than the median of the
    fast cluster (1.01-1.14x), which depends on how many fast runs the
    sweep happened to get. It cannot see a sweep with no fast run at all.
    """
    best = min(values) if lower_better else max(values)
    return best, sum(in_fast_state(values, lower_better))


def in_fast_state(values, lower_better=False):
    """For each value, whether it lies within FAST_STATE of the best: the
    highest rate, or with lower_better the shortest time."""
    if lower_better:
        best = min(values)
        return [value <= best * (1 + FAST_STATE) for value in values]
    best = max(values)
    return [value >= best * (1 - FAST_STATE) for value in values]


@dataclass(frozen=True)
class Summary:
    """The figures of one cell's counted runs, and what is wrong with them."""
    runs: int
    median: float
    min: float
    max: float
    peak: float
    fast_runs: int               # runs within FAST_STATE of the peak
    ci_low: Optional[float]      # None below MIN_RUNS_FOR_INTERVAL runs
    ci_high: Optional[float]
    ci_level: Optional[float]    # the interval's real confidence, at least 95%
    clusters: Tuple[Mode, ...]  # the modes, where the runs form several

    @property
    def no_interval(self):
        return self.ci_low is None

    @property
    def wide_interval(self):
        return not self.no_interval and self.median > 0 and (
            self.ci_low < (1 - WIDE) * self.median or self.ci_high > (1 + WIDE) * self.median)

    @property
    def lone_peak(self):
        return self.runs > 1 and self.fast_runs < 2

    @property
    def spread_pct(self):
        """The wider side of the interval in % of the median, or None."""
        if self.no_interval or self.median <= 0:
            return None
        return 100 * max(self.median - self.ci_low, self.ci_high - self.median) / self.median

    @property
    def warnings(self):
        """What is wrong with these figures, in words."""
        found = []
        if self.no_interval:
            found.append(too_few_runs(self.runs))
        if self.wide_interval:
            low, high, median = self.ci_low, self.ci_high, self.median
            found.append(f"the 95% interval {low:.1f}-{high:.1f} MiB/s reaches "
                         f"{100 * (low / median - 1):+.0f}%/{100 * (high / median - 1):+.0f}% "
                         f"of the median {median:.1f}, beyond ±{100 * WIDE:.0f}%")
        if self.clusters:
            groups = ", ".join(f"{group.runs} runs at {group.min:.0f}-{group.max:.0f}"
                               for group in self.clusters)
            found.append(f"the runs fall into clusters ({groups} MiB/s)")
        if self.lone_peak:
            found.append(f"only the fastest of {self.runs} runs came within "
                         f"{100 * FAST_STATE:.0f}% of its peak {self.peak:.1f} MiB/s, so the "
                         "peak rests on one run in the host's fast state")
        return found

    def cell_figures(self, cpu):
        """The figures as a ThroughputCell holds them, with the medians of
        its per-byte costs (cpu)."""
        return {"runs": self.runs, "median": self.median, "min": self.min, "max": self.max,
                "peak": self.peak, "fast_runs": self.fast_runs, "ci_low": self.ci_low,
                "ci_high": self.ci_high, "ci_level": self.ci_level, "cpu": cpu,
                "flags": Flags(self.no_interval, self.wide_interval, bool(self.clusters),
                               self.lone_peak),
                "clusters": list(self.clusters)}

    @classmethod
    def of(cls, cell):
        """The Summary a ThroughputCell was made from; a saved one without a
        peak or its count of fast runs read as a sweep before them did."""
        return cls(cell.runs, cell.median, cell.min, cell.max,
                   cell.peak if cell.has("peak") else cell.max,
                   cell.fast_runs if cell.has("fast_runs") else cell.runs,
                   cell.ci_low, cell.ci_high, cell.ci_level,
                   tuple(Mode(mode.runs, mode.share if mode.has("share") else mode.runs / cell.runs,
                              mode.median, mode.min, mode.max) for mode in cell.clusters or ()))


def summarize(values):
    """The Summary of a non-empty list of MiB/s figures."""
    median, low, high, level = centre(values)
    peak, fast_runs = peak_statistics(values)
    return Summary(len(values), median, min(values), max(values), peak,
                   fast_runs, low, high, level, modes(values))


COST_KEYS = ("user_s_per_gib", "sys_s_per_gib", "vcsw_per_mib", "ivcsw_per_mib")


def cpu_per_gib(cost):
    """A run's CPU seconds per GiB, user and system together, or None.

    The sum is exact where the split is not: a kernel that accounts CPU time
    at its timer tick (CONFIG_TICK_CPU_ACCOUNTING) splits each task's exact
    run time between user and system by the ticks that fell in each, so a
    50 ms run at 1 MiB reads 0 user seconds; a regression moved from one
    side to the other, or hidden in the split, still moves the sum. The
    figure is both ends': wait4 gives pelkin's with the pelkin_sink it reaped.
    """
    user, system = cost.get("user_s_per_gib"), cost.get("sys_s_per_gib")
    return None if user is None or system is None else user + system


def cell_statistics(values, costs):
    """(the Summary, the medians of the CPU costs) of one cell's counted runs."""
    cpu = {key: median_or_none(cost[key] for cost in costs) for key in COST_KEYS}
    cpu["cpu_s_per_gib"] = median_or_none(cpu_per_gib(cost) for cost in costs)
    return summarize(values), cpu


def slow_rounds(runs, cells, margin=0.10):
    """[(round, factor)] of rounds that ran every cell slower or faster.

    A round's factor is the median, over the cells, of its run against the
    cell's median. With several cells, a factor far from 1 means the
    machine itself changed speed for a while, not one cell's luck.
    """
    if len(cells) < 3:
        return []
    medians = {cell.key(): cell.median for cell in cells}
    factors = {}
    for run in counted_runs(runs):
        median = medians.get(run.key())
        if median:
            factors.setdefault(run.round, []).append(run.mib_s / median)
    found = [(number, statistics.median(values)) for number, values in sorted(factors.items())
             if len(values) >= 3]
    return [(number, factor) for number, factor in found if abs(factor - 1) > margin]


# Involuntary context switches per second of a run, both ends together.
# Alone on their CPUs the two ends took 27-75 a second on the host this was
# chosen on (timer ticks); with a second sweep on the same two CPUs,
# 140-260. Per second and not per MiB: per MiB the count grows with
# 1/throughput, so small messages would always stand out. Ends that share
# a CPU preempt each other by design (15,000-37,000 a second on one CPU):
# no fixed bound holds for them, only their placement's usual rate.
BUSY_RATE = 120


# A cell this far above the usual rate of its placement is preempted more
# than the rest even where the rate is lower.
BUSY_FACTOR = 4
BUSY_FLOOR = 60
MIN_RATE_WALL_S = 0.05


def involuntary_rate(runs):
    """The median involuntary context switches per second of some runs, or None."""
    # A run much shorter than a scheduler tick or two tells nothing.
    rates = [run.costs["involuntary_switches"] / run.wall_s for run in runs
             if run.costs["involuntary_switches"] is not None
             and (run.wall_s or 0) >= MIN_RATE_WALL_S]
    return statistics.median(rates) if rates else None


def usual_rate(cell, cells):
    """The median ivcsw_per_s of the cells placed as this one is, or None."""
    rates = [other.ivcsw_per_s for other in cells
             if other.placement == cell.placement and other.ivcsw_per_s is not None]
    return statistics.median(rates) if rates else None


def is_busy(cell, cells, shares_cpu=False):
    """Whether a cell's rate of preemption says that its CPUs ran other
    work: above BUSY_RATE where each end has a CPU of its own (shares_cpu
    false), or above BUSY_FLOOR and BUSY_FACTOR times its placement's
    usual rate among the sweep's cells."""
    rate = cell.ivcsw_per_s
    if rate is None:
        return False
    return ((not shares_cpu and rate > BUSY_RATE)
            or (rate > BUSY_FLOOR and rate > BUSY_FACTOR * usual_rate(cell, cells)))


def spread(values):
    """The wider side of the 95% interval in % of the median, or None."""
    return summarize(values).spread_pct
