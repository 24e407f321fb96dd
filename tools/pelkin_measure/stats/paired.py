"""Statistics of runs made in pairs: two programs, or two builds, run in the
same round and cell, one right after the other.

A slow spell of the host hits both runs of a pair, so the ratio within a
pair keeps what differs between them and drops most of what the host did.
The summary of a set of pairs is the median of their ratios, with an
interval from the order statistics of the ratios, and the two-sided p-value
of the Wilcoxon signed-rank test of the log ratios against 0 (no
difference).
"""

import math
import statistics

from ..model.cells import (PELKIN, REFERENCE, dimension_values, runs_by_round, states_by_round,
                           with_value, with_variant)
from ..model.figures import PairedRatio
from ..model.transports import BASE
from .links import CHANGED, UNKNOWN
from .ranks import average_ranks, median_interval, tie_sizes


# Up to this many pairs the signed-rank test is exact (the distribution of
# W is counted, at most n(n+1)/2 + 1 sums); beyond, the normal approximation
# is close enough.
EXACT_UP_TO = 50


def pair_by_round(first, second, states=None):
    """[(a, b)] of the rounds both dicts {round: value} have, in round order.

    With states, the two sides' {round: the link's state its run met}, only
    the rounds whose two runs met the same state: a pair across the two
    links would set one machine against another. A run across a change of
    the link pairs with none; runs without probes (unknown) pair as before.
    """
    rounds = sorted(first.keys() & second.keys())
    if states is not None:
        mine, theirs = states
        rounds = [number for number in rounds
                  if mine.get(number, UNKNOWN) == theirs.get(number, UNKNOWN) != CHANGED]
    return [(first[number], second[number]) for number in rounds]


def paired_in_state(first, second, states, lost=None, name=None):
    """The PairedRatio of the rounds paired within a state, or None; where
    the two sides ran in common rounds but never in a common state, the
    ratio's name is added to the set `lost`."""
    pairs = pair_by_round(first, second, states)
    if not pairs and first.keys() & second.keys() and lost is not None:
        lost.add(name)
    return paired_ratio(pairs)


def cell_rounds(runs, key, program=PELKIN):
    """({round: MiB/s}, {round: state}) of one program's counted runs in a cell."""
    return runs_by_round(runs, key, program), states_by_round(runs, key, program)


def paired_cells(runs, key, other, lost=None, name=None, other_program=PELKIN):
    """paired_in_state of pelkin's runs in the cell `key` against
    other_program's in the cell `other`."""
    own, own_states = cell_rounds(runs, key)
    theirs, their_states = cell_rounds(runs, other, other_program)
    return paired_in_state(own, theirs, (own_states, their_states), lost, name)


def paired_ratio(pairs):
    """The PairedRatio of [(a, b)], or None when there is no pair."""
    ratios = [a / b for a, b in pairs if a > 0 and b > 0]
    if not ratios:
        return None
    interval = median_interval(ratios)
    low, high, level = interval if interval else (None, None, None)
    p_value, method = signed_rank_test([math.log(ratio) for ratio in ratios])
    return PairedRatio(statistics.median(ratios), min(ratios), max(ratios), len(ratios),
                       low, high, level, p_value, method)


def signed_rank_test(differences):
    """(p, method): the two-sided Wilcoxon signed-rank test that the
    differences are centred on 0.

    Zero differences are dropped, as Wilcoxon did; tied magnitudes share
    their mean rank. Exact from the distribution of W when there are no ties
    and at most EXACT_UP_TO differences; otherwise the normal approximation
    with a correction for ties and for continuity.
    """
    nonzero = [d for d in differences if d != 0]
    n = len(nonzero)
    if n == 0:
        return 1.0, "exact"
    ranks = average_ranks([abs(d) for d in nonzero])
    w_plus = sum(rank for rank, d in zip(ranks, nonzero) if d > 0)
    tied = len(set(abs(d) for d in nonzero)) < n
    if not tied and n <= EXACT_UP_TO:
        counts = signed_rank_distribution(n)
        total = 2**n
        w = int(round(w_plus))
        low = sum(counts[:w + 1]) / total
        high = sum(counts[w:]) / total
        return min(1.0, 2 * min(low, high)), "exact"
    mean = n * (n + 1) / 4
    ties = sum(t**3 - t for t in tie_sizes([abs(d) for d in nonzero]))
    variance = n * (n + 1) * (2 * n + 1) / 24 - ties / 48
    if variance <= 0:
        return 1.0, "normal"
    z = max(0.0, abs(w_plus - mean) - 0.5) / math.sqrt(variance)
    return min(1.0, math.erfc(z / math.sqrt(2))), "normal"


def signed_rank_distribution(n):
    """How many of the 2**n sign patterns give W+ = 0, 1, ..., n(n+1)/2."""
    counts = [1]
    for rank in range(1, n + 1):
        # Rank `rank` is either negative (W+ unchanged) or positive (W+ + rank).
        grown = counts + [0] * rank
        for total in range(len(counts)):
            grown[total + rank] += counts[total]
        counts = grown
    return counts


def paired_figures(runs, key, first_label, lost=None):
    """vs_first (against the first variant's runs of the same round and
    cell, None for the first variant itself) and vs_reference (against the
    reference run beside each run), as PairedRatio or None; each pairs runs
    that met the same state of the link only, and the name of one whose
    sides never met a common state is added to the set `lost`."""
    vs_first = None
    if dimension_values(key)["variant"] != first_label:
        vs_first = paired_cells(runs, key, with_variant(key, first_label), lost, "vs_first")
    vs_reference = paired_cells(runs, key, key, lost, "vs_reference", other_program=REFERENCE)
    return vs_first, vs_reference


def vs_fifo(runs, key, lost=None):
    """The PairedRatio of a transport's runs to the fifo transport's of the
    same cell and round, within a state of the link; None for fifo itself,
    for pelkin, and where the sweep has no fifo cell."""
    transport = dimension_values(key)["transport"]
    if transport in ("", BASE):
        return None
    return paired_cells(runs, key, with_value(key, "transport", BASE), lost, "vs_fifo")
