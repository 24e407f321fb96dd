"""compare on real sweeps of one build from a host with slow states: the
peak holds where the median does not, and with a reference in every round
compare says where the machine's state differed instead of calling a change."""

import json
import os
import sys
import tempfile
import unittest

# Keep the source tree clean, unless a cache elsewhere is asked for
# (PYTHONPYCACHEPREFIX, as the tests' own does).
if sys.pycache_prefix is None:
    sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir))
from pelkin_measure.compare import sweeps
from pelkin_measure.compare.verdicts import state_notes, verdict
from pelkin_measure.model import document  # noqa: E402

DATA = os.path.join(HERE, "testdata", "slow-states")


def compared(names, stat):
    paths = [os.path.join(DATA, name) for name in names]
    return sweeps.compare_sweeps([document.load_sweep(path) for path in paths], paths, stat)


def verdicts(result, index=0):
    return {row.size: verdict(row.changes[index]) for row in result.rows}


class SlowStateTest(unittest.TestCase):
    def test_the_peak_of_separate_sweeps_agrees_where_the_median_calls_changes(self):
        # a4 ran partly in a slow state: its medians are 0.6-0.9x a3's.
        for other in (0, 1):
            self.assertEqual(set(verdicts(compared(["a3.json", "a2.json", "a4.json"], "peak"),
                                          other).values()), {"~"})
        # The median's test calls a change at 4 KiB, which the kernel's time per
        # GiB alone made (test_cpu_cost), so compare calls it not comparable.
        by_median = compared(["a3.json", "a4.json"], "median")
        self.assertTrue(by_median.rows[1].changes[0].significant)
        self.assertEqual(verdicts(by_median)[4096], "not comparable")

    def test_a_reference_that_moved_makes_a_change_not_comparable(self):
        # Sweep 1 sat in a slow state: pelkin's medians 1.5-2.1x below sweep 3's,
        # and the reference's with them.
        result = compared(["reference-1.json", "reference-3.json"], "median")
        self.assertEqual(set(verdicts(result).values()), {"not comparable"})
        for row in result.rows:
            state = row.changes[0].state
            self.assertTrue(state.differed)
            # What is left once the reference is divided out is the A/A noise.
            self.assertLess(abs(state.vs_reference_change_pct), 7, row.size)
        self.assertEqual(state_notes(result), [
            "the machine's state differed between A and B in 4 of 4 cells (every cell): "
            "the reference moved +28% to +133%; there a change of B is not comparable; "
            "its change against the reference (vs_reference) is the figure to read"])
        # The peaks agree: no change is claimed, though the state differed.
        peaks = compared(["reference-1.json", "reference-3.json"], "peak")
        self.assertEqual(set(verdicts(peaks).values()), {"~"})
        self.assertEqual(len(state_notes(peaks)), 1)

    def test_cells_apart_only_in_a_dimension_are_named_apart_in_the_note(self):
        # Three transports of one size; in B the reference is 30% slower
        # beside two of them.
        def sweep(slower):
            return {"schema": "pelkin-sweep/1", "runs": [
                {"size": 64, "placement": "p", "transport": transport, "round": k,
                 "warmup": False, "program": program,
                 "mib_s": k + (figure if program == "pelkin" or transport not in slower
                               else 0.7 * figure)}
                for transport in ("fifo", "unix", "shm") for k in range(1, 7)
                for program, figure in (("pelkin", 100), ("reference", 200))]}
        with tempfile.TemporaryDirectory() as tmp:
            paths = [os.path.join(tmp, name) for name in ("a.json", "b.json")]
            for path, slower in zip(paths, ((), ("fifo", "unix"))):
                with open(path, "w") as f:
                    json.dump(sweep(slower), f)
            documents = [document.load_sweep(path) for path in paths]
        [note] = state_notes(sweeps.compare_sweeps(documents, paths, "median"))
        self.assertIn("in 2 of 3 cells (64 p fifo, 64 p unix)", note)

    def test_the_ratios_to_the_reference_hold_across_states_and_are_the_default(self):
        result = compared(["reference-1.json", "reference-3.json"], None)
        self.assertEqual(result.stat, "ratio")
        changes = [row.changes[0] for row in result.rows]
        self.assertEqual([verdict(change) for change in changes], ["~"] * 4)
        self.assertLess(max(abs(change.change_pct) for change in changes), 7)
        self.assertTrue(state_notes(result)[0].endswith(
            "the ratios to it, compared here, cancel that"))
        # Without the reference in every file, the peak.
        self.assertEqual(compared(["a3.json", "reference-3.json"], None).stat, "peak")

    def test_files_of_both_schemas_compare_cell_by_cell(self):
        result = compared(["a3.json", "reference-3.json"], "peak")
        self.assertEqual([(row.size, row.placement, row.variant)
                          for row in result.rows],
                         [(64, "13:14", ""), (4096, "13:14", ""), (65536, "13:14", ""),
                          (1048576, "13:14", "")])
        # Only one of them ran the reference: nothing to say about the machine.
        self.assertTrue(all(row.changes[0].state is None for row in result.rows))


if __name__ == "__main__":
    unittest.main()
