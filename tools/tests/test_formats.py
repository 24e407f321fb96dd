"""--format and the exports: the sweep's, show's and compare's standard
output as the aligned table, TSV, CSV, Markdown or JSON, on a terminal and
piped, and --export-csv and --export-markdown written as --json is; CSV
read back by Python's csv, Markdown held to the shape of a table."""

import csv
import json
import os
import re
import unittest

from support import (COUNTING_PELKIN, SWEEP, TESTDATA, SavedSweeps, run_in_process,
                     run_on_terminal)
from types import SimpleNamespace

from pelkin_measure.cli.history import SWEEP_COLUMNS
from pelkin_measure.render import columns, tsv
from pelkin_measure.render.table import render_markdown, render_text

SHOWN = os.path.join(TESTDATA, "show", "sweep.json")


def read_csv(text):
    """The rows of a CSV text, header first."""
    return list(csv.reader(text.splitlines()))


def markdown_table(test, lines):
    """The cells of a Markdown table, after checking its shape: a header, a
    separator of --- or ---: for each column, then rows of as many cells."""
    split = [re.split(r"(?<!\\)\|", line)[1:-1] for line in lines]
    for line in lines:
        test.assertTrue(line.startswith("| ") and line.endswith(" |"), line)
    test.assertTrue(all(re.fullmatch(r" -{3}:? ", cell) for cell in split[1]), lines[1])
    test.assertEqual({len(cells) for cells in split}, {len(split[0])}, lines)
    return [[cell.strip() for cell in cells] for cells in [split[0], *split[2:]]]


class ColumnListTests(unittest.TestCase):
    def test_each_tsv_field_has_a_place_of_its_own_and_none_is_left_out(self):
        for name, listed in (("throughput", columns.THROUGHPUT), ("latency", columns.LATENCY)):
            with self.subTest(name):
                places = sorted(place for column in listed for place, _, _ in column.tsv)
                self.assertEqual(places, list(range(1, len(places) + 1)))


