"""Tests of pelkin-sweep compare on small saved sweeps, and of its output
against expected files in testdata/compare."""

import json
import os
import unittest

from support import (SWEEP, TESTDATA, SavedSweeps, load, run_in_process, run_tool, save,
                     saved_sweep)
from pelkin_measure.compare import sweeps
from pelkin_measure.compare.verdicts import verdict
from pelkin_measure.render import compare_table
from pelkin_measure.model import document
from pelkin_measure.core.failure import MeasureError

EXPECTED = os.path.join(TESTDATA, "compare")


class CompareTests(SavedSweeps):
    def compare(self, *args):
        # In this process: the same code as the script's (CommandLineTests
        # runs the script itself), at a fraction of the cost.
        return run_in_process(["compare", "--stat", "median", *args])

    def test_compare(self):
        result = self.compare(self.a, self.b)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        # Each file named with its label, then its settings.
        self.assertTrue(lines[0].startswith(f"# A: before ({self.a}): "), lines[0])
        self.assertTrue(lines[1].startswith(f"# B: after ({self.b}): "), lines[1])
        header = lines[2].split("\t")
        rows = {tuple(line.split("\t")[:2]): dict(zip(header, line.split("\t")))
                for line in lines[3:] if not line.startswith("#")}
        self.assertEqual(rows["64", "same-llc"]["change_pct_B"], "19.05")
        self.assertEqual(rows["64", "same-llc"]["p_B"], "0.002165")  # 2/924, exact
        self.assertEqual(rows["4096", "same-llc"]["verdict_B"], "~")
        self.assertEqual((rows["1048576", "same-llc"]["median_B"],
                          rows["1048576", "same-llc"]["change_pct_B"]), ("-", "-"))
        self.assertEqual(rows["16384", "same-llc"]["median_A"], "-")
        self.assertIn("# 1M same-llc: only in " + self.a, lines)
        self.assertIn("# 16K same-llc: only in " + self.b, lines)
        out = self.path("compare.json")
        self.assertEqual(self.compare(self.a, self.b, "--json", out).returncode, 0)
        geomean = load(out)["geomean"]
        self.assertEqual(geomean["cells"], 2)
        self.assertAlmostEqual(geomean["changes_pct"][0],
                               100 * (((62.5 * 1002.0) / (52.5 * 1001.0)) ** 0.5 - 1))

    def test_compare_refuses_other_files(self):
        junk = self.path("junk.json")
        with open(junk, "w") as f:
            f.write('{"runs": []}')
        for path, message in ((junk, "is not a sweep saved by pelkin-sweep"),
                              (self.path("missing.json"), "cannot read")):
            result = self.compare(self.a, path)
            self.assertEqual(result.returncode, 1)
            self.assertIn(message, result.stderr)


