"""The link between every pair of CPUs this process may use, probed now,
twice (pelkin-sweep system --links), so that a reader sees which pairs
are in the fast state of the link at the moment and which changed while
they were looked at.

Each pair is probed by a pelkin-probe of its own (run/probes), kept
resident from its first probe to the end where the descriptors this
process may open leave room for all (on a machine of many CPUs the second
pass starts some again): one pass over the pairs, then a
second in the same order, so that each pair's two probes lie about half
the survey apart. One pair at a time, lower CPU sending: probes of two
pairs at once would share the caches and memory they measure.

The states are those of stats/links, with the probes of all pairs cut at
one gap: each pair has two probes, too few to be cut alone, and the pairs
of one machine meet the same two states (on this project's test machine,
15 pairs: fast 22,700-44,000 MiB/s, slow 4,000-7,200 in 2 ms probes).

Probes of 2 ms tell the states apart as well as the sweep's 10 ms do: on
that machine, 20 rounds of each length over 15 pairs, interleaved, read
slow at most 7,200 and fast at least 22,700 MiB/s at 2 ms (1 ms: 7,300 and
20,200; 0.5 ms: 7,400 and 17,000; 10 ms: 7,100 and 43,500: the fast state
reads lower the shorter the probe, the slow one does not), and in seven
surveys of 15 CPUs the gap at 2 ms was at least twice as wide as the rule
asks. A probe costs about 0.2 ms beyond its length, so the 210 probes of
15 CPUs take 0.5 s of the survey's 1.2-1.5 s, most of the rest the starts
of the probes.
"""

import itertools
import time
from dataclasses import dataclass

from ..core.failure import MeasureError
from ..stats.links import CHANGED, MIN_GAP_FACTOR, Split, probe_state, split_probes
from .probes import Probes

PASSES = 2
# A probe that gives no figure for this long is stuck.
PROBE_TIMEOUT_S = 10


@dataclass(frozen=True)
class PairLink:
    """One pair's probes, sender to receiver, and the state they met."""
    sender: int
    receiver: int
    figures: tuple
    state: str

    @property
    def cpus(self):
        return f"{self.sender}:{self.receiver}"


@dataclass(frozen=True)
class LinkSurvey:
    probe_ms: float
    cpus: tuple
    pairs: tuple
    split: Split
    seconds: float

    def as_json(self):
        return {"probe_ms": self.probe_ms, "cpus": list(self.cpus), "seconds": self.seconds,
                "threshold_mib_s": self.split.threshold,
                "pairs": [{"cpus": pair.cpus, "mib_s": list(pair.figures), "state": pair.state}
                          for pair in self.pairs]}


def pair_states(figures):
    """The Split of the pairs' probes together, and {pair: state}: the
    state of both its probes, or CHANGED where they differ.

    The cut is made over the pairs whose probes agree, within
    MIN_GAP_FACTOR of each other: a probe taken during a flip, or beside
    other work on its CPUs, falls anywhere between the states, and a few
    such among a hundred pairs would close the gap for all of them (on the
    test machine, one survey in four met 10,000 and 16,000 MiB/s between
    7,000 and 19,000)."""
    settled = [(pair, figure) for pair, found in figures.items()
               if max(found) < MIN_GAP_FACTOR * min(found) for figure in found]
    split = split_probes(settled)
    states = {}
    for pair, found in figures.items():
        met = {probe_state(figure, split) for figure in found}
        states[pair] = met.pop() if len(met) == 1 else CHANGED
    return split, states


def survey_links(program, cpus, milliseconds, timeout=None):
    """A LinkSurvey of every pair of the CPUs, probed by `program`; the
    caller holds the CPUs' locks. Every probe it started has ended when it
    returns or raises."""
    cpus = tuple(sorted(cpus))
    if len(cpus) < 2:
        raise MeasureError(f"--links needs two CPUs to probe between; this process may use "
                           f"only CPU {cpus[0]}")
    pairs = list(itertools.combinations(cpus, 2))
    figures = {pair: [] for pair in pairs}
    probes = Probes(program, milliseconds, timeout or PROBE_TIMEOUT_S)
    try:
        started = time.monotonic()
        for _ in range(PASSES):
            for pair in pairs:
                figures[pair].extend(probes.probe([f"{pair[0]}:{pair[1]}"]))
        seconds = time.monotonic() - started
    finally:
        probes.close()
    split, states = pair_states(figures)
    return LinkSurvey(milliseconds, cpus,
                      tuple(PairLink(*pair, tuple(figures[pair]), states[pair]) for pair in pairs),
                      split, seconds)
