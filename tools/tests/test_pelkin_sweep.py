"""Tests of tools/pelkin-sweep, mostly against small fake pelkin programs.

Set PELKIN_BIN_DIR to the folder holding the built pelkin and pelkin_sink
to also run short sweeps with the real programs.
"""

import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, os.pardir, "pelkin-sweep")
REAL_BIN_DIR = os.environ.get("PELKIN_BIN_DIR")
RUN_TIMEOUT = 60
ALLOWED = sorted(os.sched_getaffinity(0))

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, os.pardir))
from pelkin_measure import cli, report, stats, units  # noqa: E402


# Every fake logs each call (its arguments, working directory, pid, CPUs
# and the pid of any helper it starts) and insists on the directory pelkin
# needs. VERSION, if set, is what it answers to --version.
FAKE_PRELUDE = """\
import json, os, stat, subprocess, sys, time
LOG = {log!r}
VERSION = {version!r}
if sys.argv[1:] == ["--version"]:
    if VERSION:
        print(VERSION)
        sys.exit(0)
    sys.exit("usage: pelkin <message_size> <time to run>")
size = int(sys.argv[1])
def log(**entry):
    entry.update(argv=sys.argv[1:], cwd=os.getcwd(), pid=os.getpid(),
                 cpus=sorted(os.sched_getaffinity(0)))
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\\n")
if not (stat.S_ISFIFO(os.stat("the_named_pipe").st_mode)
        and os.access("pelkin_sink", os.X_OK)):
    sys.exit("fake: working directory not prepared")
"""

# Reports the call number as its throughput, so the statistics are known.
COUNTING_PELKIN = """\
log()
calls = sum(1 for _ in open(LOG))
print(f"{size}\\t{calls}")
"""

# Fails for 128-byte messages, in the way given by MODE.
FAILING_PELKIN = """\
log()
if size != 128:
    print(f"{size}\\t100.5")
elif MODE == "exit":
    sys.exit("fake: cannot open the_named_pipe")
elif MODE == "silent":
    pass
elif MODE == "garbage":
    print("throughput: lots")
elif MODE == "other size":
    print("64\\t100.5")
"""

# Starts a helper (as pelkin starts its receiver), then never reports.
HANGING_PELKIN = """\
helper = subprocess.Popen(["sleep", "300"])
print("fake: waiting for the receiver", file=sys.stderr, flush=True)
log(helpers=[helper.pid])
time.sleep(300)
"""

# Every other run is twice as fast: two clusters.
CLUSTERED_PELKIN = """\
log()
calls = sum(1 for _ in open(LOG))
print(f"{size}\\t{1000 * (1 + calls % 2) + calls}")
"""


class FakeSweep(unittest.TestCase):
    """A temporary folder with a fake pelkin, pelkin_sink and a user dir."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.bin = os.path.join(self.tmp, "bin")
        self.user_dir = os.path.join(self.tmp, "user")
        self.log = os.path.join(self.tmp, "calls.log")
        os.mkdir(self.bin)
        os.mkdir(self.user_dir)
        self.write_program("pelkin_sink", "")
        self.addCleanup(self.kill_logged_processes)

    def write_program(self, name, body, version=""):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n")
            if name == "pelkin":
                f.write(FAKE_PRELUDE.format(log=self.log, version=version))
            f.write(textwrap.dedent(body))
        os.chmod(path, 0o755)
        return path

    def fake_pelkin(self, body, version=""):
        return self.write_program("pelkin", body, version)

    def forget_calls(self):
        self.kill_logged_processes()
        if os.path.exists(self.log):
            os.remove(self.log)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def logged_pids(self):
        pids = []
        for call in self.calls():
            pids.append(call["pid"])
            pids.extend(call.get("helpers", []))
        return pids

    def kill_logged_processes(self):
        for pid in self.logged_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def command(self, *args):
        return [sys.executable, SCRIPT, "--pelkin", os.path.join(self.bin, "pelkin"), *args]

    def run_sweep(self, *args, env=None):
        return subprocess.run(
            self.command(*args), cwd=self.user_dir, env=env, text=True,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assert_cleaned_up(self):
        """No private directory left, nothing in the user's, no process."""
        self.assertEqual(os.listdir(self.user_dir), [])
        workdirs = {call["cwd"] for call in self.calls()}
        self.assertTrue(workdirs, "the fake pelkin never ran")
        for workdir in workdirs:
            self.assertFalse(os.path.exists(workdir), workdir)
        for pid in self.logged_pids():
            self.assertFalse(process_exists(pid), f"process {pid} left running")


