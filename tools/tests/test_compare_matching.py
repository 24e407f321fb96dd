"""compare: which cells of separate files meet (by the CPUs each end ran
on, a variant chosen as FILE.json:VARIANT), and what its table says of
them (the runs tested, units, where 'moved' shows)."""

import json
import os
import unittest

from support import SavedSweeps, load, run_in_process, save, saved_sweep
from pelkin_measure.compare import sweeps
from pelkin_measure.render import compare_table
from pelkin_measure.model import document


def pinned(sweep, name, sender, receiver, on_runs=True):
    """sweep with its one placement called name, on CPUs sender:receiver."""
    sweep["settings"]["placements"] = [{"name": name, "sender_cpus": [sender],
                                        "receiver_cpus": [receiver]}]
    for run in sweep["runs"]:
        run["placement"] = name
        if on_runs:
            run.update(sender_cpus=[sender], receiver_cpus=[receiver])
    return sweep


def two_variants(label, base, new):
    """One sweep of two pelkins, 'base' and 'new', in the same rounds."""
    sweep = saved_sweep(label, base)
    other = saved_sweep(label, new)
    for run in sweep["runs"]:
        run["variant"] = "base"
    for run in other["runs"]:
        run["variant"] = "new"
    sweep["runs"] += other["runs"]
    sweep["settings"]["variants"] = [{"label": "base", "version": "pelkin 1"},
                                     {"label": "new", "version": "pelkin 2"}]
    return sweep


def terminal(result):
    """{first word of a row: the row} of the table for a terminal, and its header."""
    lines = compare_table.comparison_text(result)
    header = next(line for line in lines if line.lstrip().startswith("size"))
    return header, {line.split()[0]: line for line in lines[lines.index(header) + 1:]
                    if line.strip()}


class MatchingTests(SavedSweeps):
    def compared(self, *arguments, stat="median"):
        """compare_sweeps of FILE[:VARIANT] arguments, as the command reads them."""
        result = run_in_process(["compare", "--stat", stat, "--json", "-", *arguments])
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout), result.stderr

    def test_cells_pair_by_the_cpus_whatever_the_placement_is_called(self):
        # A default sweep's same-llc on 9:10 against one with --placement 9:10;
        # an older file that keeps the CPUs only in its settings pairs too.
        for on_runs in (True, False):
            with self.subTest(cpus_on_runs=on_runs):
                save(self.a, pinned(load(self.a), "same-llc", 9, 10, on_runs))
                save(self.b, pinned(load(self.b), "9:10", 9, 10))
                result, stderr = self.compared(self.a, self.b)
                row = next(row for row in result["rows"] if row["size"] == 64)
                self.assertEqual((row["placement"], row["cpus"]), ("same-llc", "9:10"))
                self.assertIsNotNone(row["changes"][0])
                self.assertNotIn("CPUs", stderr)
        # Other CPUs are another cell, and the warning names them.
        save(self.b, pinned(load(self.b), "same-llc", 2, 3))
        result, stderr = self.compared(self.a, self.b)
        self.assertTrue(all(None in row["files"] for row in result["rows"]))
        self.assertIn("B differs from A in CPUs: 2:3 against 9:10", stderr)

    def test_a_variant_compares_with_another_and_with_a_file_of_one_pelkin(self):
        save(self.a, two_variants("exp", {64: [50, 51, 52, 53, 54, 55]},
                                  {64: [60, 61, 62, 63, 64, 65]}))
        for arguments, expected in (((f"{self.a}:base", f"{self.a}:new"), 19.05),
                                    ((self.b, f"{self.a}:new"), 0.0),
                                    ((f"{self.a}:base", self.b), 19.05)):
            with self.subTest(arguments=arguments):
                result, _ = self.compared(*arguments)
                [row] = [row for row in result["rows"] if row["size"] == 64]
                self.assertEqual(row["variant"], "")
                self.assertAlmostEqual(row["changes"][0]["change_pct"], expected, places=2)
        result, _ = self.compared(f"{self.a}:base", f"{self.a}:new")
        self.assertEqual([entry["name"] for entry in result["files"]], ["exp:base", "exp:new"])
        # Unlabelled, a file is named by its file name, the variant once after it.
        save(self.a, {**load(self.a), "label": ""})
        result, _ = self.compared(f"{self.a}:base", f"{self.a}:new")
        name = os.path.basename(self.a)
        self.assertEqual([entry["name"] for entry in result["files"]],
                         [f"{name}:base", f"{name}:new"])
        self.assertTrue(result["files"][1]["settings"].endswith("pelkin 2"),
                        result["files"][1]["settings"])

    def test_a_variant_whose_label_holds_a_colon_is_named_whole(self):
        # The sweep takes --pelkin v:1=...; compare takes FILE.json:v:1 back.
        sweep = two_variants("exp", {64: [50, 51, 52, 53, 54, 55]},
                             {64: [60, 61, 62, 63, 64, 65]})
        for run in sweep["runs"]:
            run["variant"] = {"base": "v:1", "new": "v:2:b"}[run["variant"]]
        for entry in sweep["settings"]["variants"]:
            entry["label"] = {"base": "v:1", "new": "v:2:b"}[entry["label"]]
        save(self.a, sweep)
        result, _ = self.compared(f"{self.a}:v:1", f"{self.a}:v:2:b")
        self.assertEqual([entry["name"] for entry in result["files"]], ["exp:v:1", "exp:v:2:b"])
        [row] = [row for row in result["rows"] if row["size"] == 64]
        self.assertAlmostEqual(row["changes"][0]["change_pct"], 19.05, places=2)

    def test_a_whole_file_of_variants_says_how_to_pair_it(self):
        save(self.a, two_variants("exp", {64: [50, 51, 52, 53, 54, 55]},
                                  {64: [60, 61, 62, 63, 64, 65]}))
        result = run_in_process(["compare", "--stat", "median", self.a, self.b])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"{self.a} holds the variants base, new, which never pair with the "
                      f"one pelkin of {self.b}: name one as {self.a}:new to compare it",
                      result.stderr)
        # The notes of unpaired cells name the variant.
        self.assertIn(f"# 64 same-llc new: only in {self.a}", result.stdout.splitlines())

    def test_a_variant_the_file_lacks_is_an_error(self):
        save(self.a, two_variants("exp", {64: [50] * 6}, {64: [60] * 6}))
        for argument, message in ((f"{self.a}:old", f"{self.a} has no variant 'old'; it has: "
                                                    "base, new"),
                                  (f"{self.b}:x", f"{self.b} has no variant 'x'; it has: one "
                                                  "pelkin, unlabelled"),
                                  (self.path("gone.json:x"), "cannot read"),
                                  # A folder with ':' in its name is no variant.
                                  (f"{self.tmp}:x/a.json", f"cannot read {self.tmp}:x/a.json")):
            with self.subTest(argument=argument):
                result = run_in_process(["compare", self.a, argument])
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)

    def test_a_file_whose_name_holds_a_colon_is_read_whole(self):
        odd = self.path("run:1.json")
        save(odd, load(self.b))
        result, _ = self.compared(self.a, odd)
        self.assertEqual(result["files"][1]["path"], odd)


