"""Tests of pelkin_measure.stats against published values and small
samples whose answers are known."""

import math
import random
import unittest

import support  # noqa: F401  (puts the package on the path)
from pelkin_measure.model.cell_records import ThroughputCell
from pelkin_measure.model.document import RunRecord
from pelkin_measure.stats import modes
from pelkin_measure.stats.ranks import EXACT_RANK_UP_TO, exact_rank_and_level, interval_rank, mann_whitney, median_interval, normal_rank_and_level, ratio_interval, smallest_p
from pelkin_measure.stats.summary import Summary, is_busy, peak_statistics, slow_rounds, summarize, usual_rate


def with_u(m, n, u):
    """Samples of sizes m and n, no ties, whose Mann-Whitney U is u."""
    b = [2 * j for j in range(1, n + 1)]
    a = []
    for i in range(m):
        below = min(n, u)
        u -= below
        a.append(2 * below + 1 + i / (m + 1))
    assert u == 0
    return a, b


def binomial_cdf(k, n):
    """P(B <= k) for B ~ Binomial(n, 1/2), term by term."""
    total, term = 0, 1
    for i in range(k + 1):
        total += term
        term = term * (n - i) // (i + 1)
    return total / 2**n


class StatisticsTests(unittest.TestCase):
    def test_interval_ranks(self):
        # Ranks of the distribution-free 95% interval for the median, as
        # tabulated (e.g. Conover, Practical Nonparametric Statistics).
        table = {5: None, 6: 1, 7: 1, 8: 1, 9: 2, 10: 2, 11: 2, 12: 3, 13: 3,
                 14: 3, 15: 4, 20: 6, 25: 8, 30: 10}
        for n, k in table.items():
            with self.subTest(n=n):
                self.assertEqual(interval_rank(n), k)
        values = [7, 1, 9, 3, 5, 2, 8, 4, 10, 6]
        low, high, level = median_interval(values)
        self.assertEqual((low, high), (2, 9))
        self.assertAlmostEqual(level, 1 - 2 * 11 / 1024)
        self.assertIsNone(median_interval(values[:5]))

    def test_the_normal_rank_agrees_with_the_counted_one_around_the_switch(self):
        # Never a higher rank (a narrower interval than the confidence
        # allows), at most one lower, and the real confidence of its rank
        # within half a percent of the one it gives.
        switch = EXACT_RANK_UP_TO
        for n in range(switch - 100, switch + 101):
            with self.subTest(n=n):
                exact, _ = exact_rank_and_level(n, 0.95)
                k, level = normal_rank_and_level(n, 0.95)
                self.assertIn(k, (exact - 1, exact))
                real = 1 - 2 * binomial_cdf(k - 1, n)
                self.assertGreaterEqual(real, 0.95)
                self.assertAlmostEqual(level, real, delta=0.005)
        # Beyond the switch, the interval of 100,000 runs at once.
        values = list(range(100_000, 0, -1))
        self.assertEqual(median_interval(values)[:2], (49_690, 50_311))

    def test_u_from_ranks_counts_every_pair_ties_half(self):
        rng = random.Random(3)
        for m, n in ((1, 7), (30, 40), (120, 90)):
            with self.subTest(m=m, n=n):
                a = [rng.randint(0, 40) for _ in range(m)]
                b = [rng.randint(5, 45) for _ in range(n)]
                pairs = sum((x > y) + 0.5 * (x == y) for x in a for y in b)
                self.assertEqual(mann_whitney(a, b).u, pairs)

    def test_mann_whitney_exact_against_the_published_critical_values(self):
        # Two-sided alpha 0.05: U at or below the critical value is
        # significant, one above is not.
        critical = {(5, 5): 2, (6, 6): 5, (7, 7): 8, (8, 8): 13, (9, 9): 17,
                    (10, 10): 23, (12, 12): 37, (15, 15): 64, (20, 20): 127,
                    (4, 8): 4, (6, 10): 11}
        for (m, n), u in critical.items():
            with self.subTest(m=m, n=n):
                _, p, method = mann_whitney(*with_u(m, n, u))
                self.assertEqual(method, "exact")
                self.assertLess(p, 0.05)
                self.assertGreaterEqual(mann_whitney(*with_u(m, n, u + 1))[1], 0.05)
        # Exact probabilities: P(U <= 2 | 5, 5) = 4/252; U = m n / 2 gives 1.
        self.assertAlmostEqual(mann_whitney(*with_u(5, 5, 2))[1], 8 / 252)
        # Samples wholly apart give the smallest p their sizes allow.
        for m, n in ((5, 5), (2, 3), (1, 1)):
            with self.subTest(m=m, n=n):
                self.assertAlmostEqual(mann_whitney(*with_u(m, n, 0)).p,
                                       smallest_p(m, n))
        self.assertEqual(smallest_p(1, 1), 1.0)
        self.assertEqual(mann_whitney(*with_u(4, 4, 8))[1], 1.0)
        u, p, _ = mann_whitney([3.0], [1.0])
        self.assertEqual((u, p), (1, 1.0))

    def test_the_ratio_interval_lies_at_the_u_tests_critical_ranks(self):
        # Runs whose pairwise ratios are 2**0 ... 2**(m n - 1), each once:
        # the k-th smallest ratio is 2**(k - 1), so the interval's ends
        # name their ranks, which the published critical values of U fix
        # (the interval holds the ratios U would not call different).
        critical = {(5, 5): 2, (6, 6): 5, (8, 8): 13, (10, 10): 23, (20, 20): 127,
                    (4, 8): 4, (6, 10): 11}
        for (m, n), u in critical.items():
            with self.subTest(m=m, n=n):
                values = [2.0 ** (i * n) for i in range(m)]
                base = [2.0 ** -j for j in range(n)]
                self.assertEqual(ratio_interval(values, base),
                                 (2.0 ** u, 2.0 ** (m * n - 1 - u)))
        # Beyond the exact counts, the normal approximation: about the same
        # ranks, an interval around a ratio of 2 that holds it.
        low, high = ratio_interval([2.0 * (1 + i / 100) for i in range(60)],
                                   [1 + i / 100 for i in range(60)])
        self.assertLess(low, 2.0)
        self.assertGreater(high, 2.0)
        # Too few runs for a 95% interval, a figure of 0, no runs.
        for values, base in (([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]), ([0.0] * 6, [1.0] * 6),
                             ([], [1.0])):
            with self.subTest(values=values, base=base):
                self.assertIsNone(ratio_interval(values, base))

    def test_mann_whitney_normal_approximation(self):
        rng = random.Random(7)
        a = [rng.random() for _ in range(50)]
        b = [rng.random() + 0.1 for _ in range(50)]
        exact = mann_whitney(a, b)
        normal = mann_whitney(a, b + [b[0]])  # a tie: the normal approximation
        self.assertEqual((exact[2], normal[2]), ("exact", "normal"))
        self.assertAlmostEqual(exact[1], normal[1], delta=0.02)
        self.assertEqual(mann_whitney([1.0] * 6, [1.0] * 6)[1], 1.0)

    def test_modes(self):
        two = [1650, 1700, 1720, 2380, 2450, 2540]
        # values, the (runs, median) of each mode
        cases = [
            (two, [(3, 1700), (3, 2450)]),
            ([640, 650, 660, 655, 645, 1480, 1470, 1490, 1460, 1500],
             [(5, 650), (5, 1480)]),
            ([100, 101, 102, 150, 151, 152, 300, 303, 306], [(3, 101), (3, 151), (3, 303)]),
            ([1600 + 90 * i for i in range(10)], []),               # an even spread
            ([1000, 1010, 1005, 1020, 1500], []),                   # one outlier
            ([1000, 1010, 1005, 1020, 1008, 1500, 1510], []),       # two: still outliers
            ([1000, 1030, 1060, 1090], []),                         # steps of 3%
            # a 12% gap, but narrower than the spread on either side
            ([800, 850, 900, 1008, 1080, 1150], []),
            # a third group too small to stand: merged, the other cut stays
            ([100, 101, 102, 150, 151, 152, 170], [(3, 101), (4, 151.5)]),
            ([1, 100], []),                                         # too few runs
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                found = modes.modes(values)
                self.assertEqual([(mode.runs, mode.median) for mode in found], expected)
                self.assertAlmostEqual(sum(mode.share for mode in found), 1 if found else 0)
        self.assertEqual(modes.modes_text(modes.modes(two)), "1700:50%,2450:50%")
        self.assertEqual(modes.modes_text(()), "-")

    def test_noise_gives_no_modes(self):
        # One group of runs, narrow or wide, normal on the log scale or with
        # a long tail: hardly ever taken for several.
        rng = random.Random(7)
        draws = {"narrow": lambda: math.exp(rng.gauss(0, 0.08)),
                 "wide": lambda: math.exp(rng.gauss(0, 0.3)),
                 "tail": lambda: 1 + rng.expovariate(3)}
        for name, draw in draws.items():
            for runs in (6, 10, 30):
                with self.subTest(name=name, runs=runs):
                    claimed = sum(bool(modes.modes([draw() for _ in range(runs)]))
                                  for _ in range(300))
                    self.assertLessEqual(claimed, 6)


class SlowRoundTests(unittest.TestCase):
    def test_rounds_that_slow_every_cell_are_named(self):
        cells = [ThroughputCell(size=size, placement="p", median=100.0) for size in (1, 2, 3)]
        speed = {1: 1.0, 2: 0.5, 3: 1.02, 4: 0.98}
        runs = [RunRecord.from_json({"size": size, "placement": "p", "round": number,
                                     "warmup": False, "mib_s": 100.0 * factor * (1 + size / 100)})
                for number, factor in speed.items() for size in (1, 2, 3)]
        self.assertEqual([(n, round(f, 2)) for n, f in slow_rounds(runs, cells)],
                         [(2, 0.51)])
        self.assertEqual(slow_rounds(runs[:6], cells[:2]), [])


class SummaryTests(unittest.TestCase):
    def test_summaries_carry_their_figures_and_warnings(self):
        clustered = [1650.0, 1700, 1720, 2380, 2450, 2540]
        # values, interval, spread in %, the start of each warning
        cases = [
            ([100.0, 101, 99, 100.5, 99.5, 100.2], (99, 101), 110 / 100.1, []),
            ([100.0], None, None, ["1 run gives no 95% interval (it needs at least 6)"]),
            ([1.0, 2, 3, 4, 5], None, None,
             ["5 runs give no 95% interval", "only the fastest of 5 runs came within 10%"]),
            (clustered, (1650, 2540), 100 * 490 / 2050,
             ["the 95% interval 1650.0-2540.0 MiB/s reaches -20%/+24% of the median 2050.0, "
              "beyond ±5%", "the runs fall into clusters (3 runs at 1650-1720, 3 runs at "
              "2380-2540 MiB/s)"]),
        ]
        for values, interval, spread, warnings in cases:
            with self.subTest(values=values):
                summary = summarize(values)
                self.assertEqual(summary.no_interval, interval is None)
                if interval:
                    self.assertEqual((summary.ci_low, summary.ci_high), interval)
                    self.assertAlmostEqual(summary.spread_pct, spread)
                self.assertEqual(len(summary.warnings), len(warnings), summary.warnings)
                for warning, start in zip(summary.warnings, warnings):
                    self.assertTrue(warning.startswith(start), warning)
                # What a document's cell holds gives the same summary back.
                self.assertEqual(Summary.of(ThroughputCell(**summary.cell_figures({}))), summary)
        two = summarize(clustered)
        self.assertEqual((two.wide_interval, two.peak, two.fast_runs,
                          [group.runs for group in two.clusters]), (True, 2540, 3, [3, 3]))


class PeakAndBusyTests(unittest.TestCase):
    def test_peak_and_the_runs_in_the_fast_state(self):
        cases = [([100, 95, 91, 50, 40], (100, 3)),  # 91 is within 10%, 50 is not
                 ([100, 60, 55], (100, 1)),
                 ([7], (7, 1))]
        for values, expected in cases:
            self.assertEqual(peak_statistics(values), expected, values)

    def test_cells_preempted_by_other_work(self):
        def busy(rates, placement="same-llc", shares_cpu=False):
            cells = [ThroughputCell(placement=placement, ivcsw_per_s=rate) for rate in rates]
            return [is_busy(cell, cells, shares_cpu) for cell in cells]
        # Alone: 25-35 a second. A second sweep on the same CPUs: 140-260.
        self.assertEqual(busy([30, 27, 35]), [False] * 3)
        self.assertEqual(busy([237, 143, 208]), [True] * 3)
        # One cell far above the others, though below the absolute bound.
        self.assertEqual(busy([20, 22, 100, None]), [False, False, True, False])
        # Ends on one CPU preempt each other by design: only a jump above
        # what their placement usually takes counts.
        self.assertEqual(busy([15000, 37000, 21000], "same-cpu", True), [False] * 3)
        self.assertEqual(busy([15000, 97000, 21000], "same-cpu", True), [False, True, False])

    def test_busy_is_judged_against_cells_of_the_same_placement(self):
        cells = [ThroughputCell(placement="same-cpu", ivcsw_per_s=rate) for rate in (15000, 30000)]
        cells += [ThroughputCell(placement="same-llc", ivcsw_per_s=rate) for rate in (30, 40, 35)]
        self.assertEqual([is_busy(cell, cells, cell.placement == "same-cpu")
                          for cell in cells], [False] * 5)
        self.assertEqual(usual_rate(cells[2], cells), 35)

if __name__ == "__main__":
    unittest.main()