def process_exists(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def table_rows(stdout):
    """{(size, placement): row}, after checking that stdout is comments,
    header, rows."""
    lines = stdout.splitlines()
    comments = [line for line in lines if line.startswith("# ")]
    rest = lines[len(comments):]
    assert lines[:len(comments)] == comments, "comments must come first"
    assert rest and rest[0].split("\t") == list(report.HEADER), rest
    rows = {}
    for line in rest[1:]:
        fields = dict(zip(report.HEADER, line.split("\t")))
        assert len(fields) == len(report.HEADER), line
        rows[int(fields["size"]), fields["placement"]] = fields
    return comments, rows


def load(path):
    with open(path) as f:
        return json.load(f)


class OptionTests(unittest.TestCase):
    def test_bad_options_give_usage_and_status_2(self):
        for args in (["--sizes", "x"], ["--sizes", "-4K"], ["--pin", "100000"],
                     ["--plot", "curve.pdf"], ["--repeat", "0"], ["--time", "-5"],
                     ["--timeout", "0"], ["--bogus"], ["--placement", "fast"],
                     ["--placement", "100000:0"], ["--pin", "0", "--placement", "none"],
                     ["--seed", "-1"], ["compare", "only-one.json"], ["plot", "a.json"]):
            with self.subTest(args=args):
                result = subprocess.run(
                    [sys.executable, SCRIPT, *args], capture_output=True,
                    text=True, timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_defaults(self):
        args = cli.parse_args([])
        self.assertEqual(args.sizes, [64 * 2**k for k in range(15)])
        self.assertGreaterEqual(args.repeat, 6)  # enough for a 95% interval
        self.assertEqual(args.timeout, 10)
        self.assertEqual(cli.parse_args(["--time", "3000"]).timeout, 30)
        [placement] = args.placements
        if len(ALLOWED) > 1:
            self.assertNotEqual(placement.sender, placement.receiver)
        self.assertEqual(placement, cli.parse_args([]).placements[0])


class SlowRoundTests(unittest.TestCase):
    def test_rounds_that_slow_every_cell_are_named(self):
        cells = [{"size": size, "placement": "p", "median": 100.0} for size in (1, 2, 3)]
        speed = {1: 1.0, 2: 0.5, 3: 1.02, 4: 0.98}
        runs = [{"size": size, "placement": "p", "round": number, "warmup": False,
                 "mib_s": 100.0 * factor * (1 + size / 100)}
                for number, factor in speed.items() for size in (1, 2, 3)]
        self.assertEqual([(n, round(f, 2)) for n, f in stats.slow_rounds(runs, cells)],
                         [(2, 0.51)])
        self.assertEqual(stats.slow_rounds(runs[:6], cells[:2]), [])


class SweepTests(FakeSweep):
    def test_rounds_statistics_and_json(self):
        self.fake_pelkin(COUNTING_PELKIN, version="pelkin 9.8.7 (commit abc1234)")
        cpu = ALLOWED[-1]
        out = self.path("sweep.json")
        args = ["--sizes", "64,128", "--placement", f"none,{cpu}:{cpu}", "--repeat", "6",
                "--seed", "42", "--json", out, "--label", "fake"]
        result = self.run_sweep(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        comments, rows = table_rows(result.stdout)
        self.assertIn("# runs: 6 rounds of 250 ms runs, one warm-up per cell, cells in "
                      "an order shuffled from seed 42", comments)
        self.assertIn("# label: fake", comments)
        document = load(out)
        self.assertEqual(document["schema"], "pelkin-sweep/1")
        self.assertTrue(document["complete"])
        self.assertEqual(document["settings"]["seed"], 42)
        self.assertEqual(document["context"]["pelkin_version"], "pelkin 9.8.7 (commit abc1234)")
        for key in ("date", "hostname", "kernel_release", "kernel_version", "cpu_model",
                    "cores", "threads_per_core", "cpufreq", "vulnerabilities",
                    "default_pipe_capacity", "pipe_max_size", "load_average_before",
                    "load_average_after"):
            self.assertIn(key, document["context"])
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
        self.assertEqual(self.run_sweep(*args[:-4], "--json", again).returncode, 0)
        self.assertEqual([(r["size"], r["placement"]) for r in load(again)["runs"]],
                         [(r["size"], r["placement"]) for r in runs])
        self.assert_cleaned_up()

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
                result = self.run_sweep("--sizes", "64", "--repeat", "1", "--no-warmup",
                                        *option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"# placement: {described}", result.stdout)
                [call] = self.calls()
                self.assertEqual(call["cpus"], cpus)
                self.assert_cleaned_up()

    def test_spread_is_warned_about(self):
        self.fake_pelkin(CLUSTERED_PELKIN)
        out = self.path("sweep.json")
        result = self.run_sweep("--sizes", "64", "--repeat", "8", "--no-warmup",
                                "--placement", "none", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: 64 none: the 95% interval", result.stderr)
        self.assertIn("the runs fall into clusters (4 runs at", result.stderr)
        self.assertIn("likely cause: the scheduler places the two ends", result.stderr)
        [cell] = load(out)["cells"]
        self.assertEqual(cell["flags"], {"no_interval": False, "wide_interval": True,
                                         "clusters": True})
        self.assertEqual(len(cell["warnings"]), 2)

    def test_failing_run_stops_the_sweep_and_keeps_what_was_measured(self):
        for mode in ("exit", "silent", "garbage", "other size"):
            with self.subTest(mode=mode):
                self.forget_calls()
                self.fake_pelkin(f"MODE = {mode!r}\n" + FAILING_PELKIN)
                out = self.path("partial.json")
                result = self.run_sweep("--sizes", "64,128,256", "--repeat", "2",
                                        "--no-warmup", "--json", out)
                self.assertEqual(result.returncode, 1)
                calls = self.calls()
                self.assertEqual(calls[-1]["argv"][0], "128", "the sweep goes on")
                _, rows = table_rows(result.stdout)
                measured = {int(call["argv"][0]) for call in calls[:-1]}
                self.assertEqual({size for size, _ in rows}, measured)
                self.assertIn("pelkin 128 250", result.stderr)
                if mode == "exit":
                    self.assertIn("fake: cannot open the_named_pipe", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                document = load(out)
                self.assertFalse(document["complete"])
                self.assertIn("pelkin 128 250", document["error"])
                self.assertEqual(len(document["runs"]), len(calls) - 1)
                self.assert_cleaned_up()

    def test_hanging_run_times_out(self):
        self.fake_pelkin(HANGING_PELKIN)
        start = time.monotonic()
        result = self.run_sweep("--sizes", "64", "--timeout", "1")
        self.assertLess(time.monotonic() - start, 15)
        self.assertEqual(result.returncode, 1)
        self.assertIn("timed out", result.stderr)
        self.assertIn("fake: waiting for the receiver", result.stderr)
        self.assertEqual(table_rows(result.stdout)[1], {})
        self.assert_cleaned_up()

    def test_interrupt_cleans_up(self):
        self.fake_pelkin(HANGING_PELKIN)
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=signum.name):
                self.forget_calls()
                proc = subprocess.Popen(
                    self.command("--sizes", "64"), cwd=self.user_dir,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                try:
                    deadline = time.monotonic() + 20
                    while not self.calls() and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(self.calls(), "the fake pelkin never ran")
                    proc.send_signal(signum)
                    self.assertEqual(proc.wait(timeout=RUN_TIMEOUT), status)
                finally:
                    proc.kill()
                    proc.wait()
                self.assert_cleaned_up()

    def test_missing_programs_and_versions(self):
        result = self.run_sweep("--sizes", "64")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no pelkin program at", result.stderr)
        self.assertEqual(self.run_sweep("--version").returncode, 1)
        for version, expected in (("pelkin 0.3.0 (commit 1a2b3c4)",
                                   "pelkin-sweep 0.3.0 (commit 1a2b3c4)\n"),
                                  ("", "pelkin-sweep (version unknown: ")):
            with self.subTest(version=version):
                self.fake_pelkin(COUNTING_PELKIN, version=version)
                result = self.run_sweep("--version")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(expected), result.stdout)
        os.remove(os.path.join(self.bin, "pelkin_sink"))
        result = self.run_sweep("--sizes", "64")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no pelkin_sink beside pelkin", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_terminal_shows_progress_and_bar_chart(self):
        self.fake_pelkin(COUNTING_PELKIN)
        out_master, out_slave = pty.openpty()
        err_master, err_slave = pty.openpty()
        try:
            proc = subprocess.Popen(
                self.command("--sizes", "64,4K", "--repeat", "2", "--seed", "1"),
                cwd=self.user_dir, stdin=subprocess.DEVNULL,
                stdout=out_slave, stderr=err_slave, env=dict(os.environ, COLUMNS="50"))
            os.close(out_slave)
            os.close(err_slave)
            out_slave = err_slave = None
            # The output is far below a pty's buffer, so read at the end.
            self.assertEqual(proc.wait(timeout=RUN_TIMEOUT), 0)
            stdout = read_pty(out_master).replace("\r\n", "\n")
            stderr = read_pty(err_master)
        finally:
            for fd in (out_master, err_master, out_slave, err_slave):
                if fd is not None:
                    os.close(fd)
        table, _, chart = stdout.partition("\n\n")
        rows = table_rows(table)[1]
        bars = chart.splitlines()
        self.assertEqual([bar.split()[:2] for bar in bars],
                         [[units.human_size(size), f"{float(row['median_mib_s']):.1f}"]
                          for (size, _), row in rows.items()])
        self.assertEqual(max(map(len, bars)), 49)
        self.assertIn("warm-up  size 64", stderr)
        self.assertIn("round 2/2  size 4K", stderr)
        self.assertTrue(stderr.rstrip("\n").endswith("\r\033[K") or "warning" in stderr)


def read_pty(fd):
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO once the other side is closed and drained
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks).decode()


def saved_sweep(label, cells, placement="same-llc"):
    """A small hand-written sweep file: {size: [MiB/s, ...]}."""
    runs = [{"size": size, "placement": placement, "round": index + 1, "warmup": False,
             "mib_s": value}
            for size, values in cells.items() for index, value in enumerate(values)]
    runs.append({"size": 64, "placement": placement, "round": 0, "warmup": True,
                 "mib_s": 1.0})
    return {"schema": "pelkin-sweep/1", "label": label, "runs": runs,
            "settings": {"repeat": 6, "time_ms": 250,
                         "placements": [{"name": placement}]},
            "context": {"hostname": "box", "default_pipe_capacity": 65536}}


class SavedSweepTests(FakeSweep):
    def setUp(self):
        super().setUp()
        # 64: B clearly faster; 4K: the same within noise; 1M only in A,
        # 16K only in B.
        a = saved_sweep("before", {64: [50, 51, 52, 53, 54, 55],
                                   4096: [1000, 1010, 990, 1005, 995, 1002],
                                   1048576: [900, 910, 905, 920, 915, 930]})
        b = saved_sweep("after", {64: [60, 61, 62, 63, 64, 65],
                                  4096: [1001, 1011, 991, 1004, 996, 1003],
                                  16384: [1500, 1510, 1520, 1530, 1540, 1550]})
        self.a, self.b = self.path("a.json"), self.path("b.json")
        for path, document in ((self.a, a), (self.b, b)):
            with open(path, "w") as f:
                json.dump(document, f)

    def compare(self, *args):
        return subprocess.run([sys.executable, SCRIPT, "compare", *args], text=True,
                              capture_output=True, timeout=RUN_TIMEOUT,
                              stdin=subprocess.DEVNULL)

    def test_compare(self):
        result = self.compare(self.a, self.b)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:2], [f"# A: before ({self.a})", f"# B: after ({self.b})"])
        header = lines[2].split("\t")
        rows = {tuple(line.split("\t")[:2]): dict(zip(header, line.split("\t")))
                for line in lines[3:] if not line.startswith("#")}
        self.assertEqual(rows["64", "same-llc"]["change_pct_B"], "19.05")
        self.assertEqual(rows["64", "same-llc"]["p_B"], "0.002165")  # 2/924, exact
        self.assertEqual(rows["4096", "same-llc"]["change_pct_B"], "~")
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

    def test_plot_path_is_checked_before_the_sweep(self):
        self.fake_pelkin(COUNTING_PELKIN)
        os.mkdir(self.path("folder.svg"))
        for path in (self.path("no/such/folder/curve.svg"), self.path("folder.svg")):
            with self.subTest(path=path):
                result = self.run_sweep("--sizes", "64", "--plot", path)
                self.assertEqual(result.returncode, 1)
                self.assertIn("cannot write the plot to", result.stderr)
                self.assertEqual(self.calls(), [])
        no_tools = self.path("empty-path")
        os.mkdir(no_tools)
        for command in (self.command("--sizes", "64", "--plot", self.path("c.svg")),
                        [sys.executable, SCRIPT, "plot", self.a, "-o", self.path("c.png")]):
            result = subprocess.run(command, env=dict(os.environ, PATH=no_tools), text=True,
                                    capture_output=True, timeout=RUN_TIMEOUT)
            self.assertEqual(result.returncode, 1)
            self.assertIn("gnuplot not found (on Debian: apt-get install gnuplot-nox)",
                          result.stderr)
            self.assertEqual(self.calls(), [])
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["a.json", "b.json", "bin", "empty-path", "folder.svg", "user"])

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_plot_files(self):
        for name, magic in (("it's a `curve`.svg", b"<?xml"), ("curve.PNG", b"\x89PNG")):
            with self.subTest(name=name):
                path = self.path(name)
                result = subprocess.run([sys.executable, SCRIPT, "plot", self.a, self.b,
                                         "-o", path, "--log-y"], text=True,
                                        capture_output=True, timeout=RUN_TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path, "rb") as f:
                    picture = f.read()
                self.assertTrue(picture.startswith(magic))
                if name.endswith(".svg"):
                    for text in (b"before, same-llc", b"after, same-llc", b"pipe capacity 64K"):
                        self.assertIn(text, picture)
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.run_sweep("--sizes", "0,64,4K", "--repeat", "1", "--plot",
                                self.path("sweep.svg"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.getsize(self.path("sweep.svg")) > 0)


@unittest.skipUnless(REAL_BIN_DIR, "PELKIN_BIN_DIR is not set")
class RealSweepTests(unittest.TestCase):
    def sweep_command(self, *args):
        return [sys.executable, SCRIPT, "--pelkin", os.path.join(REAL_BIN_DIR, "pelkin"),
                *args]

    def test_short_sweep_with_json(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "sweep.json")
            user_dir = os.path.join(tmp, "user")
            os.mkdir(user_dir)
            result = subprocess.run(
                self.sweep_command("--sizes", "64,4K", "--time", "20", "--repeat", "6",
                                   "--no-warmup", "--json", out),
                cwd=user_dir, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                timeout=RUN_TIMEOUT)
            self.assertEqual(os.listdir(user_dir), [])
            self.assertEqual(result.returncode, 0, result.stderr)
            document = load(out)
        _, rows = table_rows(result.stdout)
        self.assertEqual(sorted(size for size, _ in rows), [64, 4096])
        self.assertRegex(document["context"]["pelkin_version"], r"^pelkin \S+")
        self.assertEqual(len(document["runs"]), 12)
        for run in document["runs"]:
            self.assertGreater(run["mib_s"], 0)
            self.assertGreater(run["user_s"] + run["sys_s"], 0)
            self.assertGreater(run["voluntary_switches"], 0)
        for cell in document["cells"]:
            self.assertEqual(cell["runs"], 6)
            self.assertLessEqual(cell["ci_low"], cell["median"])
            self.assertLessEqual(cell["median"], cell["ci_high"])
            self.assertGreater(cell["cpu"]["sys_s_per_gib"], 0)

    @unittest.skipUnless(len(ALLOWED) > 1, "needs two CPUs")
    def test_receiver_is_pinned_to_its_own_cpu(self):
        sender, receiver = ALLOWED[0], ALLOWED[1]
        sink = os.path.realpath(os.path.join(REAL_BIN_DIR, "pelkin_sink"))
        proc = subprocess.Popen(
            self.sweep_command("--sizes", "4K", "--time", "3000", "--repeat", "1",
                               "--no-warmup", "--placement", f"{sender}:{receiver}"),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        try:
            found = None
            deadline = time.monotonic() + 20
            while found is None and time.monotonic() < deadline:
                found = running_sink(sink, proc.pid)
                time.sleep(0.02)
            self.assertIsNotNone(found, "the receiver never ran")
            pelkin_pid, sink_cpus, pelkin_cpus = found
            self.assertEqual((sink_cpus, pelkin_cpus), ({receiver}, {sender}))
            _, stderr = proc.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(proc.returncode, 0, stderr)
        finally:
            proc.kill()
            proc.wait()


def running_sink(sink, sweep_pid):
    """(pelkin's pid, the receiver's CPUs, pelkin's CPUs) of a running
    receiver whose program is sink and whose pelkin the sweep started, or
    None. Other tests may be running receivers of their own meanwhile."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{entry}/exe") != sink:
                continue
            status = proc_status(entry)
            parent = proc_status(status["PPid"])
            if int(parent["PPid"]) == sweep_pid:
                return status["PPid"], cpus_of(status), cpus_of(parent)
        except OSError:
            continue
    return None


def proc_status(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def cpus_of(status):
    return set(units.parse_cpus(status["Cpus_allowed_list"].strip()))


if __name__ == "__main__":
    unittest.main()
