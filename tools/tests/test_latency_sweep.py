"""pelkin-sweep --metric latency end to end, with a fake pelkin-latency
beside a fake pelkin and the CPU locks in a private folder."""

import json
import os
import shutil
import tempfile
import unittest

from patching import patched, with_environment
from support import (ALLOWED, REAL_BIN_DIR, SWEEP, load, process_exists, run_in_process,
                     run_on_terminal, save)
from pelkin_measure.compare import sweeps
from pelkin_measure.render import compare_table
from pelkin_measure.model import document

# A fake pelkin-latency in sh: logs its call and where it ran, and reports
# P50 plus its call number as p50 (ten and a hundred times that as p99 and
# p99.9), so that the medians are known. FAIL set: a broken report line.
FAKE = """#!/bin/sh
[ "$*" != --version ] || {{ echo "pelkin-latency 9.9.9 (fake)"; exit 0; }}
while read -r key value; do [ "$key" = Cpus_allowed_list: ] && cpus=$value; done < /proc/$$/status
echo "$(pwd) $$ $cpus $*" >> "{log}"
[ -z "{fail}" ] || {{ echo "latency: lots"; exit 0; }}
calls=0
while read -r _; do calls=$((calls + 1)); done < "{log}"
while [ "$1" = --cpus ]; do shift 2; done
p50=$(({p50} + calls))
printf '%s\\t1000\\t1.000\\t%s.000\\t%s.000\\t%s.000\\t%s.000\\t9999.000\\t%s.000\\n' \\
    "$1" $p50 $p50 $((10 * p50)) $((100 * p50)) $p50
"""


class LatencySweepTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name
        self.log = os.path.join(self.tmp, "calls.log")
        self.env = dict(os.environ, PELKIN_LOCK_DIR=os.path.join(self.tmp, "locks"),
                        TMPDIR=self.tmp)

    def build(self, name, p50=0, fail="", latency=True):
        """A folder with a fake pelkin, pelkin_sink and pelkin-latency."""
        folder = os.path.join(self.tmp, name)
        os.mkdir(folder)
        programs = {"pelkin": "#!/bin/sh\nexit 1\n", "pelkin_sink": "#!/bin/sh\n"}
        if latency:
            programs["pelkin-latency"] = FAKE.format(log=self.log, p50=p50, fail=fail)
        for program, text in programs.items():
            path = os.path.join(folder, program)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        return os.path.join(folder, "pelkin")

    def run_sweep(self, *args):
        """A latency sweep in this process, with this test's lock and
        temporary directories."""
        with with_environment(PELKIN_LOCK_DIR=self.env["PELKIN_LOCK_DIR"],
                              TMPDIR=self.tmp), patched(tempfile, "tempdir", self.tmp):
            return run_in_process(["--metric", "latency", "--seed", "7", *args])

    def calls(self):
        """[(cwd, pid, cpus, arguments)] of every fake run so far."""
        with open(self.log) as f:
            return [(fields[0], int(fields[1]), fields[2], fields[3:])
                    for fields in (line.split() for line in f)]

    @staticmethod
    def rows(stdout):
        lines = [line for line in stdout.splitlines() if not line.startswith("# ")]
        header = lines[0].split("\t")
        return header, [dict(zip(header, line.split("\t"))) for line in lines[1:]]

    def test_cells_hold_the_medians_of_each_runs_percentiles(self):
        cpu = ALLOWED[-1]
        out = os.path.join(self.tmp, "latency.json")
        result = self.run_sweep("--pelkin", self.build("a", p50=10), "--sizes", "4,64",
                                "--placement", f"{cpu}:{cpu},none", "--repeat", "6",
                                "--time", "20", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header, rows = self.rows(result.stdout)
        self.assertEqual(header[:6], ["size", "placement", "cpus", "variant", "runs", "p50_us"])
        document = load(out)
        self.assertEqual(document["settings"]["metric"], "latency")
        runs = document["runs"]
        self.assertEqual(len(runs), 4 * 7)  # a warm-up and six rounds per cell
        for row in rows:
            counted = [run for run in runs if not run["warmup"] and run["size"] == int(row["size"])
                       and run["placement"] == row["placement"]]
            self.assertEqual(row["runs"], "6")
            for figure in ("p50", "p99", "p99.9"):
                values = sorted(run["latency_us"][figure] for run in counted)
                # Six runs: the median between the middle two, the interval their range.
                self.assertEqual(float(row[f"{figure}_us"]), (values[2] + values[3]) / 2)
                self.assertEqual((float(row[f"{figure}_ci_low_us"]),
                                  float(row[f"{figure}_ci_high_us"])), (values[0], values[-1]))
            self.assertEqual(row["vs_first_p50"], "-")
        self.assertTrue(all(run["mib_s"] is None and run["round_trips"] == 1000 for run in runs))
        # Pinned per end by pelkin-latency itself, or left where the sweep runs.
        for cwd, pid, cpus, arguments in self.calls():
            pinned = arguments[:2] == ["--cpus", f"{cpu}:{cpu}"]
            self.assertEqual(arguments[-1], "20")
            self.assertTrue(pinned or len(arguments) == 2, arguments)
            self.assertFalse(os.path.exists(cwd), "a working directory left behind")
            self.assertFalse(process_exists(pid))
        self.assertEqual([name for name in os.listdir(self.tmp)
                          if name.startswith("pelkin-sweep-")], [])


    def test_variants_are_paired_round_by_round(self):
        cpu = ALLOWED[-1]
        result = self.run_sweep("--pelkin", "a=" + self.build("a", p50=1000),
                                "--pelkin", "b=" + self.build("b", p50=3000),
                                "--sizes", "4", "--placement", f"{cpu}:{cpu}",
                                "--repeat", "6", "--no-warmup")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = self.rows(result.stdout)
        by_variant = {row["variant"]: row for row in rows}
        self.assertEqual(by_variant["a"]["vs_first_p50"], "-")
        # b's p50 over a's of the same round: about 3, lower is better.
        ratio = float(by_variant["b"]["vs_first_p50"])
        self.assertTrue(2.9 < ratio < 3.1, ratio)
        self.assertLess(float(by_variant["b"]["vs_first_p"]), 0.05)

    def test_few_rounds_are_summed_up_and_shown_as_a_table(self):
        out = os.path.join(self.tmp, "latency.json")
        result = self.run_sweep("--pelkin", self.build("a", p50=10), "--sizes", "4",
                                "--placement", "none", "--repeat", "2", "--time", "20",
                                "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("pelkin-sweep: warning: 1 of 1 cell is noisy (too few runs for an "
                      "interval); likely cause: the scheduler places", result.stderr)
        self.assertIn("too few runs for an interval: more rounds with --repeat", result.stderr)
        self.assertIn("pelkin-sweep: too few runs for an interval: 4\n", result.stderr)
        shown = run_on_terminal([*SWEEP, "show", out])
        self.assertEqual(shown.returncode, 0, shown.stderr)
        table = [line for line in shown.stdout.splitlines() if not line.startswith("# ")]
        self.assertEqual(table[0].split("  "),
                         ["size", "p50 µs", "95% interval", "p99 µs", "p99.9 µs"])
        [cell] = load(out)["cells"]
        self.assertEqual(table[1].split()[:3], ["4", f"{cell['p50']['median']:.2f}", "n<6"])

    def test_failures(self):
        cpu = ALLOWED[-1]
        cases = [
            ("no pelkin-latency", self.build("none", latency=False), [], 1,
             "no pelkin-latency beside pelkin"),
            ("a broken report", self.build("broken", fail="yes"), [], 1,
             "printed no report line"),
            ("the raw pipe reference", self.build("ref"), ["--reference"], 2,
             "argument --reference: not with --metric latency"),
        ]
        for what, pelkin, extra, status, message in cases:
            with self.subTest(what):
                result = self.run_sweep("--pelkin", pelkin, "--sizes", "4", "--placement",
                                        f"{cpu}:{cpu}", "--repeat", "1", *extra)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)

    @unittest.skipUnless(REAL_BIN_DIR, "needs PELKIN_BIN_DIR, the built programs")
    def test_with_the_real_pelkin_latency(self):
        cpu = ALLOWED[-1]
        out = os.path.join(self.tmp, "real.json")
        result = self.run_sweep("--pelkin", os.path.join(REAL_BIN_DIR, "pelkin"), "--sizes",
                                "4,5000", "--placement", f"{cpu}:{cpu}", "--repeat", "1",
                                "--time", "20", "--probe-time", "1", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = self.rows(result.stdout)
        self.assertEqual([row["size"] for row in rows], ["4", "5000"])
        for row in rows:
            self.assertLessEqual(float(row["p50_us"]), float(row["p99_us"]))
            self.assertLessEqual(float(row["p99_us"]), float(row["p99.9_us"]))
        document = load(out)
        self.assertTrue(document["context"]["pelkin_latency_version"].startswith(
            "pelkin-latency "))
        self.assertEqual([name for name in os.listdir(self.tmp)
                          if name.startswith("pelkin-")], [])


def latency_sweep(label, p50s, size=4):
    """A small hand-written latency sweep: six runs of one cell."""
    runs = [{"size": size, "placement": "2:3", "round": index + 1, "warmup": False,
             "mib_s": None, "latency_us": {"min": p50 / 2, "p50": p50, "p90": 2 * p50, "p99": 3 * p50,
                            "p99.9": 4 * p50, "max": 5 * p50, "mean": 1.5 * p50},
             "round_trips": 1000}
            for index, p50 in enumerate(p50s)]
    return {"schema": "pelkin-sweep/2", "label": label, "runs": runs,
            "settings": {"metric": "latency", "repeat": 6, "time_ms": 100}, "context": {}}


class LatencyFilesTest(unittest.TestCase):
    """compare and plot of saved latency sweeps."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name

    def saved(self, name, document):
        path = os.path.join(self.tmp, name)
        save(path, document)
        return path

    def test_compare_counts_a_shorter_round_trip_as_faster(self):
        before = self.saved("before.json", latency_sweep("before", [20, 21, 22, 20, 21, 23]))
        cases = [("half the time", [10, 11, 10, 12, 11, 10], "faster", -50),
                 ("twice the time", [40, 42, 41, 40, 43, 44], "slower", 100),
                 ("the same", [20, 22, 21, 23, 20, 21], "~", 0)]
        for what, p50s, verdict, change in cases:
            with self.subTest(what):
                after = self.saved("after.json", latency_sweep("after", p50s))
                result = run_in_process(["compare", "--stat", "peak", before, after])
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = [line for line in result.stdout.splitlines()
                         if not line.startswith("#")]
                row = dict(zip(lines[0].split("\t"), lines[1].split("\t")))
                self.assertEqual(row["verdict_B"], verdict)
                self.assertAlmostEqual(float(row["change_pct_B"]), change, delta=0.5)
                self.assertEqual(float(row["peak_A"]), 20)  # the shortest p50
        paths = [before, after]
        result = sweeps.compare_sweeps([document.load_sweep(path) for path in paths], paths)
        self.assertIn("A peak µs", compare_table.comparison_text(result)[3])

    def test_a_latency_and_a_throughput_sweep_are_not_set_side_by_side(self):
        latency = self.saved("latency.json", latency_sweep("latency", [20] * 6))
        throughput = self.saved("throughput.json", {
            "schema": "pelkin-sweep/2", "runs": [{"size": 4, "placement": "2:3", "round": 1,
                                                  "warmup": False, "mib_s": 3.5}]})
        for argv in (["compare", latency, throughput],
                     ["plot", throughput, latency, "-o", os.path.join(self.tmp, "x.svg")]):
            with self.subTest(argv[0]):
                result = run_in_process(argv)
                self.assertEqual(result.returncode, 1)
                self.assertIn("is a latency sweep and", result.stderr)

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_plot_draws_p50_and_p99_in_microseconds(self):
        document = latency_sweep("curve", [20, 21, 22, 20, 21, 23])
        document["runs"] += latency_sweep("curve", [30, 31, 32, 30, 31, 33], 4096)["runs"]
        picture = os.path.join(self.tmp, "curve.svg")
        result = run_in_process(["plot", self.saved("curve.json", document), "-o", picture])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(picture) as f:
            svg = f.read()
        for text in ("round trip (µs)", "curve, 2:3, p50", "curve, 2:3, p99"):
            self.assertIn(text, svg)


if __name__ == "__main__":
    unittest.main()
