"""The sweep end to end with fake programs: variants paired round by round,
the reference beside every run, and the CPUs held while it runs."""

import json
import os
import tempfile
import time
import unittest

from patching import with_environment
from support import ALLOWED, ForkedSweep, run_in_process

TIMEOUT = 30

# A fake pelkin or reference, in sh to start fast: logs its call, then
# reports SPEED times the host's speed, which halves every other round of
# PER_ROUND calls, as a slow spell of the host would. Given a GATE, a run
# waits until that file exists.
FAKE = """#!/bin/sh
[ -p the_named_pipe ] || {{ echo "fake: working directory not prepared" >&2; exit 1; }}
echo "{name} $*" >> "{log}"
calls=0
while read -r _; do calls=$((calls + 1)); done < "{log}"
while [ -n "{gate}" ] && [ ! -e "{gate}" ]; do sleep 0.01; done
if {fail}; then echo "fake: failed" >&2; exit 1; fi
if [ $(( (calls - 1) / {per_round} % 2 )) -eq 0 ]; then speed={speed}; else speed=$(({speed} / 2)); fi
printf '%s\t%s\n' "$1" "$speed"
"""


def holds(lock, pid):
    try:
        with open(lock) as f:
            return f.read().startswith(f"{pid} ")
    except FileNotFoundError:
        return False


class PairingTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name
        self.log = os.path.join(self.tmp, "calls.log")
        self.env = dict(os.environ, PELKIN_LOCK_DIR=os.path.join(self.tmp, "locks"))

    def build(self, name, speed, per_round=1, gate="", fail=False, logged_as=None):
        """A folder with a fake pelkin, its pelkin_sink and a fake reference;
        each logs its calls under its program's name, or logged_as."""
        folder = os.path.join(self.tmp, name)
        os.mkdir(folder)
        for program, figure in (("pelkin", speed), ("pelkin_raw_pipe", 2000)):
            path = os.path.join(folder, program)
            with open(path, "w") as f:
                f.write(FAKE.format(log=self.log, gate=gate, fail=str(fail).lower(),
                                    per_round=per_round, speed=figure,
                                    name=logged_as or program))
            os.chmod(path, 0o755)
        with open(os.path.join(folder, "pelkin_sink"), "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(os.path.join(folder, "pelkin_sink"), 0o755)
        return os.path.join(folder, "pelkin")

    def arguments(self, *args):
        return ["--sizes", "64", "--no-warmup", *args]

    def run_sweep(self, *args):
        """A sweep in this process, with this test's lock directory."""
        with with_environment(PELKIN_LOCK_DIR=self.env["PELKIN_LOCK_DIR"]):
            return run_in_process(self.arguments(*args))

    def calls(self):
        """[(program, its arguments)] of every fake run so far."""
        with open(self.log) as f:
            return [(line.split()[0], line.split()[1:]) for line in f]

    @unittest.skipUnless(len(ALLOWED) > 1, "needs two CPUs")
    def test_variants_and_the_reference_are_paired_within_each_round(self):
        sender, receiver = ALLOWED[0], ALLOWED[1]
        # Two variants, each with its reference: four calls a round.
        first, second = self.build("a", 1000, per_round=4), self.build("b", 1100, per_round=4)
        out = os.path.join(self.tmp, "sweep.json")
        result = self.run_sweep("--pelkin", f"a={first}", "--pelkin", f"b={second}",
                                "--reference", "--repeat", "6", "--seed", "7",
                                "--placement", f"{sender}:{receiver}", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [line.split("\t") for line in result.stdout.splitlines()
                 if not line.startswith("#")]
        rows = {row[lines[0].index("variant")]: dict(zip(lines[0], row)) for row in lines[1:]}
        # The host's slow rounds hit both runs of every pair alike: the ratios
        # are exact although the medians fall between the two speeds.
        self.assertEqual([rows["a"][key] for key in ("vs_first", "vs_reference")],
                         ["-", "0.5000"])
        self.assertEqual([rows["b"][key] for key in ("vs_first", "vs_first_ci_low",
                                                     "vs_first_ci_high", "vs_reference")],
                         ["1.1000", "1.1000", "1.1000", "0.5500"])
        self.assertLess(float(rows["b"]["vs_first_p"]), 0.05)
        self.assertEqual((rows["a"]["peak_mib_s"], rows["a"]["reference_median_mib_s"]),
                         ("1000.00", "1500.00"))
        with open(out) as f:
            runs = json.load(f)["runs"]
        # Every reference run is kept, next to the run of its variant.
        self.assertEqual(len(runs), 24)
        for pair in zip(runs[::2], runs[1::2]):
            self.assertEqual({run["program"] for run in pair}, {"pelkin", "reference"})
            self.assertEqual(len({(run["variant"], run["round"]) for run in pair}), 1)
        orders = {tuple(run["variant"] for run in runs if run["round"] == number)[::2]
                  for number in range(1, 7)}
        self.assertEqual(orders, {("a", "b"), ("b", "a")})
        # The reference's reader is pinned where the receiver runs.
        for program, arguments in self.calls():
            if program == "pelkin_raw_pipe":
                self.assertEqual(arguments[2:], [str(receiver)])

    def test_variants_need_labels_of_their_own(self):
        pelkin = self.build("a", 1000)
        result = self.run_sweep("--pelkin", pelkin, "--pelkin", pelkin)
        self.assertEqual(result.returncode, 2)
        self.assertIn("two variants share a label", result.stderr)

    def test_a_second_sweep_on_the_same_cpus_waits_or_with_no_wait_stops(self):
        cpu = ALLOWED[-1]
        # The first sweep's runs wait at a gate, opened only once the second
        # sweep is seen waiting: the first holds its CPU until then, however
        # slowly the second starts.
        gate = os.path.join(self.tmp, "gate")
        slow = self.build("slow", 1000, gate=gate, logged_as="slow")
        holder = self.enterContext(ForkedSweep(
            self.arguments("--pelkin", slow, "--repeat", "2", "--no-reference",
                           "--placement", f"{cpu}:{cpu}"), env=self.env, timeout=TIMEOUT))
        lock = os.path.join(self.tmp, "locks", f"cpu{cpu}.lock")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and not holds(lock, holder.pid):
            time.sleep(0.01)
        quick = self.build("quick", 1000)
        refused = self.run_sweep("--pelkin", quick, "--no-wait", "--pin", str(cpu))
        self.assertEqual(refused.returncode, 1)
        self.assertIn(f"pelkin-sweep: CPU {cpu} is held by process {holder.pid} "
                      f"(pelkin-sweep --sizes 64 --no-warmup --pelkin {slow}", refused.stderr)
        self.assertEqual(refused.stdout, "")
        waiter = self.enterContext(ForkedSweep(
            self.arguments("--pelkin", quick, "--repeat", "1", "--no-reference", "--no-probe",
                           "--pin", str(cpu)), env=self.env, timeout=TIMEOUT))
        # Its first line, or nothing if it went ahead without waiting.
        first_line = waiter.stderr_line(TIMEOUT)
        self.assertIsNotNone(first_line, "the second sweep neither waited nor went ahead")
        with open(gate, "w"):
            pass
        result = waiter.wait()
        out, stderr = result.stdout, result.stderr
        self.assertEqual(result.returncode, 0, stderr)
        self.assertTrue(first_line.startswith(
            f"pelkin-sweep: waiting: CPU {cpu} is held by process {holder.pid}"), stderr)
        self.assertRegex(stderr, rf"pelkin-sweep: waited \d+\.\d s for CPU {cpu}\n")
        self.assertIn("\t1000", out)
        # It ran only once the first was done.
        self.assertEqual(holder.wait().returncode, 0)
        self.assertEqual([program for program, _ in self.calls()], ["slow", "slow", "pelkin"])

    def test_a_sweep_that_fails_leaves_its_cpus_free(self):
        cpu = ALLOWED[0]
        failed = self.run_sweep("--pelkin", self.build("broken", 1000, fail=True),
                                "--no-reference", "--pin", str(cpu))
        self.assertEqual(failed.returncode, 1)
        self.assertIn("fake: failed", failed.stderr)
        after = self.run_sweep("--pelkin", self.build("fine", 1000), "--repeat", "1",
                               "--no-reference", "--no-wait", "--pin", str(cpu))
        self.assertEqual(after.returncode, 0, after.stderr)


if __name__ == "__main__":
    unittest.main()
