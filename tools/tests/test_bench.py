"""Tests of bench/compare's command line, which shares the sweep's modules."""

import contextlib
import io
import os
import runpy
import sys
import tempfile
import unittest

from support import PYTHON, TOOLS, FakeSweep, run_tool
from pelkin_measure.cli import options

BENCH = os.path.join(TOOLS, os.pardir, "bench", "compare")
LATENCY_BENCH = os.path.join(TOOLS, os.pardir, "bench", "latency_vs_perf")


def bench_in_process(args, script=BENCH, out=None):
    """A bench script's exit status and standard error for args, run in this
    process (bench/compare unless script says), its standard output into
    out if given: for what it refuses before anything runs."""
    argv, err = sys.argv, io.StringIO()
    sys.argv = [script, *args]
    try:
        with contextlib.redirect_stdout(out or io.StringIO()), contextlib.redirect_stderr(err):
            runpy.run_path(script, run_name="__main__")
        status = 0
    except SystemExit as exit:
        if exit.code is None or isinstance(exit.code, int):
            status = exit.code or 0
        else:  # a message, which the interpreter prints and ends with 1
            print(exit.code, file=err)
            status = 1
    finally:
        sys.argv = argv
    return status, err.getvalue()


class OptionTests(unittest.TestCase):
    def test_options_are_spelt_out(self):
        for args in (["--repet", "3"], ["--rep", "3"], ["--no-kern"], ["--size", "4K"],
                     ["--repeat", "0"], ["--time", "-5"], ["--sizes", "64,64"]):
            with self.subTest(args=args):
                # Taken by mistake, they would fail at once: "bin" holds nothing.
                status, errors = bench_in_process(["bin", *args])
                self.assertEqual(status, 2)
                self.assertIn("usage:", errors)
        # The script itself ends the same way, and so does the latency bench.
        for script, args in ((BENCH, ["--repet", "3"]), (LATENCY_BENCH, ["--round", "3"])):
            result = run_tool([*PYTHON, script, "bin", *args])
            self.assertEqual(result.returncode, 2, script)
            self.assertIn("usage:", result.stderr)

    def test_a_folder_without_the_programs_is_said_before_any_wait_or_output(self):
        with tempfile.TemporaryDirectory() as empty:
            for script, args, missing in (
                    (BENCH, ["--no-kernels"], "pelkin_raw_pipe"),
                    (BENCH, ["--no-pipe"], "pelkin_kernels"),
                    # same-cpu: a placement every machine has, one CPU too.
                    (TRANSPORTS_BENCH, ["--placement", "same-cpu"], "transport_twin")):
                with self.subTest(script=os.path.basename(script), args=args):
                    out = io.StringIO()
                    status, errors = bench_in_process([empty, "--no-wait", *args], script, out)
                    self.assertEqual((status, out.getvalue()), (1, ""))
                    self.assertIn(os.path.join(empty, missing), errors)

    def test_nothing_to_measure_is_an_error(self):
        status, errors = bench_in_process(["bin", "--no-kernels", "--no-pipe"])
        self.assertEqual(status, 2)
        self.assertIn("--no-kernels and --no-pipe together leave nothing to measure", errors)


# pelkin at 100 MiB/s, the raw pipe at 100 and its same-work mode at 110,
# each logging how it was called. At 1 byte both report 1 MiB/s: dd is given
# as many blocks as pelkin's figure moves in a run, and a hundred thousand
# 1-byte blocks would cost dd a quarter of a second a round.
FAKES = {
    "pelkin": '[ "$1" = 1 ] && speed=1 || speed=100\nprintf "%s\\t%s\\n" "$1" $speed\n',
    "pelkin_sink": "exit 1\n",
    "pelkin_raw_pipe": 'echo "$*" >> "${0%/*}/raw.log"\n'
                       '[ "$1" = 1 ] && speed=1 || speed=100\n'
                       'if [ "$1" = --same-work ]; then printf "%s\\t110\\n" "$2"; '
                       'else printf "%s\\t%s\\n" "$1" $speed; fi\n',
}


