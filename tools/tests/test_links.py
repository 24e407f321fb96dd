"""Tests of the rule that tells which state of the link between two CPUs
each run met, on saved runs: the real runs of testdata/link-states, each
with its probe before and after, cut into the cases that matter."""

import csv
import math
import os
import random
import unittest
from dataclasses import replace

from support import TESTDATA
from pelkin_measure.stats import links
from pelkin_measure.model.cell_records import ThroughputCell
from pelkin_measure.model.document import RunRecord
from pelkin_measure.stats.paired import paired_figures
from pelkin_measure.stats.summary import COST_KEYS, cell_statistics
from pelkin_measure.stats.links import CHANGED, FAST, SLOW, STEADY, UNKNOWN

LINK_STATES = os.path.join(TESTDATA, "link-states")


def saved_runs(name, cpus=(1, 2)):
    """The runs of one of the TSVs as a sweep saves them."""
    with open(os.path.join(LINK_STATES, name)) as f:
        rows = list(csv.reader(f, delimiter="\t"))[1:]
    return [RunRecord.from_json({
        "size": 4096, "placement": "1:2", "mib_s": float(figure), "sender_cpus": [cpus[0]],
        "receiver_cpus": [cpus[1]], "probe_before_mib_s": [float(before)],
        "probe_after_mib_s": [float(after)]}) for _, before, figure, after in rows]


FIFO = saved_runs("transport-fifo-4k-cpus-1-2.tsv")
PELKIN = saved_runs("pelkin-4k-cpus-1-2.tsv")


def probe_state_of(run):
    """The state the TSV's own README gives a run: above 20,000 is fast."""
    states = {FAST if figure > 20000 else SLOW
              for figure in run.probe_before_mib_s + run.probe_after_mib_s}
    return states.pop() if len(states) == 1 else CHANGED


def only(runs, state, count=None):
    return [run for run in runs if probe_state_of(run) == state][:count]


def with_probes(run, before, after):
    return replace(run, probe_before_mib_s=[before], probe_after_mib_s=[after])


def unprobed(run):
    return replace(run, probe_before_mib_s=None, probe_after_mib_s=None)


class LinkStateTests(unittest.TestCase):
    def test_states_of_saved_runs(self):
        slow, fast = only(FIFO, SLOW), only(FIFO, FAST)
        mid_flip = with_probes(fast[0], 5500.0, 20000.0)
        cases = [
            # name, runs, {state: (runs, lowest figure, highest figure)}
            ("the FIFO's 600 runs, 11% fast", FIFO,
             {FAST: (64, 9323.49, 10132.3), SLOW: (535, 2811.6, 3565.39),
              CHANGED: (1, 7724.06, 7724.06)}),
            ("pelkin's 300 runs, 28% fast", PELKIN,
             {FAST: (84, 9259.72, 10151.9), SLOW: (212, 2916.58, 3552.48),
              CHANGED: (4, 5768.18, 9116.34)}),
            ("all slow: one state, whatever it is", slow, {STEADY: (535, 2811.6, 3565.39)}),
            ("three fast runs are a state, beside 535 slow", fast[:3] + slow,
             {FAST: (3, 9800.99, 10132.3), SLOW: (535, 2811.6, 3565.39)}),
            ("two are not", fast[:2] + slow[:40],
             {STEADY: (42, 2964.71, 10132.3)}),
            ("three of each", fast[:3] + slow[:3],
             {FAST: (3, 9800.99, 10132.3), SLOW: (3, 3079.13, 3287.07)}),
            # A probe taken during a flip may lie anywhere between the
            # states: the cut stays at the widest gap, and the run whose
            # probes it splits is changed.
            ("a probe in the gap", [mid_flip] + fast[1:10] + slow[:20],
             {CHANGED: (1, 10132.3, 10132.3), FAST: (9, 9421.78, 10038.4),
              SLOW: (20, 3020.53, 3433.73)}),
            ("no probes", [unprobed(run) for run in FIFO[:5]],
             {UNKNOWN: (5, 9800.99, 10132.3)}),
        ]
        for name, runs, expected in cases:
            with self.subTest(name):
                found = {}
                for run, state in zip(runs, links.link_states(runs), strict=True):
                    found.setdefault(state, []).append(run.mib_s)
                self.assertEqual({state: (len(figures), min(figures), max(figures))
                                  for state, figures in found.items()}, expected)

    def test_each_pair_of_cpus_has_states_of_its_own(self):
        # 1:2 flips while 3:4 stays slow; a run of both pairs is in a state
        # only where both its pairs are in the same one.
        other = [replace(run, sender_cpus=[3], receiver_cpus=[4]) for run in only(FIFO, SLOW, 30)]
        mixed = [replace(run, cell=replace(run.cell, pairs=2), pair_cpus=["1:2", "3:4"],
                         probe_before_mib_s=run.probe_before_mib_s + [5000.0],
                         probe_after_mib_s=run.probe_after_mib_s + [5100.0])
                 for run in FIFO[:10]]
        runs = FIFO + other + mixed
        states = links.link_states(runs)
        self.assertEqual(set(states[len(FIFO):len(FIFO) + 30]), {STEADY})
        self.assertEqual(links.link_states(FIFO), states[:len(FIFO)])
        for run, state in zip(mixed, states[-10:]):
            self.assertEqual(state, CHANGED, run)
        # One CPU for both ends is probed as "C", its own link.
        alone = [replace(run, sender_cpus=[5], receiver_cpus=[5]) for run in FIFO[:4]]
        self.assertEqual(links.probe_cpus_of(alone[0]), ["5"])
        self.assertEqual(set(links.link_states(alone)), {STEADY})

    def test_noise_within_one_state_makes_no_second(self):
        order = random.Random(3)
        for runs in (6, 20, 200):
            for spread in (0.1, 0.3):
                with self.subTest(runs=runs, spread=spread):
                    for _ in range(50):
                        probes = [5000 * math.exp(order.gauss(0, spread)) for _ in range(runs + 1)]
                        found = links.split_probes(
                            [(i, probes[i]) for i in range(runs)]
                            + [(i, probes[i + 1]) for i in range(runs)])
                        self.assertIsNone(found.threshold)

    def test_the_cut_lies_in_the_gap(self):
        split = links.split_probes([(index, run.probe_before_mib_s[0])
                                    for index, run in enumerate(FIFO)])
        self.assertEqual((split.slow_top, split.fast_bottom), (7439.1, 35876.1))
        self.assertAlmostEqual(split.threshold, math.sqrt(7439.1 * 35876.1))


    def test_a_cell_of_both_states_has_figures_for_each_and_its_modes_follow_them(self):
        steady = [run for run, state in zip(PELKIN, links.link_states(PELKIN))
                  if state != CHANGED]
        for name, runs in (("fifo", FIFO), ("pelkin", PELKIN), ("pelkin unchanged", steady)):
            with self.subTest(name):
                runs = [replace(run, state=state)
                        for run, state in zip(runs, links.link_states(runs))]
                costs = [dict.fromkeys(COST_KEYS)] * len(runs)
                summary, cpu = cell_statistics([run.mib_s for run in runs], costs)
                cell = ThroughputCell(**summary.cell_figures(cpu),
                                      states=links.state_figures(runs, True))
                for state in (FAST, SLOW):
                    figures = sorted(run.mib_s for run in runs if run.state == state)
                    found = cell.states[state]
                    self.assertEqual((found.runs, found.peak), (len(figures), figures[-1]))
                    self.assertAlmostEqual(found.share, len(figures) / len(runs))
                    self.assertLessEqual(found.ci_low, found.median)
                    # Within a state the runs spread by a few per cent only.
                    self.assertLess(found.ci_high / found.ci_low, 1.03)
                changed = cell.states.get(CHANGED)
                self.assertEqual(changed and changed.runs, {"fifo": 1, "pelkin": 4}.get(name))
                # The modes need 15% of the runs each and a gap wider than
                # either: the FIFO's 11% fast runs make none, and pelkin's
                # runs across a change fill the gap; without them, the two
                # modes are the link's.
                self.assertEqual(links.modes_follow_link(cell), None if name != "pelkin unchanged" else
                                 f"the modes follow the link: "
                                 f"{cell.states[FAST].median:,.0f} MiB/s when fast, "
                                 f"{cell.states[SLOW].median:,.0f} when slow")
                self.assertIsNone(links.state_figures(runs, False))


