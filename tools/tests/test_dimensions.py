"""Tests of pelkin_measure.dimensions and of a sweep across pipe sizes and
parallel pairs: capacities as the kernel gives them, the pairs' CPUs on
fake sysfs trees, and end to end against a fake pelkin."""

import os
import shlex
import tempfile
import types
import unittest

from patching import with_environment
from support import ALLOWED, FakeSweep, load, run_in_process, table_rows
from test_topology import fake_sysfs
from pelkin_measure.machine import cpulock
from pelkin_measure.model.dimensions import (pair_placements, parse_pairs, parse_pipe_sizes,
                                             resolve_pipe_sizes)
from pelkin_measure.machine.pipes import pipe_capacity
from pelkin_measure.render import tsv
from pelkin_measure.machine.topology import Placement, parse_placements

PAGE = os.sysconf("SC_PAGE_SIZE")


def fake_capacity(requested):
    """The kernel's rule, a power of two pages, with 64K by default and
    1M at most."""
    if requested is None:
        return 65536
    if requested > 1 << 20:
        raise ValueError(f"the kernel refuses a pipe of {requested} bytes: no")
    pages = 1
    while pages * 4096 < requested:
        pages *= 2
    return pages * 4096


class PipeSizeTests(unittest.TestCase):
    def test_sizes_become_the_capacities_the_kernel_gives(self):
        found = parse_pipe_sizes("default, 5000,1M", fake_capacity)
        self.assertEqual([(pipe.capacity, pipe.asked) for pipe in found],
                         [(65536, False), (8192, True), (1 << 20, True)])
        # Only a capacity asked for goes to pelkin, as the kernel gives it.
        # The kernel's default takes away a PELKIN_PIPE_SIZE inherited.
        self.assertEqual([pipe.environment() for pipe in found],
                         [{"PELKIN_PIPE_SIZE": None}, {"PELKIN_PIPE_SIZE": "8192"},
                          {"PELKIN_PIPE_SIZE": "1048576"}])

    def test_what_the_runs_get_is_what_the_sweep_records(self):
        # (--pipe-size, inherited PELKIN_PIPE_SIZE, transports): the
        # capacities, or the start of the error.
        cases = [
            (None, None, None, [(65536, False)]),
            (None, "256K", None, [(262144, True)]),
            (None, "5000", ["unix"], [(5000, True)]),
            ("64K", "abc", None, [(65536, True)]),
            (None, "abc", None, "PELKIN_PIPE_SIZE in the environment: invalid size 'abc'"),
            (None, "64K,128K", None, "PELKIN_PIPE_SIZE in the environment: not one size"),
            (None, "default", None, "PELKIN_PIPE_SIZE in the environment: not one size"),
            (None, "2M", None, "PELKIN_PIPE_SIZE in the environment: pipe size '2M': the "
                               "kernel refuses"),
            # A socket's buffers and a ring's bytes have no pipe's limits.
            ("2M", None, ["unix", "shm"], [(2 << 20, True)]),
            ("2M,default", None, ["spin", "mq"], [(2 << 20, True), (65536, False)]),
            ("2M", None, ["fifo", "unix"], "argument --pipe-size: pipe size '2M': the kernel"),
        ]
        for given, inherited, transports, expected in cases:
            with self.subTest(given=given, inherited=inherited, transports=transports):
                args = types.SimpleNamespace(pipe_sizes=given, transports=transports)
                environment = {} if inherited is None else {"PELKIN_PIPE_SIZE": inherited}
                if isinstance(expected, str):
                    with self.assertRaises(ValueError) as raised:
                        resolve_pipe_sizes(args, environment, fake_capacity)
                    self.assertTrue(str(raised.exception).startswith(expected),
                                    str(raised.exception))
                    continue
                resolve_pipe_sizes(args, environment, fake_capacity)
                self.assertEqual([(pipe.capacity, pipe.asked) for pipe in args.pipe_sizes],
                                 expected)

    def test_refused_with_the_reason(self):
        for text, message in (("0", "invalid pipe size '0'"),
                              ("1025M", "invalid pipe size '1025M': expected 1 byte "
                                        "to 1G, or default"),
                              ("2048M", "invalid pipe size '2048M': expected 1 byte "
                                        "to 1G, or default"),
                              ("big", "invalid size 'big'"),
                              ("2M", "pipe size '2M': the kernel refuses a pipe of 2097152"),
                              ("64K,default", "two of them give a pipe of 65536 bytes"),
                              ("5000,8K", "two of them give a pipe of 8192 bytes")):
            with self.subTest(text=text), self.assertRaises(ValueError) as raised:
                parse_pipe_sizes(text, fake_capacity)
            self.assertIn(message, str(raised.exception))

    def test_the_kernel_is_asked(self):
        self.assertEqual(pipe_capacity(PAGE + 1), 2 * PAGE)
        with open("/proc/sys/fs/pipe-max-size") as f:
            most = int(f.read())
        try:
            pipe_capacity(2 * most)
        except ValueError as error:
            self.assertIn(f"above pipe-max-size, {most} bytes", str(error))
        else:
            self.skipTest("privileged: pipes may grow past pipe-max-size here")


