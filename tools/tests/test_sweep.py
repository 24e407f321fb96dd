"""Tests of a sweep's rounds, order, warm-up, statistics, JSON and
progress, end to end against small fake pelkin programs."""

import hashlib
import json
import os
import shutil
import unittest

from support import (ALLOWED, CLUSTERED_PELKIN, COUNTING_PELKIN, FakeSweep, load,
                     run_in_process, run_on_terminal, table_rows)
from pelkin_measure.core.sizes import human_size
from pelkin_measure.render import tsv


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class SweepTests(FakeSweep):
    def test_rounds_statistics_and_json(self):
        self.fake_pelkin(COUNTING_PELKIN, version="pelkin 9.8.7 (commit abc1234)")
        cpu = ALLOWED[-1]
        out = self.path("sweep.json")
        args = ["--sizes", "64,128", "--placement", f"none,{cpu}:{cpu}", "--repeat", "6",
                "--seed", "42", "--json", out, "--label", "fake"]
        result = self.sweep_in_process(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        comments, rows = table_rows(result.stdout)
        self.assertIn("# runs: 6 rounds of 150 ms runs, one warm-up per cell, cells in "
                      "an order shuffled from seed 42", comments)
        self.assertIn("# label: fake", comments)
        document = load(out)
        self.assertEqual(document["schema"], "pelkin-sweep/2")
        self.assertTrue(document["complete"])
        self.assertEqual(document["settings"]["seed"], 42)
        self.assertEqual(document["context"]["pelkin_version"], "pelkin 9.8.7 (commit abc1234)")
        for key in ("date", "hostname", "kernel_release", "kernel_version", "cpu_model",
                    "cores", "threads_per_core", "cpufreq", "vulnerabilities",
                    "default_pipe_capacity", "pipe_max_size", "load_average_before",
                    "load_average_after", "fingerprint"):
            self.assertIn(key, document["context"])
        # Read at the start, and what the CPUs used went through at the end.
        fingerprint = document["context"]["fingerprint"]
        self.assertIn(f"# machine: {fingerprint['machine']} (a digest of the CPU model and "
                      "counts, caches, memory and hypervisor)", comments)
        self.assertIsNotNone(fingerprint["observed"]["seconds"])
        runs = document["runs"]
        cells = {(64, "none"), (128, "none"), (64, f"{cpu}:{cpu}"), (128, f"{cpu}:{cpu}")}
        # Warm-ups first, then every cell once a round, in shuffled orders.
        self.assertEqual([run["round"] for run in runs], sorted(r for r in range(7) for _ in cells))
        orders = [[(run["size"], run["placement"]) for run in runs if run["round"] == r]
                  for r in range(7)]
        for order in orders:
            self.assertEqual(set(order), cells)
        self.assertGreater(len({tuple(order) for order in orders}), 1)
        # The figures are the call numbers, so the statistics are known.
        self.assertEqual([run["mib_s"] for run in runs], list(range(1, 29)))
        for (size, placement), row in rows.items():
            values = sorted(run["mib_s"] for run in runs if run["size"] == size
                            and run["placement"] == placement and run["round"] > 0)
            self.assertEqual(float(row["median_mib_s"]), (values[2] + values[3]) / 2)
            self.assertEqual((float(row["min_mib_s"]), float(row["max_mib_s"]), row["runs"]),
                             (values[0], values[-1], "6"))
            # Six runs: the 95% interval is their range.
            self.assertEqual((float(row["ci_low_mib_s"]), float(row["ci_high_mib_s"])),
                             (values[0], values[-1]))
        self.assertEqual(rows[64, f"{cpu}:{cpu}"]["cpus"], f"{cpu}:{cpu}")
        self.assertEqual(rows[64, "none"]["cpus"], "any")
        for run in runs:
            for key in ("user_s_per_gib", "sys_s_per_gib", "vcsw_per_mib", "ivcsw_per_mib",
                        "wall_s", "sender_cpus", "receiver_cpus"):
                self.assertIn(key, run)
        # The fake sender ran where it was put, or where the sweep may run.
        for call, run in zip(self.calls(), runs, strict=True):
            self.assertEqual(call["cpus"], ALLOWED if run["placement"] == "none" else [cpu])
        # The same seed gives the same order.
        self.forget_calls()
        again = self.path("again.json")
        self.assertEqual(self.sweep_in_process(*args[:-4], "--json", again).returncode, 0)
        self.assertEqual([(r["size"], r["placement"]) for r in load(again)["runs"]],
                         [(r["size"], r["placement"]) for r in runs])
        self.assert_cleaned_up()

    def test_json_to_standard_output_comes_alone(self):
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.sweep_in_process("--sizes", "64,4K", "--repeat", "1", "--json", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual([run["size"] for run in document["runs"]].count(4096), 2)
        # The table goes to standard error instead, whole.
        table = "".join(line + "\n" for line in result.stderr.splitlines()
                        if not line.startswith("pelkin-sweep: "))
        self.assertEqual(set(table_rows(table)[1]),
                         {(cell["size"], cell["placement"]) for cell in document["cells"]})
        self.assertEqual(os.listdir(self.user_dir), [])

    def test_a_pelkin_in_a_folder_named_with_a_newline_keeps_the_table_whole(self):
        # The path is recorded as it is and shown escaped in the '#' lines.
        self.fake_pelkin(COUNTING_PELKIN)
        folder = self.path("new\nline\tand tab")
        os.mkdir(folder)
        for name in ("pelkin", "pelkin_sink"):
            shutil.copy(os.path.join(self.bin, name), folder)
        out = self.path("odd.json")
        result = run_in_process(["--pelkin", os.path.join(folder, "pelkin"), "--sizes", "64",
                                 "--repeat", "1", "--no-reference", "--json", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        header = lines.index("\t".join(tsv.HEADER))
        self.assertTrue(all(line.startswith("# ") for line in lines[:header]), lines)
        self.assertIn("new\\x0aline\\x09and tab", result.stdout)
        self.assertEqual(load(out)["settings"]["variants"][0]["pelkin"],
                         os.path.join(folder, "pelkin"))
        shown = run_in_process(["show", out])
        self.assertEqual((shown.returncode, shown.stdout), (0, result.stdout))

    def test_placement_sets_the_senders_cpus(self):
        self.fake_pelkin(COUNTING_PELKIN)
        sender, receiver = ALLOWED[0], ALLOWED[-1]
        pair = f"{sender}:{receiver}"
        for option, described, cpus in (
                (["--placement", pair], f"{pair} (sender CPU {sender}, receiver CPU "
                                        f"{receiver})", [sender]),
                (["--pin", str(receiver)], f"pin (both ends on CPUs {receiver})", [receiver])):
            with self.subTest(option=option):
                self.forget_calls()
                result = self.sweep_in_process("--sizes", "64", "--repeat", "1", "--no-warmup",
                                               *option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"# placement: {described}", result.stdout)
                [call] = self.calls()
                self.assertEqual(call["cpus"], cpus)
                self.assert_cleaned_up()

    def test_warm_up_runs_of_each_cell_come_first_and_are_not_counted(self):
        self.fake_pelkin(COUNTING_PELKIN)
        out = self.path("sweep.json")
        for options, count, said in ((["--warmup-runs", "2"], 2, "2 warm-ups per cell"),
                                     ([], 1, "one warm-up per cell"),
                                     (["--no-warmup"], 0, "no warm-up"),
                                     (["--warmup-runs", "0"], 0, "no warm-up")):
            with self.subTest(options=options):
                self.forget_calls()
                result = self.sweep_in_process("--sizes", "64,128", "--repeat", "2",
                                               "--placement", "none", "--json", out, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"# runs: 2 rounds of 150 ms runs, {said}, ", result.stdout)
                document = load(out)
                self.assertEqual(document["settings"]["warmup"], count)
                runs = document["runs"]
                self.assertEqual([(run["round"], run["warmup"]) for run in runs],
                                 [(0, True)] * 2 * count + [(1, False)] * 2 + [(2, False)] * 2)
                # The figures are the call numbers: the warm-ups' are left out.
                _, rows = table_rows(result.stdout)
                self.assertEqual(float(rows[(64, "none")]["min_mib_s"]),
                                 min(run["mib_s"] for run in runs
                                     if run["size"] == 64 and not run["warmup"]))
        for options in (["--warmup-runs", "2", "--no-warmup"], ["--warmup-runs", "-1"],
                        ["--warmup-runs", "101"]):
            with self.subTest(options=options):
                self.assertEqual(self.sweep_in_process("--sizes", "64", *options).returncode, 2)

    def test_every_program_run_is_recorded_by_its_digest(self):
        pelkin = self.fake_pelkin(COUNTING_PELKIN, version="pelkin 9.8.7 (commit abc1234)")
        out = self.path("sweep.json")
        result = self.sweep_in_process("--sizes", "64", "--repeat", "1", "--placement", "none",
                                       "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        document = load(out)
        digests = {path: sha256_of(path)
                   for path in (pelkin, os.path.join(self.bin, "pelkin_sink"))}
        self.assertEqual(document["context"]["program_sha256"], digests)
        self.assertEqual(document["settings"]["variants"][0]["sha256"], digests[pelkin])

    def test_a_sweep_without_the_reference_says_so_once(self):
        self.fake_pelkin(COUNTING_PELKIN)
        out = self.path("sweep.json")
        result = self.sweep_in_process("--sizes", "64,128", "--repeat", "2", "--placement",
                                       "none", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        said = (f"pelkin-sweep: no pelkin_raw_pipe beside pelkin (looked for "
                f"{os.path.join(self.bin, 'pelkin_raw_pipe')}); measuring without it\n")
        self.assertEqual(result.stderr.count(said), 1, result.stderr)
        self.assertIsNone(load(out)["settings"]["reference"])
        # Asked for, it must be there; turned off, nothing is said.
        self.assertEqual(self.sweep_in_process("--sizes", "64", "--reference").returncode, 1)
        quiet = self.sweep_in_process("--sizes", "64", "--repeat", "1", "--no-reference")
        self.assertNotIn("pelkin_raw_pipe", quiet.stderr)

    def test_spread_is_summed_up_with_details_on_request(self):
        self.fake_pelkin(CLUSTERED_PELKIN)
        out = self.path("sweep.json")
        args = ["--sizes", "64", "--repeat", "8", "--no-warmup", "--placement", "none",
                "--json", out]
        summary = ["pelkin-sweep: warning: 1 of 1 cell is noisy (wide interval, modes); "
                   "likely cause: the scheduler places the two ends",
                   "pelkin-sweep: wide interval: 64\n", "pelkin-sweep: modes: 64\n"]
        details = ["pelkin-sweep: warning: 64 none: the 95% interval",
                   "pelkin-sweep: warning: 64 none: the runs fall into clusters (4 runs at"]
        for verbose in (False, True):
            with self.subTest(verbose=verbose):
                result = self.sweep_in_process(*args, *(["--verbose"] if verbose else []))
                self.assertEqual(result.returncode, 0, result.stderr)
                for line in summary:
                    self.assertIn(line, result.stderr)
                self.assertLess(result.stderr.index(summary[0]),
                                result.stderr.index(summary[1]))
                for line in details:
                    self.assertEqual(line in result.stderr, verbose, result.stderr)
                self.assertEqual("--verbose, and" in result.stderr, not verbose)
                [cell] = load(out)["cells"]
                self.assertEqual(cell["flags"], {"no_interval": False, "wide_interval": True,
                                                 "clusters": True, "lone_peak": False,
                                                 "busy": False})
                self.assertEqual(len(cell["warnings"]), 2)
                self.assertEqual([mode["runs"] for mode in cell["clusters"]], [4, 4])

    def test_terminal_shows_progress_an_aligned_table_and_bar_chart(self):
        self.fake_pelkin(COUNTING_PELKIN)
        out = self.path("sweep.json")
        result = run_on_terminal(
            self.command("--sizes", "64,4K", "--repeat", "2", "--seed", "1", "--json", out),
            cwd=self.user_dir, env=dict(os.environ, COLUMNS="50"))
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = load(out)["cells"]
        lines = result.stdout.splitlines()
        comments = [line for line in lines if line.startswith("# ")]
        heading, *rows = lines[len(comments):len(comments) + 1 + len(cells)]
        # Only what varies and matters, with units: no TSV on a terminal.
        self.assertNotIn("\t", result.stdout)
        self.assertEqual(heading.split("  ")[:2], ["size", "median MiB/s"])
        self.assertNotIn("placement", heading)
        self.assertEqual([row.split()[:2] for row in rows],
                         [[human_size(cell["size"]), f"{cell['median']:.1f}"]
                          for cell in cells])
        bars = lines[len(comments) + 2 + len(cells):]
        self.assertEqual([bar.split()[:2] for bar in bars], [row.split()[:2] for row in rows])
        self.assertEqual(max(map(len, bars)), 49)
        self.assertIn("warm-up  size 64", result.stderr)
        self.assertIn("round 2/2  size 4K", result.stderr)
        self.assertIn("\r\033[K", result.stderr)

    def test_terminal_bars_name_what_tells_their_cells_apart(self):
        self.fake_pelkin(COUNTING_PELKIN)
        for option, value, labels in (("--pipe-size", "64K,1M", ["64 pipe 64K", "64 pipe 1M"]),
                                      ("--pairs", "1,2", ["64 1 pair", "64 2 pairs"])):
            with self.subTest(option):
                if option == "--pairs" and len(ALLOWED) < 4:
                    self.skipTest("needs four CPUs for two pairs")
                result = run_on_terminal(
                    self.command("--sizes", "64", option, value, "--repeat", "2"),
                    cwd=self.user_dir, env=dict(os.environ, COLUMNS="60"))
                self.assertEqual(result.returncode, 0, result.stderr)
                _, bars = result.stdout.rstrip("\n").rsplit("\n\n", 1)
                self.assertEqual([bar.rsplit(" ", 2)[0].strip() for bar in bars.splitlines()],
                                 labels)

    def test_terminal_bars_line_up_their_sizes_and_values(self):
        self.fake_pelkin(COUNTING_PELKIN)
        result = run_on_terminal(
            self.command("--sizes", "64,128", "--pipe-size", "1M,64K", "--repeat", "2"),
            cwd=self.user_dir, env=dict(os.environ, COLUMNS="60"))
        self.assertEqual(result.returncode, 0, result.stderr)
        _, bars = result.stdout.rstrip("\n").rsplit("\n\n", 1)
        bars = bars.splitlines()
        self.assertEqual(len(bars), 4)
        # Each size ends, and each figure begins, at one column for all bars.
        self.assertEqual({bar.index(" pipe ") for bar in bars}, {3})
        self.assertEqual(len({bar.index(".") for bar in bars}), 1, bars)


if __name__ == "__main__":
    unittest.main()
