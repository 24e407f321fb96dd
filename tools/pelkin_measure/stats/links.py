"""Which state of the link between two CPUs each run met, from the probe of
those CPUs right before it and right after it (run/probes).

On some virtual machines the link between two CPUs flips between a fast and
a slow state every few seconds to minutes, each pair of CPUs on its own, and
every transfer between the two follows it. On this project's test machine
(tools/tests/testdata/link-states) the probe read 35,700-67,500 MiB/s in one
state and 4,300-8,200 in the other with nothing between, while a FIFO at
4 KiB carried 9,260-10,150 and 2,810-3,570. So the runs of one pair of CPUs
are told apart by their probes, not by their own figures, which any change
of the build moves too:

- The probes of the pair, before and after every run, are cut at their
  widest gap on a log scale (the states are ratios apart on every machine),
  where that gap is a clear one: at least MIN_GAP_FACTOR (2) wide, and
  SPREAD_FACTOR (2) times the spread within either side, from its 10th to
  its 90th percentile, so that a probe taken during a flip, which may fall
  anywhere between, does not widen it.
- Not by the modes' minimum share (15%): the fast state held 11% of 600
  runs there. A side needs only MIN_RUNS (3) runs with a probe in it.
- Below the cut is the slow link, above it the fast one; with no clear gap
  the pair met one state, STEADY, whatever it was.
- A run is in a state when both its probes are (every pair's, for a run of
  several pairs); one whose probes fall on either side met a flip and is
  CHANGED: kept and shown, but in no state's statistics. A run without
  probes (its CPUs not fixed, --no-probe, an older file) is UNKNOWN.

On simulated probes of one state (seeded; 6 to 400 runs, each probe's
spread 10-50% normal on the log scale; this machine's spread within a state
is about 12%) the rule claimed two states in 7 of 12,000 samples, all of 6
runs at the widest spread; on samples of the saved runs with 3 to 6 fast
runs among 3 to 200 slow ones it found both states in every one of 1,200.
A probe taken during a flip joins the side across the widest gap from it.
"""

import math
from dataclasses import dataclass, replace

from ..model.figures import StateFigures
from .ranks import centre, median_or_none
from .summary import cpu_per_gib

MIN_RUNS = 3
MIN_GAP_FACTOR = 2.0
SPREAD_FACTOR = 2.0

FAST = "fast"
SLOW = "slow"
STEADY = "steady"
CHANGED = "changed"
UNKNOWN = "unknown"
# The states that have statistics of their own, as a reader names them.
STATE_NAMES = {FAST: "fast link", SLOW: "slow link", STEADY: "one link state"}


@dataclass(frozen=True)
class Split:
    """Where one pair of CPUs' probes fall apart: a probe below `threshold`
    MiB/s met the slow link, any other the fast one; no threshold where the
    pair met one state. `slow_top` and `fast_bottom` are the probes either
    side of the gap."""
    threshold: float = None
    slow_top: float = None
    fast_bottom: float = None


def percentile(ordered, share):
    """The `share` percentile of ordered values, interpolated."""
    at = share * (len(ordered) - 1)
    low = math.floor(at)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


def inner_spread(logs):
    return percentile(logs, 0.9) - percentile(logs, 0.1)


def split_probes(probes):
    """The Split of one pair of CPUs' probes: [(run, MiB/s)], any order, a
    run being anything that tells one run from another."""
    ordered = sorted((figure, run) for run, figure in probes)
    logs = [math.log(figure) for figure, _ in ordered]
    best = None
    for at in range(1, len(ordered)):
        gap = logs[at] - logs[at - 1]
        if gap < math.log(MIN_GAP_FACTOR) or (best is not None and gap <= best[0]):
            continue
        below = {run for _, run in ordered[:at]}
        above = {run for _, run in ordered[at:]}
        if len(below) < MIN_RUNS or len(above) < MIN_RUNS:
            continue
        if gap >= SPREAD_FACTOR * max(inner_spread(logs[:at]), inner_spread(logs[at:])):
            best = (gap, at)
    if best is None:
        return Split()
    low, high = ordered[best[1] - 1][0], ordered[best[1]][0]
    return Split(math.sqrt(low * high), low, high)


def probe_state(figure, split):
    if split.threshold is None:
        return STEADY
    return FAST if figure >= split.threshold else SLOW


def probe_cpus_of(run):
    """The CPUs of each pair of a saved run, as its probes name them ("S:R",
    or "C" for one CPU), or None where they are not fixed."""
    if run.pair_cpus:
        return [cpus if ":" not in cpus or cpus.split(":")[0] != cpus.split(":")[1]
                else cpus.split(":")[0] for cpus in run.pair_cpus]
    sender, receiver = run.sender_cpus, run.receiver_cpus
    if not sender or len(sender) != 1 or (receiver and len(receiver) != 1):
        return None
    first, second = sender[0], (receiver or sender)[0]
    return [str(first) if first == second else f"{first}:{second}"]


def probed(run):
    """[(CPUs, before, after)] of each pair of a saved run, or [] unprobed."""
    before, after = run.probe_before_mib_s, run.probe_after_mib_s
    cpus = probe_cpus_of(run)
    if not before or not after or cpus is None or len(cpus) != len(before):
        return []
    return list(zip(cpus, before, after))


