"""Where a change between separate sweeps went, by each run's CPU time per
GiB: real sweeps of one build across host states (a1-a4) are not called
changed without saying that only the kernel's side moved, and a real
change of pelkin's work (four times its fill and scan) still is one."""

import itertools
import os
import unittest

from support import TESTDATA, run_in_process
from pelkin_measure.compare import sweeps
from pelkin_measure.compare.verdicts import verdict
from pelkin_measure.compare import cpu_cost
from pelkin_measure.model import document
from pelkin_measure.compare.cpu_cost import CpuCost

DATA = os.path.join(TESTDATA, "slow-states")


def compared(names, stat, ignore_state=False):
    paths = [os.path.join(DATA, name) for name in names]
    return sweeps.compare_sweeps([document.load_sweep(path) for path in paths], paths, stat,
                                 ignore_state=ignore_state)


def verdicts(result):
    return {row.size: verdict(row.changes[0]) for row in result.rows}


def runs(user, kernel, count=3):
    return [CpuCost(100.0, user, kernel)] * count


class KernelMoveTests(unittest.TestCase):
    def test_what_counts_as_the_kernel_side_alone(self):
        # Times per GiB of A, then of B, for a B that is slower (True) or faster.
        cases = [
            ("kernel up, user alike", (0.20, 0.40), (0.21, 0.90), True, True),
            ("faster, both down, kernel far more", (0.25, 0.85), (0.18, 0.35), False, True),
            # User time that rose cannot have made B faster.
            ("faster with more user time", (0.06, 0.97), (0.20, 0.60), False, True),
            # Pelkin did more work and woke more often: both rose alike.
            ("user up as much as the kernel", (12.0, 24.6), (16.0, 31.7), True, False),
            # Less than the kernel relative to itself, but more seconds per GiB.
            ("user carries over a third", (1.00, 0.50), (1.30, 0.75), True, False),
            # +60% of a small user time, under a tenth of the CPU time.
            ("user moved within its resolution", (0.047, 0.62), (0.075, 0.86), True, True),
            ("user moved beyond its resolution", (0.10, 0.50), (0.20, 0.75), True, False),
            ("kernel moved against the change", (0.20, 0.40), (0.20, 0.30), True, False),
            ("kernel within 5%", (0.20, 0.40), (0.20, 0.41), True, False),
        ]
        for name, (user_a, kernel_a), (user_b, kernel_b), slower, expected in cases:
            with self.subTest(name):
                move = cpu_cost.kernel_move(runs(user_b, kernel_b), runs(user_a, kernel_a),
                                            slower)
                self.assertEqual(move.kernel_only, expected, move)
        self.assertIsNone(cpu_cost.kernel_move([None], runs(0.2, 0.4), True))


class SeparateSweepTests(unittest.TestCase):
    def test_no_pair_of_one_build_claims_a_change_without_saying_the_state_differed(self):
        for pair, stat in itertools.product(
                itertools.combinations(["a1.json", "a2.json", "a3.json", "a4.json"], 2),
                ("peak", "median")):
            with self.subTest(pair=pair, stat=stat):
                result = compared(pair, stat)
                said = set(verdicts(result).values())
                self.assertLessEqual(said, {"~", "not comparable"})
                notes = cpu_cost.kernel_notes(result, ["A", "B"])
                self.assertEqual(len(notes), 1 if "not comparable" in said else 0)

    def test_a_sweep_in_a_slow_state_is_named_as_the_kernel_side_once(self):
        # a1 sat wholly in a slow state: +28% to +106% by the peak, p = 0.002.
        result = compared(["a1.json", "a3.json"], None)
        self.assertEqual(result.stat, "peak")
        self.assertEqual(set(verdicts(result).values()), {"not comparable"})
        self.assertEqual(cpu_cost.kernel_notes(result, ["A", "B"]), [
            "A and B differ in the kernel's side, not in pelkin's work: in 4 cells (64, 4K, "
            "64K, 1M) the throughput changed significantly while the kernel's time per GiB "
            "moved -58% to -28%, 87 to 97% of the CPU time per GiB that moved with it "
            "(pelkin's own, user, time per GiB: -29% to -7%): the machine's state, or the "
            "kernel, differed between the two sweeps, so the change is not pelkin's (not "
            "comparable). To compare two builds, run both in one sweep (--pelkin LABEL=PATH "
            "twice), or sweep with the reference (--reference)"])
        # Asked for, the test's verdict stands beside the same statement.
        asked = compared(["a1.json", "a3.json"], None, ignore_state=True)
        self.assertEqual(set(verdicts(asked).values()), {"faster"})
        [note] = cpu_cost.kernel_notes(asked, ["A", "B"])
        self.assertIn("(compared as asked (--ignore-state))", note)

    def test_more_work_in_pelkin_still_shows_as_a_change(self):
        # One sweep of two builds split into a file each: the second fills and
        # scans every message four times; both ran in the same rounds.
        for stat, size in (("median", 64), ("peak", 1048576)):
            with self.subTest(stat=stat):
                result = compared(["variant-base.json", "variant-x4.json"], stat)
                self.assertEqual(verdicts(result)[size], "slower")
                [row] = [row for row in result.rows if row.size == size]
                self.assertGreater(row.changes[0].cpu.user_change_pct, 30)
                self.assertEqual(cpu_cost.kernel_notes(result, ["A", "B"]), [])

    def test_the_ratio_to_the_reference_and_files_without_times_are_left_alone(self):
        for names, stat in ((["reference-1.json", "reference-3.json"], None),
                            (["a1.json", "reference-3.json"], "median")):
            with self.subTest(names=names):
                result = compared(names, stat)
                self.assertTrue(all(row.changes[0].cpu is None for row in result.rows))

    def test_the_command_takes_ignore_state(self):
        paths = [os.path.join(DATA, name) for name in ("a1.json", "a3.json")]
        for extra, verdict in (([], "not comparable"), (["--ignore-state"], "faster")):
            with self.subTest(extra=extra):
                result = run_in_process(["compare", *extra, *paths])
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = [line for line in result.stdout.splitlines()
                         if not line.startswith("#")]
                header = lines[0].split("\t")
                row = dict(zip(header, lines[2].split("\t")))
                self.assertEqual((row["size"], row["verdict_B"]), ("4096", verdict))
                self.assertEqual(row["kernel_per_gib_change_pct_B"], "-58.02")
                self.assertEqual(sum("differ in the kernel's side" in line
                                     for line in result.stdout.splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
