"""Paired ratios: the median with its interval, and the signed-rank test."""

import math
import os
import sys
import unittest

# Keep the source tree clean, unless a cache elsewhere is asked for
# (PYTHONPYCACHEPREFIX, as the tests' own does).
if sys.pycache_prefix is None:
    sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pelkin_measure.stats import paired  # noqa: E402


class SignedRankTest(unittest.TestCase):
    def test_exact_p_values_match_the_published_tables(self):
        cases = [
            # every one of 6 positive: W+ = 21, the most extreme of 2**6 patterns
            ([1, 2, 3, 4, 5, 6], 2 / 64),
            ([-1, -2, -3, -4, -5], 2 / 32),
            # n = 10, W- = 8: the table's critical value at 0.05 two-sided
            ([-1, -3, -4] + [2, 5, 6, 7, 8, 9, 10], 2 * 25 / 1024),
            # W+ = 6 of at most 10: P(W+ >= 6) = 7/16
            ([-1, 1.5, -2, 2.5], 14 / 16),
        ]
        for differences, expected in cases:
            p, method = paired.signed_rank_test(differences)
            self.assertEqual(method, "exact")
            self.assertAlmostEqual(p, expected, places=12, msg=differences)

    def test_zeros_are_dropped_and_ties_take_the_normal_approximation(self):
        self.assertEqual(paired.signed_rank_test([0, 0, 0]), (1.0, "exact"))
        self.assertEqual(paired.signed_rank_test([0, 1, 2, 3, 4, 5, 6]),
                         paired.signed_rank_test([1, 2, 3, 4, 5, 6]))
        p, method = paired.signed_rank_test([1, 1, 2, 2, 3, 3, 4, 4, 5, 5])
        self.assertEqual(method, "normal")
        self.assertLess(p, 0.01)

    def test_distribution_counts_every_sign_pattern(self):
        self.assertEqual(paired.signed_rank_distribution(3), [1, 1, 1, 2, 1, 1, 1])
        self.assertEqual(sum(paired.signed_rank_distribution(20)), 2**20)


class PairedRatioTest(unittest.TestCase):
    def test_a_spell_that_slows_both_runs_of_a_round_leaves_the_ratio(self):
        # B is 1.10x faster than A in every round; rounds 3-6 ran at half speed.
        speed = [1, 1, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1]
        jitter = [1.00, 1.01, 0.99, 1.02, 0.98, 1.005, 1.015, 0.995, 0.985, 1.025]
        pairs = [(1100 * s * j, 1000 * s) for s, j in zip(speed, jitter)]
        summary = paired.paired_ratio(pairs)
        self.assertAlmostEqual(summary.ratio, 1.10 * 1.0025, places=9)
        self.assertEqual((summary.pairs, summary.method), (10, "exact"))
        self.assertLessEqual(summary.ci_low, summary.ratio)
        self.assertGreaterEqual(summary.ci_high, summary.ratio)
        self.assertFalse(summary.holds_one())
        self.assertAlmostEqual(summary.p_value, 2 / 1024)
        self.assertEqual((summary.low, summary.high), (1100 * 0.98 / 1000, 1100 * 1.025 / 1000))

    def test_an_equal_pair_holds_one_and_few_pairs_have_no_interval(self):
        same = paired.paired_ratio([(100 + d, 100) for d in (-2, 1, -1, 2, 3, -3, 0.5, -0.5)])
        self.assertTrue(same.holds_one())
        self.assertGreater(same.p_value, 0.5)
        few = paired.paired_ratio([(2, 1), (3, 1)])
        self.assertIsNone(few.ci_low)
        self.assertFalse(few.holds_one())
        self.assertIsNone(paired.paired_ratio([]))

    def test_pairs_are_made_only_of_rounds_both_sides_ran(self):
        self.assertEqual(paired.pair_by_round({1: 10, 2: 20, 4: 40}, {2: 2, 1: 1, 3: 3}),
                         [(10, 1), (20, 2)])


if __name__ == "__main__":
    unittest.main()
