"""Tests of pelkin-sweep's command line, end to end against small fake
pelkin programs: options, missing programs, failing and hanging runs,
signals."""

import os
import signal
import subprocess
import time
import unittest

from patching import with_environment
from support import (ALLOWED, COUNTING_PELKIN, FAILING_PELKIN, HANGING_PELKIN, RUN_TIMEOUT,
                     SWEEP, FakeSweep, load, process_exists, run_forked, run_in_process,
                     run_tool, save, saved_sweep, table_rows)
from pelkin_measure.cli import options


class OptionTests(unittest.TestCase):
    def test_bad_options_give_usage_and_status_2(self):
        for args in (["--sizes", "x"], ["--sizes", "-4K"], ["--pin", "100000"],
                     ["--plot", "curve.pdf"], ["--repeat", "0"], ["--time", "-5"],
                     ["--timeout", "0"], ["--bogus"], ["--placement", "fast"],
                     ["--placement", "100000:0"], ["--pin", "0", "--placement", "none"],
                     ["--seed", "-1"], ["compare", "only-one.json"], ["plot", "a.json"],
                     # Options are spelt out: no prefix stands for a longer name.
                     ["--size", "4K"], ["--rep", "3"], ["--no-warm"],
                     ["compare", "--js", "c.json", "a.json", "b.json"],
                     ["plot", "--out", "c.svg", "a.json"],
                     ["compare", "--alpha", "0", "a.json", "b.json"],
                     ["compare", "--alpha", "1.5", "a.json", "b.json"],
                     # A size given twice would only double its runs.
                     ["--sizes", "64,64"], ["--sizes", "4K,1,4096"],
                     # Labels are fields and lines of the table: no control characters.
                     ["--label", "a\tb"], ["--label", "two\nlines"], ["--label", "\x1b[2J"],
                     ["--label", "\u202eright to left"], ["--pelkin", "a\rb=/bin/true"],
                     ["--pelkin", "/tmp/a\tb/pelkin"],
                     # pelkin-latency sends back at least one byte, as the raw pipe
                     # reference and pelkin-transport send one.
                     ["--metric", "latency", "--sizes", "0,64"],
                     ["--sizes", "0,64", "--reference"],
                     ["--sizes", "0", "--no-reference", "--transport", "fifo"]):
            with self.subTest(args=args):
                # Taken as a sweep by mistake, it would fail at once.
                sweep = args[0] not in ("compare", "plot")
                result = run_in_process([*args, "--pelkin", os.devnull] if sweep else args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)
                self.assertEqual(result.stdout, "")
        # The script itself ends the same way.
        result = run_tool([*SWEEP, "--bogus"])
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("usage:", result.stderr)

    def test_a_size_of_0_is_measured_by_pelkin_alone(self):
        self.assertEqual(options.parse_args(["--sizes", "0,64", "--no-reference"]).sizes, [0, 64])

    def test_defaults(self):
        args = options.parse_args([])
        self.assertEqual(args.sizes, [64 * 2**k for k in range(15)])
        self.assertGreaterEqual(args.repeat, 6)  # enough for a 95% interval
        self.assertEqual(args.timeout, 10)
        self.assertEqual(options.parse_args(["--time", "3000"]).timeout, 30)
        [placement] = args.placements
        if len(ALLOWED) > 1:
            self.assertNotEqual(placement.sender, placement.receiver)
        self.assertEqual(placement, options.parse_args([]).placements[0])