def cell_run(round_number, mib_s, state, program="pelkin", variant=""):
    return RunRecord.from_json({
        "size": 4096, "placement": "1:2", "variant": variant, "pipe_size": 65536, "pairs": 1,
        "transport": "", "program": program, "round": round_number, "warmup": False,
        "mib_s": mib_s, "state": state})


class RatiosWithinAStateTests(unittest.TestCase):
    def test_only_runs_of_one_state_pair(self):
        # pelkin's state, the reference's, whether they pair.
        cases = [(FAST, FAST, True), (SLOW, SLOW, True), (STEADY, STEADY, True),
                 (UNKNOWN, UNKNOWN, True), (FAST, SLOW, False), (SLOW, FAST, False),
                 (CHANGED, CHANGED, False), (FAST, CHANGED, False), (UNKNOWN, FAST, False)]
        runs = []
        for number, (own, reference, _) in enumerate(cases, 1):
            # A slow-link pelkin run beside a fast-link reference would read
            # 0.33; like against like, pelkin is 0.9 of its reference.
            runs += [cell_run(number, 900 if own == FAST else 300, own),
                     cell_run(number, 1000 if reference == FAST else 333.33, reference,
                              "reference")]
        key = runs[0].key()
        lost = set()
        _, vs_reference = paired_figures(runs, key, "", lost)
        self.assertEqual(vs_reference.pairs, sum(paired for *_, paired in cases))
        self.assertAlmostEqual(vs_reference.low, 0.9, places=3)
        self.assertAlmostEqual(vs_reference.high, 0.9, places=3)
        self.assertEqual(lost, set())

    def test_sides_that_never_met_a_common_state_say_so(self):
        # B ran all fast, A all slow: no ratio, and the cell says why.
        runs = [cell_run(number, 3000, SLOW, variant="a") for number in range(1, 7)]
        runs += [cell_run(number, 9000, FAST, variant="b") for number in range(1, 7)]
        runs += [cell_run(number, 3300, SLOW, "reference", variant="b")
                 for number in range(1, 7)]
        lost = set()
        vs_first, vs_reference = paired_figures(runs, runs[6].key(), "a", lost)
        self.assertIsNone(vs_first)
        self.assertIsNone(vs_reference)
        self.assertEqual(lost, {"vs_first", "vs_reference"})
        # Runs that shared no round at all are not lost to the states.
        lost = set()
        paired_figures(runs[:6] + [replace(run, round=run.round + 10) for run in runs[6:12]],
                       runs[6].key(), "a", lost)
        self.assertEqual(lost, set())


if __name__ == "__main__":
    unittest.main()