class WorkColumnTests(unittest.TestCase):
    def test_pelkin_is_held_to_the_same_work_reference(self):
        with tempfile.TemporaryDirectory() as bin_dir, tempfile.TemporaryDirectory() as locks:
            for name, body in FAKES.items():
                path = os.path.join(bin_dir, name)
                with open(path, "w") as fake:
                    fake.write("#!/bin/sh\n" + body)
                os.chmod(path, 0o755)
            result = run_tool([*PYTHON, BENCH, bin_dir, "--no-kernels", "--sizes", "1,64",
                               "--repeat", "2", "--time", "1", "--placement", "none"],
                              env=dict(os.environ, PELKIN_LOCK_DIR=locks))
            self.assertEqual(result.returncode, 0, result.stderr)
            # Sizes are written as the sweep writes them: 1, 64, 4K, 1M.
            rows = {line.split()[0]: line for line in result.stdout.splitlines()
                    if line.endswith(("]", "-")) and line.split()[0].isdigit()}
            self.assertIn("pelkin/work", result.stdout)
            # No same-work run at 1 byte, where a counter byte can be '*'.
            self.assertIn(" - ", rows["1"])
            self.assertIn("0.909![ 0.909- 0.909]", rows["64"])
            self.assertIn("pelkin/work at 64 0.909 < 0.97", result.stdout.splitlines()[-1])
            with open(os.path.join(bin_dir, "raw.log")) as log:
                calls = log.read().split("\n")
            self.assertIn("--same-work 64 1", calls)
            self.assertFalse(any(call.startswith("--same-work 1 ") for call in calls))


class PipeTableTests(FakeSweep):
    """The pipe's table from fake programs that report fixed figures."""

    def test_default_placement_and_sizes_are_the_sweeps(self):
        self.write_program("pelkin", '#!/bin/sh\nprintf "%s\\t85\\n" "$1"\n')
        self.write_program("pelkin_raw_pipe", '#!/bin/sh\n[ "$1" = --same-work ] && shift\n'
                                              'printf "%s\\t100\\n" "$1"\n')
        locks = tempfile.TemporaryDirectory()
        self.addCleanup(locks.cleanup)
        result = run_tool([*PYTHON, BENCH, self.bin, "--no-kernels", "--sizes", "64,1M",
                           "--repeat", "1", "--time", "1"], cwd=self.user_dir,
                          env=dict(os.environ, PELKIN_LOCK_DIR=locks.name))
        self.assertEqual(result.returncode, 0, result.stderr)
        [placement] = options.parse_args([]).placements
        self.assertIn(f"Placement: {placement.describe()}\n", result.stdout)
        rows = [line.split()[:3] for line in result.stdout.splitlines()
                if line.strip().startswith(("64 ", "1M "))]
        self.assertEqual(rows, [["64", "85.0", "100.0"], ["1M", "85.0", "100.0"]])
        # Below the target of either placement: 0.90 on one CPU (the default
        # where only one is allowed), 0.95 on two.
        self.assertRegex(result.stdout, r"pelkin/raw_pipe at 1M 0\.850 < 0\.9[05]")
        self.assertEqual(os.listdir(self.user_dir), [])


TRANSPORTS_BENCH = os.path.join(TOOLS, os.pardir, "bench", "transports")
# pelkin-transport at 100 MiB/s but for its pipe (120) and shm (500), which
# are 10% short of their twin's 550; the twin otherwise at 100 too.
TRANSPORT_FAKE = """#!/bin/sh
[ "$1" = --cpus ] && shift 2
case "$0:$1" in
*pelkin-transport:pipe) speed=120 ;;
*pelkin-transport:shm) speed=500 ;;
*:shm) speed=550 ;;
*) speed=100 ;;
esac
printf '%s\\t%s\\n' "$2" $speed
"""