class PairTests(unittest.TestCase):
    def setUp(self):
        self.tmp = self.enterContext(tempfile.TemporaryDirectory())
        # Two caches of four single-thread cores, CPU 0 in the first.
        self.topology = fake_sysfs(self.tmp, [[cpu] for cpu in range(8)],
                                   [[0, 1, 2, 3], [4, 5, 6, 7]], [list(range(8))])
        self.allowed = frozenset(range(8))

    def pairs(self, placement, count):
        [found] = parse_placements(placement, self.topology, self.allowed)
        return [pair.cpus_text() for pair in
                pair_placements(self.topology, self.allowed, found, count)]

    def test_every_pair_stands_as_the_first_does_on_cpus_of_its_own(self):
        self.assertEqual(self.pairs("same-llc", 3), ["1:2", "4:5", "6:7"])
        self.assertEqual(self.pairs("2:3", 3), ["2:3", "4:5", "6:7"])
        self.assertEqual(self.pairs("cross-llc", 3), ["1:4", "2:5", "3:6"])
        self.assertEqual(self.pairs("same-cpu", 4), ["1:1", "2:2", "3:3", "4:4"])
        # CPU 0 comes last, but it comes.
        self.assertEqual(self.pairs("2:3", 4), ["2:3", "4:5", "6:7", "0:1"])
        self.assertEqual(self.pairs("none", 1), ["any"])

    def test_too_many_pairs_name_the_most(self):
        for placement, count, message in (
                ("same-llc", 5, "allows at most 4 among CPUs 0-7"),
                ("same-cpu", 9, "allows at most 8"),
                ("none", 2, "need each end of placement none pinned to one CPU")):
            with self.subTest(placement=placement), self.assertRaises(ValueError) as raised:
                self.pairs(placement, count)
            self.assertIn(message, str(raised.exception))
        shared = Placement("pin", {1, 2}, None)
        with self.assertRaises(ValueError):
            pair_placements(self.topology, self.allowed, shared, 2)

    def test_pairs_list(self):
        self.assertEqual(parse_pairs("1, 2,4"), [1, 2, 4])
        for text in ("0", "1,1", "two", "-1"):
            with self.subTest(text=text), self.assertRaises(ValueError):
                parse_pairs(text)


class CommandLineTests(unittest.TestCase):
    def test_usage_errors(self):
        for args, message in ((["--pairs", "0"], "argument --pairs: invalid number"),
                              (["--pairs", "1,1"], "given more than once"),
                              (["--pairs", "1000"], "this machine allows at most"),
                              (["--pin", str(ALLOWED[0]), "--pairs", "2"],
                               "pinned to one CPU"),
                              (["--pipe-size", "0"], "argument --pipe-size: invalid pipe"),
                              (["--pipe-size", f"{PAGE + 1},{2 * PAGE}"], "two of them")):
            with self.subTest(args=args):
                result = run_in_process([*args, "--pelkin", os.devnull])
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)


# Reports 100 MiB/s, 300 with a capacity asked for, after a twentieth of a
# second (the second of a pair starts some milliseconds after the first, and
# so well inside it); logs the capacity, its directory, its CPUs, the receiver's CPUs
# its launcher pins, and when it ran.
PAIRED_PELKIN = """#!/bin/sh
[ "$1" = --version ] && exit 1
start=$(date +%s.%N)
sleep 0.05
while read -r key value; do
    [ "$key" = Cpus_allowed_list: ] && cpus=$value
done < /proc/$$/status
receiver=$(sed -n 's/.* -c \\([0-9,-]*\\) .*/\\1/p' pelkin_sink)
echo "${{PELKIN_PIPE_SIZE:-unset}} $(pwd) $cpus $receiver $start $(date +%s.%N)" >> {log}
[ -n "$PELKIN_PIPE_SIZE" ] && figure=300 || figure=100
printf '%s\\t%s\\n' "$1" "$figure"
"""


