"""Rank statistics over a sample: a distribution-free interval for the
median and the centre of a figure (its median with that interval), the
Mann-Whitney U test, and geometric means."""

import functools
import math
import statistics
from typing import NamedTuple, Optional


CONFIDENCE = 0.95


# Below this many runs no order statistics bound the median at 95%.
MIN_RUNS_FOR_INTERVAL = 6


# Up to this many runs the interval's rank is counted from the binomial
# distribution itself (a thousand terms of integers of a thousand bits);
# beyond, the normal approximation with a correction for continuity, which
# gives the same rank or one lower, never a higher one (checked from the
# switch on to 3000 runs), and a confidence within half a percent.
EXACT_RANK_UP_TO = 1000
NORMAL = statistics.NormalDist()


def interval_rank(n, level=CONFIDENCE):
    """The largest k for which the k-th smallest and k-th largest of n runs
    bound the median with at least this confidence, or None.

    The interval (x(k), x(n+1-k)) misses the median only when fewer than k
    runs fall on one side of it, which has probability 2 P(B <= k-1) with
    B ~ Binomial(n, 1/2), whatever the distribution of the runs.
    """
    return rank_and_level(n, level)[0]


def rank_and_level(n, level=CONFIDENCE):
    """(k, the interval's real confidence) of interval_rank, or (None, None)."""
    if n > EXACT_RANK_UP_TO:
        return normal_rank_and_level(n, level)
    return exact_rank_and_level(n, level)