@unittest.skipUnless(len(os.sched_getaffinity(0)) > 1, "needs two CPUs")
class TransportsTableTests(FakeSweep):
    def bench(self, *args):
        """bench/transports on the first two CPUs, 1 ms runs, with the fake
        transport and its twin, its CPU locks in a folder of its own."""
        self.write_program("pelkin-transport", TRANSPORT_FAKE)
        self.write_program("transport_twin", TRANSPORT_FAKE)
        cpus = sorted(os.sched_getaffinity(0))
        locks = tempfile.TemporaryDirectory()
        self.addCleanup(locks.cleanup)
        return run_tool([*PYTHON, TRANSPORTS_BENCH, self.bin, *args, "--time", "1",
                         "--no-memory", "--placement", f"{cpus[0]}:{cpus[1]}"],
                        cwd=self.user_dir, env=dict(os.environ, PELKIN_LOCK_DIR=locks.name))

    def test_every_transport_against_fifo_pelkin_and_its_twin(self):
        self.write_program("pelkin", '#!/bin/sh\nprintf "%s\\t100\\n" "$1"\n')
        result = self.bench("--sizes", "64,4K", "--repeat", "2", "--transports", "fifo,pipe,shm")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = {line[:16].strip(): line[16:].split() for line in result.stdout.splitlines()
                if line[:16].strip() in ("pipe", "twin shm", "fifo/pelkin", "pipe/fifo",
                                         "shm/twin", "A/A fifo/fifo'")}
        self.assertEqual(rows["twin shm"], ["550.0", "550.0"])
        self.assertEqual(rows["fifo/pelkin"], ["1.000", "[", "1.000-", "1.000]"] * 2)
        # Above the range is missed as below it is.
        self.assertEqual(rows["pipe/fifo"][0], "1.200![")
        self.assertEqual(rows["shm/twin"][0], "0.909![")
        self.assertEqual(rows["A/A fifo/fifo'"][0], "1.000")
        last = result.stdout.splitlines()[-1]
        self.assertIn("4 ratio(s) below target", last)
        self.assertIn("pipe/fifo at 64 on", last)
        self.assertEqual(os.listdir(self.user_dir), [])

    def test_spin_against_the_probe_at_its_size_and_per_state_of_the_link(self):
        # The 1 MiB probe, the link's record, fast and slow by turns (its
        # warm-up aside, odd calls fast); the probe at spin's size at 200.
        probe = """#!/bin/sh
[ "$1 $3" = "--time --size" ] || exit 9
if [ "$4" = 1048576 ]; then
    calls=$(cat calls 2>/dev/null || echo 0)
    echo $((calls + 1)) > calls
    [ $((calls % 2)) = 1 ] && echo 40000 || echo 5000
else
    echo 200
fi
"""
        self.write_program("pelkin", '#!/bin/sh\nprintf "%s\\t100\\n" "$1"\n')
        self.write_program("pelkin_sink", "#!/bin/sh\n")
        self.write_program("pelkin-probe", probe)
        result = self.bench("--sizes", "64K", "--repeat", "6", "--transports", "fifo,spin")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = {line[:16].strip(): line[16:].split() for line in result.stdout.splitlines()}
        self.assertEqual(rows["probe"], ["200.0"])
        self.assertEqual(rows["link"], ["FSFSFS"])
        self.assertEqual(rows["spin/probe"][0], "0.500![")
        for state in ("fast", "slow"):
            self.assertEqual(rows[f"spin/probe {state}"],
                             ["0.500![", "0.500-", "0.500]"])
            self.assertEqual(rows[f"A/A {state}"][0], "1.000")
        self.assertIn("spin/probe fast at 64K on", result.stdout.splitlines()[-1])
        self.assertEqual(os.listdir(self.user_dir), [])


if __name__ == "__main__":
    unittest.main()
