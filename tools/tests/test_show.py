"""Tests of what a person reads of a sweep: `show` of a saved sweep on a
terminal and piped, against expected files in testdata/show, its runs and
its errors, and the summary of the warnings."""

import json
import os
import unittest

from support import (CLUSTERED_PELKIN, SWEEP, TESTDATA, FakeSweep, load, run_in_process,
                     run_on_terminal, save)
from pelkin_measure.model.cell_records import read_cells
from pelkin_measure.render.warning_summary import summary_lines

SHOWN = os.path.join(TESTDATA, "show")
FIXTURE = os.path.join(SHOWN, "sweep.json")


def expected(name):
    with open(os.path.join(SHOWN, name)) as f:
        return f.read()


class ShowTests(FakeSweep):
    def test_a_saved_sweep_on_a_terminal_and_piped(self):
        # Two sizes with the reference beside every run; 64K in two modes.
        for terminal, name in ((False, "sweep.tsv"), (True, "sweep.txt")):
            with self.subTest(terminal=terminal):
                command = ["show", FIXTURE]
                result = run_on_terminal([*SWEEP, *command]) if terminal \
                    else run_in_process(command)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected(name))
                self.assertEqual(result.stderr, expected("warnings.txt"))

    def test_runs_are_listed_in_the_order_run(self):
        document = load(FIXTURE)
        piped = run_in_process(["show", "--runs", FIXTURE])
        self.assertEqual(piped.returncode, 0, piped.stderr)
        lines = [line for line in piped.stdout.splitlines() if not line.startswith("#")]
        self.assertEqual(lines[0].split("\t"),
                         ["size", "round", "warmup", "program", "mib_s", "user_s", "sys_s",
                          "voluntary_switches", "involuntary_switches"])
        rows = [dict(zip(lines[0].split("\t"), line.split("\t"))) for line in lines[1:]]
        self.assertEqual([(int(row["size"]), row["program"], float(row["mib_s"]))
                          for row in rows],
                         [(run["size"], run["program"], round(run["mib_s"], 2))
                          for run in document["runs"]])
        terminal = run_on_terminal([*SWEEP, "show", "--runs", FIXTURE])
        heading = [line for line in terminal.stdout.splitlines() if line.startswith("size")]
        self.assertEqual(heading[0].split()[:4], ["size", "round", "program", "MiB/s"])
        self.assertIn("warm-up", terminal.stdout)

    def test_show_prints_what_the_sweep_printed(self):
        self.fake_pelkin(CLUSTERED_PELKIN)
        out = self.path("sweep.json")
        swept = self.sweep_in_process("--sizes", "64,128", "--repeat", "8", "--json", out,
                                      "--label", "again", "--placement", "none")
        self.assertEqual(swept.returncode, 0, swept.stderr)
        shown = run_in_process(["show", out])
        self.assertEqual((shown.returncode, shown.stdout), (0, swept.stdout))
        # The summary too, but for the note on the reference the sweep lacked.
        self.assertTrue(swept.stderr.endswith(shown.stderr), (swept.stderr, shown.stderr))

    def test_what_the_cpus_went_through_is_said_again(self):
        document = load(FIXTURE)
        fingerprint = load(os.path.join(TESTDATA, "gate", "a.json"))["context"]["fingerprint"]
        fingerprint["observed"]["steal_percent"] = 4.2
        document["context"]["fingerprint"] = fingerprint
        stolen = self.path("stolen.json")
        save(stolen, document)
        shown = run_in_process(["show", stolen])
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("warning: the hypervisor took 4.2% of CPUs 1-2 during the sweep",
                      shown.stderr)

    def test_text_from_the_file_reaches_no_terminal_raw(self):
        # A shared file may hold anything: a host name with a tab, a
        # reference's path, a variant's version and a cell's warning with
        # terminal controls. Shown escaped, on a terminal and piped, in show,
        # show --verbose and compare; the JSON keeps them as they are.
        raw = "\x1b]0;owned\x07\r\x1b[2J"
        document = load(FIXTURE)
        document["context"]["hostname"] = "box\twith" + raw
        document["settings"]["reference"] = "/opt/" + raw + "/pelkin_raw_pipe"
        document["settings"]["variants"][0]["version"] = "pelkin 9" + raw
        document["cells"][0]["warnings"] = ["odd" + raw]
        fingerprint = load(os.path.join(TESTDATA, "gate", "a.json"))["context"]["fingerprint"]
        other = json.loads(json.dumps(fingerprint))
        other["kernel"]["version"] += raw
        other["kernel"]["cmdline"]["isolcpus"] = "2-3" + raw
        document["context"]["fingerprint"] = fingerprint
        mine = self.path("mine.json")
        save(mine, document)
        document["context"]["fingerprint"] = other
        theirs = self.path("theirs.json")
        save(theirs, document)
        commands = [["show", mine], ["show", "--verbose", mine], ["show", "--runs", mine],
                    ["compare", mine, theirs]]
        for command in commands:
            for terminal in (False, True):
                with self.subTest(command=command, terminal=terminal):
                    result = run_on_terminal([*SWEEP, *command]) if terminal \
                        else run_in_process(command)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    for byte in "\x1b\x07\r":
                        self.assertNotIn(byte, result.stdout + result.stderr)
                    if not terminal and command[1] != "--runs":
                        self.assertIn("\\x1b]0;owned\\x07\\x0d", result.stdout + result.stderr)
        self.assertEqual(load(theirs)["context"]["fingerprint"]["kernel"]["cmdline"]["isolcpus"],
                         "2-3" + raw)
        # A failure's message names the file escaped too.
        missing = run_in_process(["show", self.path("gone" + raw + ".json")])
        self.assertEqual(missing.returncode, 1)
        self.assertIn("gone\\x1b]0;owned\\x07\\x0d", missing.stderr)
        self.assertNotIn("\x1b", missing.stderr)

    def test_errors(self):
        no_cells = self.path("no-cells.json")
        save(no_cells, {"schema": "pelkin-sweep/2", "runs": []})
        bad_cell = self.path("bad-cell.json")
        document = load(FIXTURE)
        del document["cells"][1]["median"]
        save(bad_cell, document)
        incomplete = self.path("incomplete.json")
        document = load(FIXTURE)
        document.update(complete=False, error="interrupted")
        save(incomplete, document)
        cases = [([self.path("missing.json")], 1, "cannot read"),
                 ([no_cells], 1, "holds no cells, only runs"),
                 ([FIXTURE, bad_cell], 1, "bad-cell.json: its cells are not as pelkin-sweep "
                                          "writes them (KeyError: 'median')"),
                 ([], 2, "the following arguments are required"),
                 ([incomplete], 0, "warning: " + incomplete + " is incomplete (interrupted)")]
        for files, status, message in cases:
            with self.subTest(files=files):
                result = run_in_process(["show", *files])
                self.assertEqual(result.returncode, status)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)