@unittest.skipUnless(len(ALLOWED) >= 4, "needs four CPUs for two pairs")
class PairedSweepTests(FakeSweep):
    def setUp(self):
        super().setUp()
        # A log of its own: the shared one is read as JSON lines.
        self.runs_log = self.path("runs.log")
        self.write_program("pelkin", PAIRED_PELKIN.format(log=shlex.quote(self.runs_log)))
        self.locks = self.path("locks")
        self.env = dict(os.environ, PELKIN_LOCK_DIR=self.locks)
        self.placement = f"{ALLOWED[0]}:{ALLOWED[1]}"

    def logged(self):
        with open(self.runs_log) as f:
            return [line.split() for line in f]

    def test_pipe_sizes_and_pairs_are_dimensions_of_the_cells(self):
        out = self.path("sweep.json")
        result = self.run_sweep("--sizes", "4K", "--placement", self.placement,
                                "--pipe-size", "default,1M", "--pairs", "1,2", "--repeat", "2",
                                "--no-warmup", "--json", out, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        comments, _ = table_rows(result.stdout)
        rows = [dict(zip(tsv.HEADER, line.split("\t")))
                for line in result.stdout.splitlines()[len(comments) + 1:]]
        figures = {(row["pipe_size"], row["pairs"]): (float(row["median_mib_s"]), row["scaling"])
                   for row in rows}
        default = str(load(out)["context"]["default_pipe_capacity"])
        # The aggregate of two pairs is their sum; each scales perfectly here.
        self.assertEqual(figures, {(default, "1"): (100.0, "-"), (default, "2"): (200.0, "1.0000"),
                                   ("1048576", "1"): (300.0, "-"),
                                   ("1048576", "2"): (600.0, "1.0000")})
        calls = self.logged()
        self.assertEqual(sorted({call[0] for call in calls}), ["1048576", "unset"])
        # Two pairs: two directories, four CPUs, both runs at the same time.
        paired = [run for run in load(out)["runs"] if run["pairs"] == 2]
        self.assertEqual([len(run["pair_mib_s"]) for run in paired], [2] * 4)
        pair_cpus = paired[0]["pair_cpus"]
        self.assertEqual(len(set(":".join(pair_cpus).split(":"))), 4)
        by_directory = {}
        for call in calls:
            by_directory.setdefault(call[1], set()).add(f"{call[2]}:{call[3]}")
        self.assertEqual(sorted(cpus for sets in by_directory.values() for cpus in sets),
                         sorted(pair_cpus))
        # Preemption is judged per pair: two pairs switch twice as often.
        cell = next(cell for cell in load(out)["cells"] if cell["pairs"] == 2)
        rates = sorted(run["involuntary_switches"] / run["wall_s"] for run in paired
                       if run["pipe_size"] == cell["pipe_size"])
        self.assertAlmostEqual(cell["ivcsw_per_s"], (rates[0] + rates[1]) / 4)
        runs = sorted((float(start), float(end)) for *_, start, end in calls)
        overlapping = sum(1 for (_, end), (start, _) in zip(runs, runs[1:]) if start < end)
        self.assertEqual(overlapping, 4)
        self.assertEqual(os.listdir(self.user_dir), [])
        for directory in by_directory:
            self.assertFalse(os.path.exists(directory), directory)

    def test_an_inherited_pipe_size_is_what_the_runs_get_and_the_sweep_records(self):
        # (--pipe-size given, what pelkin got, the capacity the JSON holds)
        for given, got, recorded in (([], "262144", 262144),
                                     (["--pipe-size", "default"], "unset", None)):
            with self.subTest(given=given):
                out = self.path("inherited.json")
                open(self.runs_log, "w").close()
                result = self.run_sweep("--sizes", "4K", "--placement", self.placement,
                                        *given, "--repeat", "1", "--no-warmup", "--json", out,
                                        env=dict(self.env, PELKIN_PIPE_SIZE="256K"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({call[0] for call in self.logged()}, {got})
                document = load(out)
                self.assertEqual({cell["pipe_size"] for cell in document["cells"]},
                                 {recorded or document["context"]["default_pipe_capacity"]})
        result = self.run_sweep("--sizes", "4K", "--transport", "fifo",
                                env=dict(self.env, PELKIN_PIPE_SIZE="abc"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("PELKIN_PIPE_SIZE in the environment: invalid size 'abc'", result.stderr)

    def test_every_pairs_cpus_are_locked(self):
        from pelkin_measure.cli import options
        args = options.parse_args(["--placement", self.placement, "--pairs", "2",
                                   "--pelkin", os.devnull])
        second = args.pair_placements[(self.placement, 2)][1]
        [cpu] = second.sender
        with with_environment({cpulock.LOCK_DIR_VARIABLE: self.locks}):
            held = cpulock.CpuLocks("a test").acquire({cpu}, wait=False)
        try:
            result = self.run_sweep("--sizes", "64", "--placement", self.placement, "--pairs",
                                    "2", "--no-wait", env=self.env)
        finally:
            held.release()
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"CPU {cpu}", result.stderr)
        self.assertIn("a test", result.stderr)


if __name__ == "__main__":
    unittest.main()