class FormatTests(SavedSweeps):
    def sweep(self, *args):
        """A sweep whose figures are the same every time: the calls counted
        afresh, in the order of one seed."""
        self.fake_pelkin(COUNTING_PELKIN)
        self.forget_calls()
        return self.sweep_in_process("--sizes", "64,4K", "--repeat", "6", "--placement",
                                     "none", "--no-warmup", "--seed", "1", *args)

    def test_the_sweep_in_every_format(self):
        tsv_out = self.sweep("--format", "tsv").stdout.splitlines()
        rows = [line.split("\t") for line in tsv_out if not line.startswith("#")]
        self.assertEqual(rows[0], list(tsv.HEADER))
        # CSV: the TSV's columns and figures (the CPU's vary from sweep to
        # sweep: the exports' test holds CSV to the TSV of one sweep), no '#'
        # lines.
        result = self.sweep("--format", "csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([row[:5] for row in read_csv(result.stdout)],
                         [row[:5] for row in rows])
        # Markdown: the terminal's columns, no '#' lines either.
        result = self.sweep("--format", "markdown")
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = markdown_table(self, result.stdout.splitlines())
        self.assertEqual(cells[0][:3], ["size", "median MiB/s", "95% interval"])
        self.assertEqual([row[0] for row in cells[1:]], ["64", "4K"])
        # The aligned table, asked for where auto would give TSV.
        result = self.sweep("--format", "table")
        lines = [line for line in result.stdout.splitlines() if not line.startswith("#")]
        self.assertTrue(lines[0].startswith("size  median MiB/s"), lines)

    def test_auto_on_a_terminal_and_piped_and_a_format_on_a_terminal(self):
        self.fake_pelkin(COUNTING_PELKIN)
        command = [*SWEEP, "--pelkin", os.path.join(self.bin, "pelkin"), "--sizes", "64",
                   "--repeat", "6", "--placement", "none", "--no-warmup"]
        terminal = run_on_terminal(command, cwd=self.user_dir).stdout.splitlines()
        self.assertIn("size  median MiB/s  95% interval", "\n".join(terminal))
        piped = self.sweep_in_process("--sizes", "64", "--repeat", "6", "--placement", "none",
                                      "--no-warmup").stdout
        self.assertIn("\t".join(tsv.HEADER), piped)
        as_csv = run_on_terminal([*command, "--format", "csv"], cwd=self.user_dir)
        self.assertEqual(read_csv(as_csv.stdout)[0], list(tsv.HEADER))

    def test_exports_are_written_as_the_json_is(self):
        exported = self.path("table.csv"), self.path("table.md")
        result = self.sweep("--export-csv", exported[0], "--export-markdown", exported[1],
                            "--format", "tsv")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in result.stdout.splitlines()
                if not line.startswith("#")]
        with open(exported[0], newline="") as f:
            self.assertEqual(list(csv.reader(f)), rows)
        with open(exported[1]) as f:
            self.assertEqual(len(markdown_table(self, f.read().splitlines())), 3)
        # A device is written in place.
        self.assertEqual(self.sweep("--export-csv", os.devnull).returncode, 0)
        # Checked before the first run: a folder that is not there, or '-'.
        self.forget_calls()
        for options in (["--export-csv", self.path("none/table.csv")],
                        ["--export-markdown", self.path("none/table.md")]):
            with self.subTest(options=options):
                result = self.sweep(*options)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(options[1], result.stderr)
                self.assertEqual(self.calls(), [])
        self.assertEqual(self.sweep("--export-csv", "-").returncode, 2)

    def test_show_and_compare_in_every_format(self):
        shown = {name: run_in_process(["show", SHOWN, "--format", name])
                 for name in ("tsv", "csv", "markdown", "json")}
        for result in shown.values():
            self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in shown["tsv"].stdout.splitlines()
                if not line.startswith("#")]
        self.assertEqual(read_csv(shown["csv"].stdout), rows)
        self.assertEqual(len(markdown_table(self, shown["markdown"].stdout.splitlines())), 3)
        self.assertEqual(json.loads(shown["json"].stdout)["label"], "fixture")
        self.assertEqual(run_in_process(["show", SHOWN, SHOWN, "--format", "json"]).returncode,
                         2)
        compared = {name: run_in_process(["compare", self.a, self.b, "--format", name])
                    for name in ("tsv", "csv", "markdown", "json")}
        for result in compared.values():
            self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in compared["tsv"].stdout.splitlines()
                if not line.startswith("#")]
        self.assertEqual(read_csv(compared["csv"].stdout), rows)
        markdown = compared["markdown"].stdout.split("\n\n")
        self.assertTrue(markdown[0].startswith("- A: before"), markdown[0])
        table = markdown_table(self, markdown[1].splitlines())
        self.assertEqual(len(table), len(rows))
        self.assertEqual(json.loads(compared["json"].stdout)["stat"], "peak")
        self.assertEqual(run_in_process(["compare", self.a, self.b, "--json", "-",
                                         "--format", "csv"]).returncode, 2)

    def test_a_column_keeps_its_side_whatever_its_values_look_like(self):
        # A kernel release that reads as a number beside one that does not,
        # and a sweep's id that is a figure beside ids of another width.
        sweeps = [SimpleNamespace(id=number, when="2099-01-05 09:00", machine="m", hostname="h",
                                  kernel=kernel, version="0.4.0", label=None,
                                  metric="throughput", run_count=runs, digest="d")
                  for number, kernel, runs in ((9, "6.19.0", 12), (10, "6.1.0-18-amd64", 120))]
        lines = render_text(SWEEP_COLUMNS, sweeps)
        kernel = lines[0].index("kernel")
        self.assertEqual([line[kernel:kernel + 14].rstrip() for line in lines],
                         ["kernel", "6.19.0", "6.1.0-18-amd64"])
        self.assertEqual([line[:5] for line in lines], ["sweep", "    9", "   10"])
        self.assertEqual(render_markdown(SWEEP_COLUMNS, sweeps)[1].split("|")[1:-1],
                         [" ---: ", " --- ", " --- ", " --- ", " --- ", " --- ", " --- ",
                          " --- ", " ---: "])

    def test_a_short_header_on_a_terminal_and_quiet_for_the_table_alone(self):
        comments = lambda text: [line for line in text.splitlines() if line.startswith("# ")]
        verbose = run_on_terminal([*SWEEP, "show", SHOWN, "--verbose"]).stdout
        brief = comments(run_on_terminal([*SWEEP, "show", SHOWN]).stdout)
        self.assertEqual(brief, ["# machine: AMD EPYC, 15 cores, box",
                                 "# kernel: 6.1.0-18-amd64",
                                 "# placement: 9:10; 8 rounds of 150 ms runs",
                                 "# pelkin: pelkin 0.4.0 (commit 1a2b3c4)"])
        # The full context with --verbose, as the TSV has it.
        self.assertEqual(comments(verbose), comments(run_in_process(["show", SHOWN]).stdout))
        self.fake_pelkin(COUNTING_PELKIN)
        command = [*SWEEP, "--pelkin", os.path.join(self.bin, "pelkin"), "--sizes", "64",
                   "--repeat", "2", "--placement", "none", "--no-warmup"]
        self.assertLessEqual(len(comments(run_on_terminal(command, cwd=self.user_dir).stdout)),
                             4)
        # --quiet: the TSV alone piped, and no summary of the warnings (two
        # rounds give every cell one: no interval).
        loud = self.sweep_in_process("--sizes", "64", "--repeat", "2", "--placement", "none")
        self.assertIn("warning", loud.stderr)
        quiet = self.sweep_in_process("--sizes", "64", "--repeat", "2", "--placement", "none",
                                      "--quiet", "--no-reference")
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        self.assertEqual(comments(quiet.stdout), [])
        self.assertEqual(quiet.stdout.splitlines()[0].split("\t"), list(tsv.HEADER))
        self.assertNotIn("warning", quiet.stderr)

    def test_colour_for_verdicts_and_warnings_on_a_terminal_with_auto_alone(self):
        colourless = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
        command = [*SWEEP, "compare", self.a, self.b]
        self.assertIn("\x1b[32mfaster\x1b[0m", run_on_terminal(command, env=colourless).stdout)
        self.assertIn("\x1b[33mwarning:\x1b[0m",
                      run_on_terminal([*SWEEP, "show", SHOWN], env=colourless).stderr)
        for env, options in ((colourless, ["--format", "table"]), (os.environ, []),
                             (colourless, ["--format", "tsv"])):
            with self.subTest(no_color="NO_COLOR" in env, options=options):
                result = run_on_terminal([*command, *options], env=dict(env))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("\x1b[", result.stdout + result.stderr)

    def test_the_summary_under_the_table_sets_each_variant_against_the_first(self):
        pelkin = self.fake_pelkin(COUNTING_PELKIN)
        result = run_in_process(["--pelkin", f"a={pelkin}", "--pelkin", f"b={pelkin}",
                                 "--sizes", "64,4K", "--repeat", "6", "--placement", "none",
                                 "--no-warmup", "--format", "table"], cwd=self.user_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = result.stdout.split("\n\n")[-1].splitlines()
        self.assertEqual([re.sub(r"[0-9.]+", "N", line) for line in summary],
                         ["b Nx [N-N] a at N", "b Nx [N-N] a at NK"])
        # Not in TSV, nor with --quiet.
        for options in (["--format", "tsv"], ["--format", "table", "--quiet"]):
            result = run_in_process(["--pelkin", f"a={pelkin}", "--pelkin", f"b={pelkin}",
                                     "--sizes", "64", "--repeat", "6", "--placement", "none",
                                     "--no-warmup", *options], cwd=self.user_dir)
            self.assertNotIn(" a at ", result.stdout)
