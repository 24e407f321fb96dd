"""The modes of a cell's runs: groups of runs with a clear gap between them,
each with its median and its share of the runs.

On a host with slow and fast states, or a pipe whose runs settle into one
of two regimes, a cell's runs fall into such groups, and their median lies
between them where no run is. The rule claims a mode only where the gap is
plain against the spread on either side of it, so that noise, however wide,
gives none:

- sorted runs are cut wherever one is at least MIN_GAP (10%) above the one
  before it;
- a cut stands only when its gap is wider than the whole range of the
  group on each side of it and GAP_SPREADS (5) times their pooled standard
  deviation, and each of those groups holds at least MIN_RUNS (3) runs and
  MIN_SHARE (15%) of all of them: one or two runs apart are outliers, not a
  mode;
- while some cut does not stand, the narrowest such one is dropped, its
  two groups merged, and the rest judged again; the cuts left make the
  modes, or there are none when no cut is left.

Spreads and gaps are measured as ratios (on the log of the figures), so
the rule reads the same at 50 MiB/s and at 5000. On simulated runs (seeded,
4000 samples each) of one group with a spread of 8-30% (normal on the log
scale) or a long tail (exponential), it claimed modes in at most 2% of
samples of 6 runs, 0.7% of 10 and none of 30; it found both of two modes at 650 and 1480 MiB/s (60%/40%,
8% spread each) in 3 of 4 sweeps of 10 rounds and 9 of 10 of 20: more
rounds are what makes a mode show.
"""

import math
import statistics

from ..model.figures import Mode


MIN_GAP = 0.10
GAP_SPREADS = 5
MIN_RUNS = 3
MIN_SHARE = 0.15


# Fewer runs than this cannot hold two modes of MIN_RUNS with a gap that
# means anything.
MIN_TOTAL = 4


def modes(values):
    """The Modes of these figures, lowest first, or () where they form one group."""
    ordered = sorted(value for value in values if value > 0)
    total = len(ordered)
    if total < MIN_TOTAL:
        return ()
    logs = [math.log(value) for value in ordered]
    least = max(MIN_RUNS, math.ceil(MIN_SHARE * total))
    cuts = [i for i in range(1, total) if logs[i] - logs[i - 1] >= math.log1p(MIN_GAP)]
    while cuts:
        bounds = [0, *cuts, total]
        failing = []
        for index, cut in enumerate(cuts):
            low, high = bounds[index], bounds[index + 2]
            gap = logs[cut] - logs[cut - 1]
            left, right = logs[low:cut], logs[cut:high]
            if (min(len(left), len(right)) < least
                    or gap <= max(left[-1] - left[0], right[-1] - right[0])
                    or gap <= GAP_SPREADS * pooled_deviation(left, right)):
                failing.append((gap, cut))
        if not failing:
            break
        cuts.remove(min(failing)[1])
    if not cuts:
        return ()
    bounds = [0, *cuts, total]
    return tuple(mode_of(ordered[low:high], total) for low, high in zip(bounds, bounds[1:]))


def pooled_deviation(*groups):
    """The standard deviation within groups, pooled: sqrt(sum of squared
    deviations from each group's mean / (runs - groups))."""
    squares = 0.0
    for group in groups:
        mean = statistics.fmean(group)      # once a group: runs may be 100,000
        squares += sum((value - mean) ** 2 for value in group)
    return math.sqrt(squares / (sum(map(len, groups)) - len(groups)))


def mode_of(group, total):
    return Mode(len(group), len(group) / total, statistics.median(group), group[0], group[-1])


def figure_text(value):
    """A mode's median as the modes column shows it: whole MiB/s from 100 on."""
    return f"{value:.0f}" if value >= 100 else f"{value:.3g}"


def modes_text(found):
    """Modes as in "650:60%,1480:40%" (median:share), or "-" for none. A
    file saved before modes had medians gives each one's range."""
    if not found:
        return "-"
    return ",".join(
        (f"{figure_text(mode.min)}-{figure_text(mode.max)}" if mode.median is None
         else figure_text(mode.median)) + f":{100 * mode.share:.0f}%" for mode in found)
