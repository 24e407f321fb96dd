"""Tests of the measuring package: parsing, topology and placement on
small fake sysfs trees, and the statistics against published values."""

import os
import random
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from pelkin_measure import stats, units  # noqa: E402
from pelkin_measure.topology import Topology, default_placement, parse_placements  # noqa: E402


class ParsingTests(unittest.TestCase):
    def test_sizes(self):
        good = {"64": [64], "1,64,4K,64K,1M": [1, 64, 4096, 65536, 1048576],
                "4k, 2m": [4096, 2097152], "0": [0], "2147483647": [2**31 - 1],
                "2047M": [2047 * 2**20]}
        for text, sizes in good.items():
            with self.subTest(text=text):
                self.assertEqual(units.parse_sizes(text), sizes)
        for text in ["", "abc", "-1", "1.5K", "4G", "2048M", "2147483648",
                     "1,,2", "K", "64KB", "0x40"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                units.parse_sizes(text)

    def test_cpu_lists(self):
        allowed = {2, 3, 4, 5, 6}
        self.assertEqual(units.parse_cpus("2", allowed), {2})
        self.assertEqual(units.parse_cpus("2-4,6", allowed), {2, 3, 4, 6})
        self.assertEqual(units.format_cpus({0, 1, 2, 3, 6, 8, 9}), "0-3,6,8-9")
        for text in ["", "x", "1-", "-1", "4-2", "2;3", "7", "5-7"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                units.parse_cpus(text, allowed)


def fake_sysfs(root, cores, llcs, nodes=None):
    """A sysfs tree: cores and llcs are lists of CPU lists, nodes too."""
    for core in cores:
        for cpu in core:
            base = os.path.join(root, "cpu", f"cpu{cpu}")
            os.makedirs(os.path.join(base, "topology"))
            write(os.path.join(base, "topology", "thread_siblings_list"),
                  units.format_cpus(core))
            llc = next(group for group in llcs if cpu in group)
            for index, (level, kind, shared) in enumerate(
                    [(1, "Data", core), (1, "Instruction", core), (2, "Unified", core),
                     (3, "Unified", llc)]):
                cache = os.path.join(base, "cache", f"index{index}")
                os.makedirs(cache)
                write(os.path.join(cache, "level"), str(level))
                write(os.path.join(cache, "type"), kind)
                write(os.path.join(cache, "shared_cpu_list"), units.format_cpus(shared))
    for number, cpus in enumerate(nodes or []):
        os.makedirs(os.path.join(root, "node", f"node{number}"))
        write(os.path.join(root, "node", f"node{number}", "cpulist"), units.format_cpus(cpus))
    return Topology(root)


def write(path, text):
    with open(path, "w") as f:
        f.write(text + "\n")


# name: cores, LLCs, nodes; then per class the pair picked, or None.
MACHINES = {
    "no SMT": ([[0], [1], [2], [3]], [[0, 1, 2, 3]], None,
               {"same-cpu": (1, 1), "smt": None, "same-llc": (1, 2),
                "cross-llc": None, "cross-node": None}),
    "SMT": ([[0, 2], [1, 3]], [[0, 1, 2, 3]], [[0, 1, 2, 3]],
            {"same-cpu": (1, 1), "smt": (1, 3), "same-llc": (1, 2),
             "cross-llc": None, "cross-node": None}),
    "two LLCs": ([[0], [1], [2], [3]], [[0, 1], [2, 3]], [[0, 1, 2, 3]],
                 {"same-cpu": (1, 1), "smt": None, "same-llc": (2, 3),
                  "cross-llc": (1, 2), "cross-node": None}),
    "two nodes": ([[0, 4], [1, 5], [2, 6], [3, 7]], [[0, 1, 4, 5], [2, 3, 6, 7]],
                  [[0, 1, 4, 5], [2, 3, 6, 7]],
                  {"same-cpu": (1, 1), "smt": (1, 5), "same-llc": (1, 4),
                   "cross-llc": None, "cross-node": (1, 2)}),
}


class PlacementTests(unittest.TestCase):
    def machine(self, name):
        cores, llcs, nodes, _ = MACHINES[name]
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        topology = fake_sysfs(tmp.name, cores, llcs, nodes)
        return topology, frozenset(cpu for core in cores for cpu in core)

    def test_classes_resolve_to_the_first_fitting_pair_with_cpu_0_last(self):
        for name, (_, _, _, expected) in MACHINES.items():
            topology, allowed = self.machine(name)
            for placement, pair in expected.items():
                with self.subTest(machine=name, placement=placement):
                    if pair is None:
                        with self.assertRaises(ValueError) as raised:
                            parse_placements(placement, topology, allowed)
                        message = str(raised.exception)
                        self.assertIn(f"no {placement} placement", message)
                        have = [c for c, p in expected.items() if p] + ["none"]
                        self.assertIn("it has: " + ", ".join(have), message)
                    else:
                        [found] = parse_placements(placement, topology, allowed)
                        self.assertEqual((found.sender, found.receiver),
                                         ({pair[0]}, {pair[1]}))

    def test_default_is_two_cores_nearest_first(self):
        expected = {"no SMT": ("same-llc", 1, 2), "SMT": ("same-llc", 1, 2),
                    "two LLCs": ("same-llc", 2, 3), "two nodes": ("same-llc", 1, 4)}
        for name, (kind, sender, receiver) in expected.items():
            with self.subTest(machine=name):
                topology, allowed = self.machine(name)
                placement = default_placement(topology, allowed)
                self.assertEqual((placement.name, placement.sender, placement.receiver),
                                 (kind, {sender}, {receiver}))
        topology, _ = self.machine("two LLCs")
        # One core per cache left: the two ends still get cores of their own.
        self.assertEqual(default_placement(topology, {1, 3}).name, "cross-llc")
        self.assertEqual(default_placement(topology, {3}).name, "same-cpu")

    def test_lists_all_and_explicit_pairs(self):
        topology, allowed = self.machine("two nodes")
        names = [p.name for p in parse_placements("all", topology, allowed)]
        self.assertEqual(names, ["same-cpu", "smt", "same-llc", "cross-node", "none"])
        found = parse_placements("none, 3:7,smt,3:7", topology, allowed)
        self.assertEqual([(p.name, p.cpus_text()) for p in found],
                         [("none", "any"), ("3:7", "3:7"), ("smt", "1:5")])
        for text in ["3:8", "fast", "3-7", "smt,,none"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                parse_placements(text, topology, allowed)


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


class StatisticsTests(unittest.TestCase):
    def test_interval_ranks(self):
        # Ranks of the distribution-free 95% interval for the median, as
        # tabulated (e.g. Conover, Practical Nonparametric Statistics).
        table = {5: None, 6: 1, 7: 1, 8: 1, 9: 2, 10: 2, 11: 2, 12: 3, 13: 3,
                 14: 3, 15: 4, 20: 6, 25: 8, 30: 10}
        for n, k in table.items():
            with self.subTest(n=n):
                self.assertEqual(stats.interval_rank(n), k)
        values = [7, 1, 9, 3, 5, 2, 8, 4, 10, 6]
        low, high, level = stats.median_interval(values)
        self.assertEqual((low, high), (2, 9))
        self.assertAlmostEqual(level, 1 - 2 * 11 / 1024)
        self.assertIsNone(stats.median_interval(values[:5]))

    def test_mann_whitney_exact_against_the_published_critical_values(self):
        # Two-sided alpha 0.05: U at or below the critical value is
        # significant, one above is not.
        critical = {(5, 5): 2, (6, 6): 5, (7, 7): 8, (8, 8): 13, (9, 9): 17,
                    (10, 10): 23, (12, 12): 37, (15, 15): 64, (20, 20): 127,
                    (4, 8): 4, (6, 10): 11}
        for (m, n), u in critical.items():
            with self.subTest(m=m, n=n):
                _, p, method = stats.mann_whitney(*with_u(m, n, u))
                self.assertEqual(method, "exact")
                self.assertLess(p, 0.05)
                self.assertGreaterEqual(stats.mann_whitney(*with_u(m, n, u + 1))[1], 0.05)
        # Exact probabilities: P(U <= 2 | 5, 5) = 4/252; U = m n / 2 gives 1.
        self.assertAlmostEqual(stats.mann_whitney(*with_u(5, 5, 2))[1], 8 / 252)
        self.assertEqual(stats.mann_whitney(*with_u(4, 4, 8))[1], 1.0)
        u, p, _ = stats.mann_whitney([3.0], [1.0])
        self.assertEqual((u, p), (1, 1.0))

    def test_mann_whitney_normal_approximation(self):
        rng = random.Random(7)
        a = [rng.random() for _ in range(50)]
        b = [rng.random() + 0.1 for _ in range(50)]
        exact = stats.mann_whitney(a, b)
        normal = stats.mann_whitney(a, b + [b[0]])  # a tie: the normal approximation
        self.assertEqual((exact[2], normal[2]), ("exact", "normal"))
        self.assertAlmostEqual(exact[1], normal[1], delta=0.02)
        self.assertEqual(stats.mann_whitney([1.0] * 6, [1.0] * 6)[1], 1.0)

    def test_clusters(self):
        two = [1650, 1700, 1720, 2380, 2450, 2540]
        self.assertEqual(stats.find_clusters(two), [two[:3], two[3:]])
        for values in ([1600 + 90 * i for i in range(10)],      # an even spread
                       [1000, 1010, 1005, 1020, 1500],         # one outlier
                       [1000, 1030, 1060, 1090],               # steps of 3%
                       [1, 100]):                              # too few runs
            with self.subTest(values=values):
                self.assertIsNone(stats.find_clusters(values))


if __name__ == "__main__":
    unittest.main()