def exact_rank_and_level(n, level):
    """rank_and_level from the binomial distribution, term by term."""
    best = (None, None)
    below, term, total = 0, 1, 2**n     # P(B <= k-1) 2^n, C(n, k-1)
    for k in range(1, n // 2 + 1):
        below += term
        confidence = 1 - 2 * (below / total)
        if confidence < level:
            break
        best = (k, confidence)
        term = term * (n - k + 1) // k
    return best


def normal_rank_and_level(n, level):
    """rank_and_level from B's normal approximation: mean n/2, deviation
    sqrt(n)/2, P(B <= k-1) taken at k - 1/2."""
    deviation = math.sqrt(n) / 2
    k = math.floor(n / 2 + 0.5 + NORMAL.inv_cdf((1 - level) / 2) * deviation)
    if k < 1:
        return None, None
    return k, 1 - 2 * NORMAL.cdf((k - 0.5 - n / 2) / deviation)


class Interval(NamedTuple):
    """Order statistics that bound the median, and their real confidence."""
    low: float
    high: float
    level: float


def median_interval(values, level=CONFIDENCE):
    """The Interval around the median, or None with too few runs."""
    ordered = sorted(values)
    n = len(ordered)
    k, confidence = rank_and_level(n, level)
    if k is None:
        return None
    return Interval(ordered[k - 1], ordered[n - k], confidence)


class Centre(NamedTuple):
    """The median of a figure's values with its interval; the interval's
    ends and level are None with too few values for one."""
    median: float
    ci_low: Optional[float]
    ci_high: Optional[float]
    ci_level: Optional[float]


def centre(values):
    """The Centre of a non-empty list of values: what every cell, point and
    state reports of a figure."""
    interval = median_interval(values)
    low, high, level = interval if interval else (None, None, None)
    return Centre(statistics.median(values), low, high, level)


class UTest(NamedTuple):
    """A two-sided Mann-Whitney U test of two samples."""
    u: float          # U of the first sample
    p: float
    method: str       # "exact" or "normal"


def smallest_p(m, n):
    """The smallest two-sided p-value the U test can give samples of m and n
    runs: every run of one beyond every run of the other, 2 of C(m+n, m)
    orders. At or above the significance level no change can show."""
    return min(1.0, 2 / math.comb(m + n, m))


def mann_whitney(a, b):
    """The two-sided Mann-Whitney UTest of a against b.

    Exact from the distribution of U when there are no ties and both
    samples are small; otherwise the normal approximation with a
    correction for ties and for continuity.
    """
    m, n = len(a), len(b)
    if m == 0 or n == 0:
        raise ValueError("both samples need at least one value")
    # The sum of a's ranks less its least possible sum: the pairs (x, y)
    # with x > y, ties counting half, without comparing every pair.
    u = sum(average_ranks(list(a) + list(b))[:m]) - m * (m + 1) / 2
    tied = len(set(a) | set(b)) < m + n
    if not tied and m <= 50 and n <= 50:
        counts = u_distribution(m, n)
        total = sum(counts)
        low = sum(counts[:int(u) + 1]) / total
        high = sum(counts[int(u):]) / total
        return UTest(u, min(1.0, 2 * min(low, high)), "exact")
    mean = m * n / 2
    ties = sum(t**3 - t for t in tie_sizes(a + b))
    total = m + n
    variance = m * n / 12 * ((total + 1) - ties / (total * (total - 1)))
    if variance <= 0:
        return UTest(u, 1.0, "normal")
    z = max(0.0, abs(u - mean) - 0.5) / math.sqrt(variance)
    return UTest(u, min(1.0, math.erfc(z / math.sqrt(2))), "normal")


def tie_sizes(values):
    """How many values share each value that more than one has."""
    counts = {}
    for value in values:
        counts[value] = counts.get(value, 0) + 1
    return [count for count in counts.values() if count > 1]


def too_few_runs(runs):
    """The warning for a cell whose runs give no interval."""
    given = "1 run gives" if runs == 1 else f"{runs} runs give"
    return f"{given} no 95% interval (it needs at least {MIN_RUNS_FOR_INTERVAL})"


def average_ranks(values):
    """Ranks from 1, ties sharing the mean of the ranks they span."""
    order = sorted(range(len(values)), key=values.__getitem__)
    ranks = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return ranks


@functools.lru_cache(maxsize=64)
def u_distribution(m, n):
    """How many of the C(m+n, m) orderings give U = 0, 1, ..., m n."""
    # counts[j] holds the distribution for (i, j) as i grows row by row:
    # U(i, j) is U(i-1, j) shifted by j (the largest value is from a) or
    # U(i, j-1) (it is from b).
    rows = [[1] for _ in range(n + 1)]
    for i in range(1, m + 1):
        new = [[1]]
        for j in range(1, n + 1):
            shifted = [0] * j + rows[j]
            left = new[j - 1]
            size = i * j + 1
            new.append([(shifted[u] if u < len(shifted) else 0)
                        + (left[u] if u < len(left) else 0) for u in range(size)])
        rows = new
    return tuple(rows[n])


def geometric_mean(values):
    return math.exp(statistics.fmean(math.log(value) for value in values))


def median_or_none(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


# Past this many pairs of runs the interval of a ratio is not worked out:
# every pair's ratio is sorted, and a million of them take a second a cell.
RATIO_PAIRS_AT_MOST = 250_000


def ratio_interval(values, base, level=CONFIDENCE):
    """The interval of how many times base's figure values' is, from the
    Mann-Whitney test turned into a confidence set (Hodges and Lehmann's,
    in logarithms): the ratios v / b of every pair of runs, sorted, between
    the ranks that the U test's critical value gives. None where the runs
    are too few for it at that level, where a figure is not positive, or
    where the pairs are too many to sort."""
    m, n = len(values), len(base)
    if m == 0 or n == 0 or m * n > RATIO_PAIRS_AT_MOST \
            or min(values) <= 0 or min(base) <= 0:
        return None
    tail = (1 - level) / 2
    if m <= 50 and n <= 50:
        counts = u_distribution(m, n)
        total = sum(counts)
        # The k-th smallest ratio is a lower bound of level's confidence
        # for the largest k with P(U < k) at most the tail.
        k, below = 0, 0
        while k < len(counts) and below + counts[k] <= tail * total:
            below += counts[k]
            k += 1
    else:
        k = math.floor(m * n / 2 - NORMAL.inv_cdf(1 - tail)
                       * math.sqrt(m * n * (m + n + 1) / 12))
    if k < 1:
        return None
    ratios = sorted(v / b for v in values for b in base)
    return ratios[k - 1], ratios[m * n - k]
