"""Tests of tools/pelkin-sweep, mostly against small fake pelkin programs.

Set PELKIN_BIN_DIR to the folder holding the built pelkin and pelkin_sink
to also run a short sweep with the real programs.
"""

import argparse
import importlib.machinery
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
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, os.pardir, "pelkin-sweep")
REAL_BIN_DIR = os.environ.get("PELKIN_BIN_DIR")
RUN_TIMEOUT = 60


def load_sweep_module():
    sys.dont_write_bytecode = True  # keep the source tree clean
    loader = importlib.machinery.SourceFileLoader("pelkin_sweep", SCRIPT)
    module = types.ModuleType(loader.name)
    module.__file__ = SCRIPT
    loader.exec_module(module)
    return module


sweep = load_sweep_module()

# Every fake logs each call (its working directory, pid, CPUs and the pid
# of any helper it starts) and insists on the directory pelkin needs.
FAKE_PRELUDE = """\
import json, os, stat, subprocess, sys, time
LOG = {log!r}
size = int(sys.argv[1])
def log(**entry):
    entry.update(cwd=os.getcwd(), pid=os.getpid(),
                 cpus=sorted(os.sched_getaffinity(0)))
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\\n")
if not (stat.S_ISFIFO(os.stat("the_named_pipe").st_mode)
        and os.access("pelkin_sink", os.X_OK)):
    sys.exit("fake: working directory not prepared")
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

    def write_program(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n")
            f.write(FAKE_PRELUDE.format(log=self.log) if name == "pelkin" else "")
            f.write(textwrap.dedent(body))
        os.chmod(path, 0o755)
        return path

    def fake_pelkin(self, body):
        return self.write_program("pelkin", body)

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
        return [sys.executable, SCRIPT,
                "--pelkin", os.path.join(self.bin, "pelkin"), *args]

    def run_sweep(self, *args, env=None):
        return subprocess.run(
            self.command(*args), cwd=self.user_dir, env=env, text=True,
            stdin=subprocess.DEVNULL, capture_output=True,
            timeout=RUN_TIMEOUT)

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
    """The data rows, after checking that stdout is comments, header, rows."""
    lines = stdout.splitlines()
    comments = [line for line in lines if line.startswith("# ")]
    rest = lines[len(comments):]
    assert lines[:len(comments)] == comments, "comments must come first"
    assert rest and rest[0] == "size\tmedian_mib_s\tmin_mib_s\tmax_mib_s\truns", rest
    rows = []
    for line in rest[1:]:
        size, median, low, high, runs = line.split("\t")
        rows.append((int(size), float(median), float(low), float(high), int(runs)))
    return comments, rows


class OptionTests(unittest.TestCase):
    def test_sizes(self):
        good = {
            "64": [64],
            "1,64,4K,64K,1M": [1, 64, 4096, 65536, 1048576],
            "4k, 2m": [4096, 2097152],
            "0": [0],
            "2147483647": [2**31 - 1],
            "2047M": [2047 * 2**20],
        }
        for text, sizes in good.items():
            with self.subTest(text=text):
                self.assertEqual(sweep.parse_sizes(text), sizes)
        for text in ["", "abc", "-1", "1.5K", "4G", "2048M", "2147483648",
                     "1,,2", "K", "64KB", "0x40"]:
            with self.subTest(text=text), self.assertRaises(
                    argparse.ArgumentTypeError):
                sweep.parse_sizes(text)

    def test_default_sizes_are_powers_of_two_from_64_to_1m(self):
        sizes = sweep.parse_args([]).sizes
        self.assertEqual(sizes[0], 64)
        self.assertEqual(sizes[-1], 2**20)
        self.assertEqual(sizes, [64 * 2**k for k in range(len(sizes))])

    def test_cpu_lists(self):
        available = sorted(os.sched_getaffinity(0))
        first, last = available[0], available[-1]
        self.assertEqual(sweep.parse_cpus(str(first)), {first})
        self.assertEqual(sweep.parse_cpus(f"{first}-{first}"), {first})
        self.assertEqual(sweep.parse_cpus(f"{first},{last}"), {first, last})
        for text in ["", "x", "1-", "-1", "3-1", "0;1", str(last + 1),
                     f"{first}-{last + 1}"]:
            with self.subTest(text=text), self.assertRaises(
                    argparse.ArgumentTypeError):
                sweep.parse_cpus(text)

    def test_bad_options_give_usage_and_status_2(self):
        for args in (["--sizes", "x"], ["--sizes", "-4K"], ["--pin", "100000"],
                     ["--plot", "curve.pdf"], ["--repeat", "0"],
                     ["--time", "-5"], ["--timeout", "0"], ["--bogus"]):
            with self.subTest(args=args):
                result = subprocess.run(
                    [sys.executable, SCRIPT, *args], capture_output=True,
                    text=True, timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_run_timeout_scales_with_run_time(self):
        self.assertEqual(sweep.parse_args([]).timeout, 10)
        self.assertEqual(sweep.parse_args(["--time", "3000"]).timeout, 30)
        self.assertEqual(sweep.parse_args(["--timeout", "0.5"]).timeout, 0.5)


class BarChartTests(unittest.TestCase):
    def test_bars_scale_to_the_width_and_the_largest_median(self):
        rows = [(64, 10.0, 9, 11, 3), (4096, 400.0, 390, 410, 3),
                (1048576, 200.0, 190, 210, 3), (0, 0.0, 0, 0, 3)]
        for width in (40, 100):
            with self.subTest(width=width):
                lines = sweep.render_bars(rows, width)
                self.assertEqual(len(lines), len(rows))
                self.assertTrue(all(len(line) <= width for line in lines))
                self.assertEqual(len(lines[1]), width - 1)
                bars = [len(line.split()[2]) if len(line.split()) > 2 else 0
                        for line in lines]
                self.assertEqual(bars[3], 0)
                self.assertAlmostEqual(bars[2] / bars[1], 0.5, delta=0.05)
                self.assertTrue(lines[2].lstrip().startswith("1M "))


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


class SweepTests(FakeSweep):
    def test_statistics_over_counted_runs(self):
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.run_sweep("--sizes", "64,128", "--repeat", "3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        _, rows = table_rows(result.stdout)
        # Calls 1 and 5 are the warm-ups.
        self.assertEqual(rows, [(64, 3.0, 2.0, 4.0, 3), (128, 7.0, 6.0, 8.0, 3)])
        self.assert_cleaned_up()

    def test_no_warmup_and_even_number_of_runs(self):
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.run_sweep("--sizes", "0", "--repeat", "2", "--no-warmup")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(table_rows(result.stdout)[1], [(0, 1.5, 1.0, 2.0, 2)])

    def test_context_and_private_directory(self):
        self.fake_pelkin(COUNTING_PELKIN)
        cpu = min(os.sched_getaffinity(0))
        result = self.run_sweep("--sizes", "64", "--repeat", "2",
                                "--pin", str(cpu))
        self.assertEqual(result.returncode, 0, result.stderr)
        comments, _ = table_rows(result.stdout)
        keys = [line[2:].partition(":")[0] for line in comments]
        for key in ("date", "kernel", "cpu", "cores", "pinning",
                    "default pipe capacity", "pipe-max-size"):
            self.assertIn(key, keys)
        self.assertIn(f"# pinning: CPUs {cpu}", comments)
        calls = self.calls()
        self.assertEqual(len(calls), 3)
        self.assertEqual({tuple(call["cpus"]) for call in calls}, {(cpu,)})
        self.assertEqual(len({call["cwd"] for call in calls}), 1)
        self.assertNotEqual(calls[0]["cwd"], os.path.realpath(self.user_dir))
        self.assert_cleaned_up()

    def test_failing_run_stops_the_sweep(self):
        for mode in ("exit", "silent", "garbage", "other size"):
            with self.subTest(mode=mode):
                self.forget_calls()
                self.fake_pelkin(f"MODE = {mode!r}\n" + FAILING_PELKIN)
                result = self.run_sweep("--sizes", "64,128,256",
                                        "--repeat", "1", "--no-warmup")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(table_rows(result.stdout)[1],
                                 [(64, 100.5, 100.5, 100.5, 1)])
                self.assertIn("pelkin 128 250", result.stderr)
                if mode == "exit":
                    self.assertIn("fake: cannot open the_named_pipe",
                                  result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(len(self.calls()), 2, "256 must not run")
                self.assert_cleaned_up()

    def test_hanging_run_times_out(self):
        self.fake_pelkin(HANGING_PELKIN)
        start = time.monotonic()
        result = self.run_sweep("--sizes", "64", "--timeout", "1")
        self.assertLess(time.monotonic() - start, 15)
        self.assertEqual(result.returncode, 1)
        self.assertIn("timed out", result.stderr)
        self.assertIn("fake: waiting for the receiver", result.stderr)
        self.assertEqual(table_rows(result.stdout)[1], [])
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

    def test_missing_programs(self):
        result = self.run_sweep("--sizes", "64")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no pelkin program at", result.stderr)
        self.fake_pelkin(COUNTING_PELKIN)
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
                self.command("--sizes", "64,4K", "--repeat", "2"),
                cwd=self.user_dir, stdin=subprocess.DEVNULL,
                stdout=out_slave, stderr=err_slave,
                env=dict(os.environ, COLUMNS="50"))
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
        self.assertEqual(len(table_rows(table)[1]), 2)
        bars = chart.splitlines()
        self.assertEqual([bar.split()[:2] for bar in bars],
                         [["64", "2.5"], ["4K", "5.5"]])
        self.assertEqual(len(bars[1]), 49)
        self.assertIn("size 64  warm-up", stderr)
        self.assertIn("run 2/2", stderr)
        self.assertIn("size 4K", stderr)
        self.assertTrue(stderr.endswith("\r\033[K"), repr(stderr[-20:]))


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


class PlotTests(FakeSweep):
    def setUp(self):
        super().setUp()
        self.fake_pelkin(COUNTING_PELKIN)

    def test_missing_gnuplot_still_prints_the_table(self):
        no_tools = os.path.join(self.tmp, "empty-path")
        os.mkdir(no_tools)
        result = self.run_sweep("--sizes", "64,4K", "--repeat", "1",
                                "--plot", os.path.join(self.tmp, "curve.svg"),
                                env=dict(os.environ, PATH=no_tools))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(table_rows(result.stdout)[1]), 2)
        self.assertIn("gnuplot", result.stderr)
        self.assertIn("gnuplot-nox", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "curve.svg")))
        self.assert_cleaned_up()

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_plot_files(self):
        for name, magic in (("it's a curve.svg", b"<?xml"),
                            ("curve.PNG", b"\x89PNG")):
            with self.subTest(name=name):
                path = os.path.join(self.tmp, name)
                result = self.run_sweep("--sizes", "0,64,4K,1M", "--repeat", "1",
                                        "--plot", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(len(magic)), magic)
        self.assert_cleaned_up()


@unittest.skipUnless(REAL_BIN_DIR, "PELKIN_BIN_DIR is not set")
class RealSweepTests(unittest.TestCase):
    def test_short_sweep_over_two_sizes(self):
        cpu = min(os.sched_getaffinity(0))
        with tempfile.TemporaryDirectory() as user_dir:
            result = subprocess.run(
                [sys.executable, SCRIPT,
                 "--pelkin", os.path.join(REAL_BIN_DIR, "pelkin"),
                 "--sizes", "64,4K", "--time", "50", "--repeat", "2",
                 "--pin", str(cpu)],
                cwd=user_dir, capture_output=True, text=True,
                stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
            self.assertEqual(os.listdir(user_dir), [])
        self.assertEqual(result.returncode, 0, result.stderr)
        comments, rows = table_rows(result.stdout)
        self.assertIn(f"# pinning: CPUs {cpu}", comments)
        self.assertEqual([row[0] for row in rows], [64, 4096])
        for size, median, low, high, runs in rows:
            self.assertEqual(runs, 2)
            self.assertGreater(low, 0)
            self.assertLessEqual(low, median)
            self.assertLessEqual(median, high)


if __name__ == "__main__":
    unittest.main()
