"""Tests of pelkin_measure.topology: the topology read from small fake
sysfs trees, and the placements chosen on them."""

import os
import tempfile
import unittest

import support  # noqa: F401  (the way to the package)
from pelkin_measure.core.cpus import format_cpus
from pelkin_measure.machine.topology import Topology, default_placement, parse_placements


def fake_sysfs(root, cores, llcs, nodes=None):
    """A sysfs tree: cores and llcs are lists of CPU lists, nodes too."""
    for core in cores:
        for cpu in core:
            base = os.path.join(root, "cpu", f"cpu{cpu}")
            os.makedirs(os.path.join(base, "topology"))
            write(os.path.join(base, "topology", "thread_siblings_list"),
                  format_cpus(core))
            llc = next(group for group in llcs if cpu in group)
            for index, (level, kind, shared) in enumerate(
                    [(1, "Data", core), (1, "Instruction", core), (2, "Unified", core),
                     (3, "Unified", llc)]):
                cache = os.path.join(base, "cache", f"index{index}")
                os.makedirs(cache)
                write(os.path.join(cache, "level"), str(level))
                write(os.path.join(cache, "type"), kind)
                write(os.path.join(cache, "shared_cpu_list"), format_cpus(shared))
    for number, cpus in enumerate(nodes or []):
        os.makedirs(os.path.join(root, "node", f"node{number}"))
        write(os.path.join(root, "node", f"node{number}", "cpulist"), format_cpus(cpus))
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


if __name__ == "__main__":
    unittest.main()