def cell(size, placement="same-llc", **flags):
    return {"size": size, "placement": placement, "variant": "", "pipe_size": 65536,
            "pairs": 1, "runs": 10, "flags": flags}


class SummaryTests(unittest.TestCase):
    def test_one_summary_and_a_line_per_kind(self):
        quiet = cell(64)
        cases = [
            ([quiet, cell(128)], []),
            ([quiet, cell(1024, wide_interval=True), cell(4096, wide_interval=True,
                                                          clusters=True)],
             ["warning: 2 of 3 cells are noisy (wide interval, modes); likely cause: X",
              "wide interval: 1K, 4K", "modes: 4K"]),
            # Only what tells the cells apart names them.
            ([cell(64, busy=True), cell(64, "same-cpu", no_interval=True, lone_peak=True)],
             ["warning: 2 of 2 cells are noisy (too few runs for an interval, peak on one "
              "run, preempted by other work); likely cause: X",
              "too few runs for an interval: 64 same-cpu", "peak on one run: 64 same-cpu",
              "preempted by other work: 64 same-llc"]),
            # A latency cell has no flags: too few runs is all it can show.
            ([{"size": 64, "placement": "p", "variant": "", "runs": 3}],
             ["warning: 1 of 1 cell is noisy (too few runs for an interval); likely cause: X",
              "too few runs for an interval: 64"]),
        ]
        for cells, lines in cases:
            with self.subTest(cells=json.dumps(cells)):
                self.assertEqual(summary_lines(read_cells(cells),
                                               "likely cause: X"), lines)


if __name__ == "__main__":
    unittest.main()