class FailureTests(FakeSweep):
    def test_failing_run_stops_the_sweep_and_keeps_what_was_measured(self):
        # A rate of 0 or below for bytes that moved is no measurement either.
        for mode in ("exit", "silent", "garbage", "other size", "negative", "zero"):
            with self.subTest(mode=mode):
                self.forget_calls()
                self.fake_pelkin(FAILING_PELKIN, mode=mode)
                out = self.path("partial.json")
                result = self.sweep_in_process("--sizes", "64,128,256", "--repeat", "2",
                                               "--no-warmup", "--json", out)
                self.assertEqual(result.returncode, 1)
                calls = self.calls()
                self.assertEqual(calls[-1]["argv"][0], "128", "the sweep goes on")
                _, rows = table_rows(result.stdout)
                measured = {int(call["argv"][0]) for call in calls[:-1]}
                self.assertEqual({size for size, _ in rows}, measured)
                self.assertIn("pelkin 128 150", result.stderr)
                if mode == "exit":
                    self.assertIn("fake: cannot open the_named_pipe", result.stderr)
                if mode == "negative":
                    self.assertIn("(stdout was '128\\t-5.00')", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                document = load(out)
                self.assertFalse(document["complete"])
                self.assertIn("pelkin 128 150", document["error"])
                self.assertEqual(len(document["runs"]), len(calls) - 1)
                self.assert_cleaned_up()

    def test_a_size_of_0_beside_the_reference_found_is_refused_before_any_run(self):
        self.fake_pelkin(COUNTING_PELKIN)
        self.write_program("pelkin_raw_pipe", "#!/bin/sh\nexit 1\n")
        result = self.sweep_in_process("--sizes", "0,64", "--repeat", "1")
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("size 0 with the raw pipe reference", result.stderr)
        self.assertEqual(self.calls(), [])

    def test_a_program_missing_beside_pelkin_is_said_before_any_cpu_is_waited_for(self):
        from pelkin_measure.machine import cpulock
        self.fake_pelkin(COUNTING_PELKIN)
        cpu = ALLOWED[0]
        locks = os.path.join(self.tmp, "locks")
        os.mkdir(locks)
        with with_environment({cpulock.LOCK_DIR_VARIABLE: locks}):
            held = cpulock.CpuLocks("a test").acquire({cpu}, wait=False)
            try:
                for args, missing in ((["--transport", "shm"], "pelkin-transport"),
                                      (["--metric", "latency"], "pelkin-latency")):
                    with self.subTest(missing=missing):
                        result = self.sweep_in_process("--sizes", "64", "--pin", str(cpu),
                                                       "--no-wait", *args)
                        self.assertEqual(result.returncode, 1)
                        self.assertIn(f"no {missing} beside pelkin", result.stderr)
                        self.assertNotIn("a test", result.stderr)
            finally:
                held.release()

    def test_hanging_run_times_out(self):
        self.fake_pelkin(HANGING_PELKIN)
        start = time.monotonic()
        result = self.sweep_in_process("--sizes", "64", "--timeout", "0.1")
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
                with self.start_sweep("--sizes", "64") as proc:
                    deadline = time.monotonic() + 20
                    while not self.calls() and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertTrue(self.calls(), "the fake pelkin never ran")
                    proc.send_signal(signum)
                    self.assertEqual(proc.wait().returncode, status)
                self.assert_cleaned_up()

    def test_version_probe_is_bounded_by_the_timeout_and_ends_what_it_started(self):
        # Hangs on --version too, after starting a helper of its own.
        helper_file = self.path("helper")
        self.write_program("pelkin", f"#!/bin/sh\nsleep 300 &\necho $! > {helper_file}\n"
                                     "exec sleep 300\n")
        for args in (["--version"], ["--sizes", "64"]):
            with self.subTest(args=args):
                start = time.monotonic()
                result = self.sweep_in_process(*args, "--timeout", "0.1")
                self.assertLess(time.monotonic() - start, 4)
                self.assertEqual(result.returncode, 1)
                self.assertIn("pelkin --version timed out after", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                with open(helper_file) as f:
                    self.assertFalse(process_exists(int(f.read())), "the helper runs on")

    def test_missing_programs_and_versions(self):
        result = self.sweep_in_process("--sizes", "64")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no pelkin program at", result.stderr)
        self.assertEqual(self.sweep_in_process("--version").returncode, 1)
        # The sweep's own version is its own pelkin's (the one in home); a
        # pelkin named with --pelkin is labelled apart.
        other = os.path.join(self.path("other"), "pelkin")
        os.mkdir(os.path.dirname(other))
        os.symlink(os.path.join(self.bin, "pelkin_sink"),
                   os.path.join(os.path.dirname(other), "pelkin_sink"))
        with open(other, "w") as f:
            f.write('#!/bin/sh\necho "pelkin 0.4.0"\n')
        os.chmod(other, 0o755)
        for version, argv, expected in (
                ("pelkin 0.3.0 (commit 1a2b3c4)", [],
                 "pelkin-sweep 0.3.0 (commit 1a2b3c4)\n"),
                ("", [], f"pelkin-sweep (version unknown: {self.bin}/pelkin does not "
                         "report one)\n"),
                ("pelkin 0.3.0 (commit 1a2b3c4)", ["--pelkin", other],
                 f"pelkin-sweep 0.3.0 (commit 1a2b3c4)\nmeasured {other}: pelkin 0.4.0\n"),
                ("pelkin 0.3.0", ["--pelkin", f"new={other}", "--pelkin", self.bin + "/pelkin"],
                 f"pelkin-sweep 0.3.0\nmeasured new {other}: pelkin 0.4.0\n"
                 f"measured {self.bin}/pelkin: pelkin 0.3.0\n")):
            with self.subTest(version=version, argv=argv):
                self.fake_pelkin(COUNTING_PELKIN, version=version)
                result = run_in_process([*argv, "--version"], home=self.bin)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)
        os.remove(os.path.join(self.bin, "pelkin_sink"))
        result = self.sweep_in_process("--sizes", "64")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no pelkin_sink beside pelkin", result.stderr)
        self.assertEqual(result.stdout, "")


class UnwritableOutputTests(FakeSweep):
    """Standard output that cannot take what is printed: one message, status 1."""

    def assert_said_once(self, status, stderr):
        self.assertEqual(status, 1, stderr)
        self.assertNotIn("Traceback", stderr)
        # Notes of its own before it may come, but one message of this.
        lines = [line for line in stderr.splitlines() if "standard output" in line]
        self.assertEqual(len(lines), 1, stderr)
        self.assertRegex(lines[0], r"^pelkin-sweep: cannot write to standard "
                                   r"output: (No space left on device|Bad file "
                                   r"descriptor)$")

    def test_every_command_says_so_once(self):
        self.fake_pelkin(COUNTING_PELKIN, version="pelkin 0.3.0")
        saved = self.path("a.json")
        save(saved, saved_sweep("a", {64: [1, 2, 3, 4, 5, 6]}))
        pelkin = ["--pelkin", os.path.join(self.bin, "pelkin")]
        commands = {
            "sweep": [*pelkin, "--sizes", "64", "--repeat", "1"],
            "--version": [*pelkin, "--version"],
            "--help": ["--help"],
            "compare": ["compare", saved, saved],
            "compare --help": ["compare", "--help"],
            "plot --help": ["plot", "--help"],
        }
        outputs = ("/dev/full", "closed")
        # The sweep as a fresh start of the script, as a user runs it.
        for output in outputs:
            with self.subTest(command="sweep", output=output, started="afresh"), \
                    open("/dev/full", "w") as full:
                # Closed in the child, after the standard streams are set.
                options = ({"stdout": full} if output == "/dev/full" else
                           {"stdout": subprocess.DEVNULL, "preexec_fn": lambda: os.close(1)})
                result = subprocess.run([*SWEEP, *commands["sweep"]], cwd=self.user_dir,
                                        text=True, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, timeout=RUN_TIMEOUT, **options)
                self.assert_said_once(result.returncode, result.stderr)
        # Every command, each forked from one interpreter started once.
        cases = {f"{name} > {output}": (output, argv)
                 for name, argv in commands.items() for output in outputs}
        outcomes = run_forked(list(cases.values()), cwd=self.user_dir)
        self.assertEqual(len(outcomes), len(cases))
        for name, outcome in zip(cases, outcomes):
            with self.subTest(case=name):
                self.assert_said_once(outcome.returncode, outcome.stderr)


if __name__ == "__main__":
    unittest.main()