def splits_of(runs):
    """{CPUs: Split} over the probes of the saved runs, warm-ups included."""
    probes = {}
    for index, run in enumerate(runs):
        for cpus, before, after in probed(run):
            probes.setdefault(cpus, []).extend([(index, before), (index, after)])
    return {cpus: split_probes(found) for cpus, found in probes.items()}


def run_state(run, splits):
    """The state a saved run met, by the splits of its CPUs."""
    pairs = probed(run)
    if not pairs:
        return UNKNOWN
    states = {probe_state(figure, splits[cpus])
              for cpus, before, after in pairs for figure in (before, after)}
    return states.pop() if len(states) == 1 else CHANGED


def link_states(runs):
    """The state each saved run met, in their order."""
    splits = splits_of(runs)
    return [run_state(run, splits) for run in runs]


def states_met(runs):
    """{CPUs of a run's pairs: the states its runs met}, over saved runs that
    hold their state."""
    met = {}
    for run in runs:
        cpus = probe_cpus_of(run)
        if cpus is not None:
            met.setdefault(tuple(cpus), set()).add(run.met())
    return met


def flipped(states):
    """Whether runs met both of the link's states."""
    return FAST in states and SLOW in states


def state_figures(runs, placement_flipped, figure=lambda run: run.mib_s):
    """{state: figures} of one cell's counted runs, each of which holds its
    state, where the runs of its placement met both of the link's states:
    every state the cell's runs met, CHANGED and UNKNOWN among them, with its
    runs and share, and the fast and the slow one with their median,
    interval, peak and CPU seconds per GiB (summary.cpu_per_gib); None where
    the placement met one state or none."""
    if not placement_flipped or not runs:
        return None
    by_state = {}
    for run in runs:
        by_state.setdefault(run.met(), []).append(run)
    found = {}
    for state in (FAST, SLOW, CHANGED, UNKNOWN):
        met = by_state.get(state)
        if not met:
            continue
        values = [figure(run) for run in met]
        if state in (FAST, SLOW):
            costs = [cpu_per_gib(run.costs) for run in met]
            found[state] = StateFigures(len(values), len(values) / len(runs),
                                        *centre(values), peak=max(values),
                                        cpu_s_per_gib=median_or_none(costs))
        else:
            found[state] = StateFigures(len(values), len(values) / len(runs)).with_keys(
                ("runs", "share"))
    return found


def modes_follow_link(cell):
    """Where a cell's two modes are its runs in the fast and in the slow
    link, the words that say so, else None."""
    states, modes = cell.states, cell.clusters or []
    if not states or not flipped(states) or len(modes) != 2:
        return None
    slow, fast = sorted(modes, key=lambda mode: mode.min)
    within = all(mode.min <= states[state].median <= mode.max
                 for mode, state in ((slow, SLOW), (fast, FAST)))
    if not within:
        return None
    return (f"the modes follow the link: {states[FAST].median:,.0f} MiB/s when fast, "
            f"{states[SLOW].median:,.0f} when slow")


def sweep_state_line(cells):
    """The one line that says how much of a sweep's runs met each state,
    where some placement's runs met both; None otherwise."""
    counts = {}
    for cell in cells:
        for state, figures in (cell.states or {}).items():
            counts[state] = counts.get(state, 0) + figures.runs
    total = sum(counts.values())
    if not total:
        return None
    parts = [f"{100 * counts[state] / total:.0f}% {words}"
             for state, words in ((FAST, "in the fast link"), (SLOW, "in the slow link"),
                                  (CHANGED, "across a change of it"),
                                  (UNKNOWN, "unprobed"))
             if counts.get(state)]
    flips = sum(1 for cell in cells if cell.states)
    return (f"the link between the CPUs flipped during the sweep: of the {total} runs of "
            f"the {flips} cell{'s' if flips != 1 else ''} where it did, "
            + ", ".join(parts) + "; each state's figures apart under \"states\" in the JSON")


def pooled_states(run_lists):
    """The states of the runs of several sweeps, as link_states gives them
    with the probes of each pair of CPUs pooled across the sweeps: one that
    met one state only is then named fast or slow where another met both,
    so that separate sweeps of one machine compare state for state."""
    flat = [run for runs in run_lists for run in runs]
    states = iter(link_states(flat))
    return [[next(states) for _ in runs] for runs in run_lists]


def with_pooled_states(documents):
    """Copies of the sweeps' documents whose runs hold the states that
    pooled_states finds over the probes of all of them: what a reader of
    several files (compare, the report) marks each run by, whatever state,
    if any, each file saved."""
    return [replace(document, runs=[replace(run, state=state)
                                 for run, state in zip(document.runs, states)])
            for document, states in zip(documents, pooled_states(
                [document.runs for document in documents]))]


STATE_WORDS = {FAST: "fast", SLOW: "slow", STEADY: "in one link state",
               UNKNOWN: "unprobed", CHANGED: "across a change of the link"}


def ran_text(states):
    """How a file's runs of a cell met the link: 'all fast', 'fast and slow'."""
    words = [STATE_WORDS[state] for state in (FAST, SLOW, STEADY, UNKNOWN) if state in states]
    if len(words) == 1:
        return words[0] if words[0].startswith("in ") else f"all {words[0]}"
    return " and ".join(words)