class ExpectedOutputTests(unittest.TestCase):
    """Three files, each unlike A in some way: the output as it must read."""

    def setUp(self):
        self.cwd = os.getcwd()
        os.chdir(EXPECTED)  # the files are named as the output names them
        self.addCleanup(os.chdir, self.cwd)
        paths = ["a.json", "b.json", "c.json"]
        self.result = sweeps.compare_sweeps([document.load_sweep(path) for path in paths],
                                            paths, "median")

    def check(self, name, lines):
        path = os.path.join(EXPECTED, name)
        text = "\n".join(lines) + "\n"
        if os.environ.get("PELKIN_UPDATE_TESTDATA"):
            with open(path, "w") as f:
                f.write(text)
        with open(path) as f:
            self.assertEqual(text, f.read())

    def test_terminal_table(self):
        self.check("three.txt", compare_table.comparison_text(self.result))

    def test_tsv(self):
        self.check("three.tsv", compare_table.comparison_tsv(self.result))

    def test_a_reference_in_both_files_gets_its_columns(self):
        # Real sweeps, one of them in a slow state: every change not comparable.
        paths = ["../slow-states/reference-1.json", "../slow-states/reference-3.json"]
        result = sweeps.compare_sweeps([document.load_sweep(path) for path in paths],
                                       paths, "median")
        self.check("reference.txt", compare_table.comparison_text(result))
        self.check("reference.tsv", compare_table.comparison_tsv(result))

    def test_a_sweep_in_a_slow_state_without_the_reference(self):
        # Real sweeps of one build, the first in a slow state: only the
        # kernel's time per GiB moved, so every change is not comparable.
        paths = ["../slow-states/a1.json", "../slow-states/a3.json"]
        result = sweeps.compare_sweeps([document.load_sweep(path) for path in paths],
                                       paths)
        self.check("kernel.txt", compare_table.comparison_text(result))
        self.check("kernel.tsv", compare_table.comparison_tsv(result))

    def test_warnings_for_every_difference_and_an_incomplete_file(self):
        self.check("three.warnings", self.result.warnings)

    def test_a_reference_in_one_file_only_is_said_with_the_statistic_used(self):
        with_it, without = "../slow-states/reference-1.json", "../slow-states/a1.json"
        said = ("{} ran no reference beside every run, where {} did: comparing the peak (the "
                "fastest runs) rather than the per-round ratios to the reference, which "
                "cancel the machine's state")
        for paths, stat, warning in (([with_it, without], None, said.format("B", "A")),
                                     ([without, with_it], None, said.format("A", "B")),
                                     ([with_it, without], "median", None),
                                     ([with_it, with_it], None, None),
                                     ([without, without], None, None)):
            with self.subTest(paths=paths, stat=stat):
                result = sweeps.compare_sweeps([document.load_sweep(p) for p in paths],
                                               paths, stat)
                self.assertEqual([w for w in result.warnings if "ran no reference" in w],
                                 [warning] if warning else [])
                if warning:
                    self.assertEqual(result.stat, "peak")

    def test_two_builds_that_say_the_same_version_are_told_apart(self):
        a, b = (document.load_sweep(path) for path in ("a.json", "b.json"))
        for entry in (a, b):
            entry.settings.variants = [{"label": "", "version": "pelkin 0.3.0 (commit 1)"}]
        said = lambda warnings: [w for w in warnings if "another build" in w]
        result = sweeps.compare_sweeps([a, b], ["a.json", "b.json"], "median")
        self.assertEqual(said(result.warnings), [])  # neither says its digest
        a.settings.variants[0]["sha256"] = "a" * 64
        b.settings.variants[0]["sha256"] = "a" * 64
        result = sweeps.compare_sweeps([a, b], ["a.json", "b.json"], "median")
        self.assertEqual(said(result.warnings), [])
        b.settings.variants[0]["sha256"] = "b" * 64
        result = sweeps.compare_sweeps([a, b], ["a.json", "b.json"], "median")
        self.assertEqual(said(result.warnings),
                         ["B's pelkin is another build than A's, though both say pelkin 0.3.0 "
                          "(commit 1): SHA-256 bbbbbbbbbbbb against aaaaaaaaaaaa"])

    def test_alpha_decides_what_counts_as_a_change(self):
        paths = ["a.json", "b.json"]
        documents = [document.load_sweep(path) for path in paths]
        for alpha, expected in ((0.05, "faster"), (0.001, "~")):
            with self.subTest(alpha=alpha):
                result = sweeps.compare_sweeps(documents, paths, "median", alpha)
                self.assertEqual(verdict(result.rows[0].changes[0]), expected)