class TableTests(SavedSweeps):
    def setUp(self):
        super().setUp()
        # Two of four runs in the fast state each; the kernel's time per GiB
        # up 20% in B, pelkin's own the same, and no change called.
        for path, values in ((self.a, [100, 60, 61, 99]), (self.b, [95, 60, 94, 61])):
            sweep = saved_sweep(os.path.basename(path), {64: values})
            for run in sweep["runs"]:
                run.update(user_s_per_gib=0.1, sys_s_per_gib=1.0 if path == self.a else 1.2)
            save(path, sweep)
        self.documents = [document.load_sweep(path) for path in (self.a, self.b)]

    def test_runs_tested_units_and_moved_only_with_a_change(self):
        result = sweeps.compare_sweeps(self.documents, [self.a, self.b], "peak")
        header, rows = terminal(result)
        self.assertIn("A peak MiB/s", header)
        self.assertIn("~ (p=0.333 n=2+2)", rows["64"])  # 4+4 runs, 2+2 tested
        self.assertIn("+20.0%", rows["64"])
        self.assertNotIn("moved", rows["64"])
        self.assertIn("(1 cell)", rows["geomean"])

    def test_the_ratio_is_named_with_the_rate_beside_it(self):
        for path in (self.a, self.b):
            sweep = load(path)
            sweep["runs"] += [{**run, "program": "reference", "mib_s": 100}
                              for run in sweep["runs"] if not run["warmup"]]
            save(path, sweep)
        documents = [document.load_sweep(path) for path in (self.a, self.b)]
        header, rows = terminal(sweeps.compare_sweeps(documents, [self.a, self.b]))
        self.assertIn("A pelkin/reference", header)
        self.assertIn("A median MiB/s", header)
        self.assertRegex(rows["64"], r"^\s*64 .* 0\.8000 .* 80\.0 ")


class VersionTests(unittest.TestCase):
    def test_variants_of_one_version_are_that_version_and_others_are_each_named(self):
        from pelkin_measure.compare.files import versions_text

        def sweep(*versions):
            settings = document.Settings(variants=[{"label": label, "version": version}
                                                   for label, version in zip("ab", versions)])
            return document.SweepDocument("", settings, document.SweepContext())
        for versions, text in ((("pelkin 1",), "pelkin 1"),
                               (("pelkin 1", "pelkin 1"), "pelkin 1"),
                               (("pelkin 1", "pelkin 2"), "a=pelkin 1, b=pelkin 2")):
            with self.subTest(versions=versions):
                self.assertEqual(versions_text(sweep(*versions)), text)