class SizeZeroTests(SavedSweeps):
    def test_a_size_of_0_which_moves_nothing_compares_as_unchanged(self):
        # pelkin reports 0 MiB/s at size 0 (a sweep without the reference runs it).
        for path, label in ((self.a, "before"), (self.b, "after")):
            save(path, saved_sweep(label, {0: [0.0] * 6, 64: [50, 51, 52, 53, 54, 55]}))
        paths = [self.a, self.b]
        documents = [document.load_sweep(path) for path in paths]
        for stat in ("median", "peak"):
            with self.subTest(stat=stat):
                result = sweeps.compare_sweeps(documents, paths, stat)
                [zero] = [row for row in result.rows if row.size == 0]
                self.assertEqual(zero.changes[0].change_pct, 0.0)
                self.assertEqual(verdict(zero.changes[0]), "~")

    def test_a_figure_of_0_in_a_only_is_one_message_naming_the_cell(self):
        save(self.a, saved_sweep("before", {64: [0.0] * 6}))
        save(self.b, saved_sweep("after", {64: [50.0] * 6}))
        paths = [self.a, self.b]
        documents = [document.load_sweep(path) for path in paths]
        with self.assertRaisesRegex(MeasureError, "^64 same-llc: A's figure is 0"):
            sweeps.compare_sweeps(documents, paths, "median")


class TooFewRunsTests(SavedSweeps):
    def test_cells_whose_tested_runs_cannot_show_a_change_are_named(self):
        # One fast run each: the peak's test has 1+1 runs, whose p is 1 at best.
        save(self.a, saved_sweep("before", {64: [100, 50, 51, 52, 53, 54],
                                            4096: [1000, 1001, 999, 1002, 998, 1000]}))
        save(self.b, saved_sweep("after", {64: [120, 60, 61, 62, 63, 64],
                                           4096: [1001, 1002, 1000, 1003, 999, 1001]}))
        paths = [self.a, self.b]
        documents = [document.load_sweep(path) for path in paths]
        [warning] = sweeps.compare_sweeps(documents, paths, "peak").warnings
        self.assertEqual(warning, "B: in 64 same-llc too few runs were tested for any change "
                                  "to reach p < 0.05 (as few as 1+1), so '~' there says "
                                  "nothing: more rounds, or --stat median, which tests every "
                                  "run")
        self.assertEqual(sweeps.compare_sweeps(documents, paths, "median").warnings, [])

    def test_cells_apart_only_in_a_dimension_are_named_apart(self):
        # Two transports of one size: the warning names each, not "64 same-llc" twice.
        saved = []
        for label, fast in (("before", 100), ("after", 120)):
            sweep = saved_sweep(label, {64: [fast, 50, 51, 52, 53, 54]})
            sweep["runs"] = [dict(run, transport=transport) for transport in ("fifo", "unix")
                             for run in sweep["runs"]]
            saved.append(sweep)
        save(self.a, saved[0])
        save(self.b, saved[1])
        paths = [self.a, self.b]
        documents = [document.load_sweep(path) for path in paths]
        [warning] = sweeps.compare_sweeps(documents, paths, "peak").warnings
        self.assertTrue(warning.startswith("B: in 64 same-llc fifo, 64 same-llc unix too few"),
                        warning)


class CommandLineTests(SavedSweeps):
    def test_alpha_and_warnings_through_the_command(self):
        b = load(self.b)
        b["settings"]["time_ms"] = 50
        b.update(complete=False, error="interrupted")
        save(self.b, b)
        result = run_tool([*SWEEP, "compare", "--stat", "median", "--alpha", "0.001",
                           self.a, self.b])
        self.assertEqual(result.returncode, 0, result.stderr)
        [header] = [line for line in result.stdout.splitlines() if line.startswith("size")]
        [row] = [line for line in result.stdout.splitlines() if line.startswith("64\t")]
        self.assertEqual(dict(zip(header.split("\t"), row.split("\t")))["verdict_B"], "~")
        self.assertIn("warning: B differs from A in run time: 50 ms against 250 ms",
                      result.stderr)
        self.assertIn(f"warning: B ({self.b}) is incomplete (interrupted)", result.stderr)
        # With the comparison on standard output, the warnings still go to standard error.
        result = run_in_process(["compare", self.a, self.b, "--json", "-"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(json.loads(result.stdout)["warnings"][0].startswith(f"B ({self.b})"))
        self.assertIn("warning: B differs from A", result.stderr)


if __name__ == "__main__":
    unittest.main()
