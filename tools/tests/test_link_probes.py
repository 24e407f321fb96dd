"""Tests of the link's probe beside every run: a pelkin-probe kept resident
per pair of CPUs, asked right before and right after each run, the probe
after one run serving the next where nothing ran between; both figures in
each run's record. End to end against a fake pelkin and a fake probe."""

import os
import shlex
import statistics

from support import (ALLOWED, COUNTING_PELKIN, SWEEP, FakeSweep, load, process_exists,
                     run_on_terminal)

# Answers each empty line with 5000 and the count of lines it has read, so
# that a figure says which probe of its process it is; logs its start and
# each probe. Fails at probe FAIL_AT, if set, as a wrong byte would.
FAKE_PROBE = """\
#!/bin/sh
LOG={log}
FAIL_AT={fail_at}
echo "start $$ $*" >> "$LOG"
count=0
while IFS= read -r line; do
    count=$((count + 1))
    echo "probe $$ $5 $count" >> "$LOG"
    if [ "$count" = "$FAIL_AT" ]; then
        echo "LinkProbe::check: byte 5 of message 3 is 0x00, expected 0x08" >&2
        exit 1
    fi
    echo "$((5000 + count))"
done
"""


# A link that flips every SPELL probes: its state in STATE, for the fake
# pelkin below, and a figure of either state's.
FLIPPING_PROBE = """\
#!/bin/sh
STATE={state}
count=0
while IFS= read -r line; do
    count=$((count + 1))
    if [ $((count / {spell} % 2)) = 0 ]; then
        echo fast > "$STATE"; echo $((40000 + count))
    else
        echo slow > "$STATE"; echo $((5000 + count))
    fi
done
"""

# Carries 9,000-odd MiB/s while the link is fast, 3,000-odd while slow.
FOLLOWING_PELKIN = """\
log "$@"
read -r state < {state}
[ "$state" = fast ] && base=9000 || base=3000
count_calls
printf '%s\\t%s\\n' "$size" $((base + count))
"""


class LinkProbeTests(FakeSweep):
    def setUp(self):
        super().setUp()
        self.fake_pelkin(COUNTING_PELKIN)
        self.probe_log = self.path("probes.log")
        self.fake_probe()

    def fake_probe(self, fail_at=""):
        self.write_program("pelkin-probe", FAKE_PROBE.format(
            log=shlex.quote(self.probe_log), fail_at=fail_at))

    def probe_lines(self):
        if not os.path.exists(self.probe_log):
            return []
        with open(self.probe_log) as f:
            return [line.split() for line in f]

    def sweep(self, *args):
        out = self.path("sweep.json")
        result = self.sweep_in_process("--sizes", "64,128", "--repeat", "2", "--no-reference",
                                       "--json", out, *args)
        return result, load(out) if os.path.exists(out) else None

    def assert_probes_ended(self):
        for words in self.probe_lines():
            if words[0] == "start":
                self.assertFalse(process_exists(int(words[1])), words)

    def test_each_run_between_two_probes_one_resident_per_pair_of_cpus(self):
        if len(ALLOWED) < 2:
            self.skipTest("needs two CPUs: a pair of them beside one alone")
        first, second = ALLOWED[0], ALLOWED[-1]
        pairs = [f"{first}:{second}", f"{second}:{second}"]
        result, document = self.sweep("--placement", ",".join(pairs), "--seed", "7")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(document["settings"]["probe_ms"], 10)
        starts = [words for words in self.probe_lines() if words[0] == "start"]
        # One process per pair of CPUs, the same CPU alone as C.
        self.assertEqual(sorted(words[2:] for words in starts),
                         sorted(["--serve", "--time", "10", cpus]
                                for cpus in (pairs[0], str(second))))
        runs = document["runs"]
        last = {}
        for run in runs:
            before, after = run["probe_before_mib_s"], run["probe_after_mib_s"]
            self.assertEqual(len(before), 1)
            # The newest probe of the same CPUs serves where nothing ran
            # between; after a run elsewhere, a new one is taken.
            previous = last.get(run["placement"])
            if previous is not None and previous is runs[runs.index(run) - 1]:
                self.assertEqual(before, previous["probe_after_mib_s"])
            elif previous is not None:
                self.assertEqual(before[0], previous["probe_after_mib_s"][0] + 1)
            self.assertEqual(after[0], before[0] + 1)
            last[run["placement"]] = run
        probes = [words for words in self.probe_lines() if words[0] == "probe"]
        self.assertLess(len(probes), 2 * len(runs))
        # Probes a few MiB/s apart: each pair of CPUs met one state.
        self.assertEqual({run["state"] for run in runs}, {"steady"})
        self.assert_probes_ended()
        self.assert_cleaned_up()

    def test_every_pair_of_a_paired_run_is_probed_at_once(self):
        if len(ALLOWED) < 4:
            self.skipTest("needs four CPUs")
        result, document = self.sweep("--placement", f"{ALLOWED[0]}:{ALLOWED[1]}",
                                      "--pairs", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        for run in document["runs"]:
            self.assertEqual(len(run["probe_before_mib_s"]), 2)
            self.assertEqual(len(run["probe_after_mib_s"]), 2)
        self.assertEqual(len([w for w in self.probe_lines() if w[0] == "start"]), 2)
        self.assert_probes_ended()

    def test_runs_without_a_probe(self):
        cpu = ALLOWED[-1]
        cases = [
            # The scheduler picks the CPUs: no link to probe.
            (["--pin", str(cpu)], 10),
            (["--placement", "none"], 10),
            (["--placement", f"{cpu}:{cpu}", "--no-probe"], None),
        ]
        for args, probe_ms in cases:
            with self.subTest(args=args):
                self.forget_calls()
                result, document = self.sweep(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                for run in document["runs"]:
                    self.assertNotIn("probe_before_mib_s", run)
                    self.assertEqual(run["state"], "unknown")
                self.assertEqual(self.probe_lines(), [])
                self.assertEqual(document["settings"]["probe_ms"], probe_ms)

    def test_probe_time_and_a_missing_probe(self):
        cpu = str(ALLOWED[-1])
        result, document = self.sweep("--placement", f"{cpu}:{cpu}", "--probe-time", "2.5")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(document["settings"]["probe_ms"], 2.5)
        self.assertEqual(self.probe_lines()[0][2:], ["--serve", "--time", "2.5", cpu])
        os.remove(os.path.join(self.bin, "pelkin-probe"))
        result, document = self.sweep("--placement", f"{cpu}:{cpu}")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"pelkin-sweep: no pelkin-probe beside pelkin (looked for "
                      f"{self.bin}/pelkin-probe); measuring without the link's probe\n",
                      result.stderr)
        self.assertIsNone(document["settings"]["probe_ms"])
        result, _ = self.sweep("--placement", f"{cpu}:{cpu}", "--probe-time", "5")
        self.assertEqual(result.returncode, 1)
        self.assertIn("pelkin-sweep: no pelkin-probe beside pelkin (looked for "
                      f"{self.bin}/pelkin-probe); --probe-time needs it\n", result.stderr)
        for args, said in ((["--probe-time", "0"], "argument --probe-time: expected a number "
                            "of milliseconds above 0, at most 1000, got '0'"),
                           (["--probe-time", "5", "--no-probe"],
                            "--probe-time and --no-probe exclude each other")):
            with self.subTest(args=args):
                result, _ = self.sweep(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(said, result.stderr)

    def test_a_failing_probe_fails_the_sweep_and_leaves_nothing(self):
        cpu = str(ALLOWED[-1])
        self.fake_probe(fail_at=3)
        result, document = self.sweep("--placement", f"{cpu}:{cpu}")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"pelkin-sweep: {self.bin}/pelkin-probe --serve --time 10 {cpu} failed "
                      "with exit status 1", result.stderr)
        self.assertIn("LinkProbe::check: byte 5 of message 3 is 0x00, expected 0x08",
                      result.stderr)
        self.assertFalse(document["complete"])
        self.assert_probes_ended()
        self.assert_cleaned_up()


class LinkStateOutputTests(FakeSweep):
    def test_a_sweep_that_met_both_states_says_so_per_cell_and_once_for_all(self):
        state = self.path("state")
        self.write_program("pelkin-probe", FLIPPING_PROBE.format(state=shlex.quote(state),
                                                                spell=5))
        self.fake_pelkin(FOLLOWING_PELKIN.format(state=shlex.quote(state)))
        cpu = str(ALLOWED[-1])
        out = self.path("sweep.json")
        result = self.sweep_in_process("--sizes", "64", "--repeat", "20", "--no-reference",
                                       "--no-warmup", "--placement", f"{cpu}:{cpu}",
                                       "--json", out, "--verbose")
        self.assertEqual(result.returncode, 0, result.stderr)
        runs = load(out)["runs"]
        [cell] = load(out)["cells"]
        by_state = {}
        for run in runs:
            by_state.setdefault(run["state"], []).append(run["mib_s"])
        self.assertEqual(set(by_state), {"fast", "slow", "changed"})
        self.assertTrue(all(value > 9000 for value in by_state["fast"]))
        self.assertTrue(all(value < 9000 for value in by_state["slow"]))
        states = cell["states"]
        for name in ("fast", "slow", "changed"):
            self.assertEqual(states[name]["runs"], len(by_state[name]))
            self.assertAlmostEqual(states[name]["share"], len(by_state[name]) / 20)
        # A run across a change has no figures of a state: only its count and share.
        self.assertEqual(list(states["changed"]), ["runs", "share"])
        self.assertEqual(states["fast"]["peak"], max(by_state["fast"]))
        self.assertEqual(states["slow"]["median"], statistics.median(by_state["slow"]))
        self.assertIn(f"pelkin-sweep: warning: the link between the CPUs flipped during the "
                      f"sweep: of the 20 runs of the 1 cell where it did, "
                      f"{100 * len(by_state['fast']) / 20:.0f}% in the fast link, "
                      f"{100 * len(by_state['slow']) / 20:.0f}% in the slow link, "
                      f"{100 * len(by_state['changed']) / 20:.0f}% across a change of it",
                      result.stderr)
        self.assertIn("likely cause: the link between the CPUs flipped between its fast and "
                      "slow states", result.stderr)
        self.assertNotIn("regimes of the pipe", result.stderr)
        self.assertIn(f": the modes follow the link: "
                      f"{states['fast']['median']:,.0f} MiB/s when fast, "
                      f"{states['slow']['median']:,.0f} when slow", result.stderr)
        shown = run_on_terminal([*SWEEP, "show", out])
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("fast | slow link MiB/s", shown.stdout)
        self.assertIn(f"{states['fast']['median']:.1f} "
                      f"({100 * states['fast']['share']:.0f}%) | "
                      f"{states['slow']['median']:.1f}", shown.stdout)
        self.assertIn("follow the link", shown.stdout)


class StateOptionTests(FakeSweep):
    def sweep_held(self, state, spell):
        flag = self.path("state")
        self.write_program("pelkin-probe", FLIPPING_PROBE.format(state=shlex.quote(flag),
                                                                spell=spell))
        self.fake_pelkin(FOLLOWING_PELKIN.format(state=shlex.quote(flag)))
        cpu = str(ALLOWED[-1])
        out = self.path("sweep.json")
        result = self.sweep_in_process("--sizes", "64,128", "--repeat", "4", "--no-reference",
                                       "--no-warmup", "--placement", f"{cpu}:{cpu}",
                                       "--seed", "5", "--state", state, "--json", out)
        return result, load(out)

    def test_rounds_are_added_until_every_cell_holds_its_runs_in_the_state(self):
        result, document = self.sweep_held("fast", 7)
        self.assertEqual(result.returncode, 0, result.stderr)
        runs = document["runs"]
        rounds = max(run["round"] for run in runs)
        self.assertGreater(rounds, 4)
        self.assertLessEqual(rounds, 16)
        # Whole rounds: every cell once in each.
        for number in range(1, rounds + 1):
            self.assertEqual(sorted(run["size"] for run in runs if run["round"] == number),
                             [64, 128])
        for size in (64, 128):
            fast = [run for run in runs if run["size"] == size and run["state"] == "fast"]
            self.assertGreaterEqual(len(fast), 4)
        self.assertIn(f"pelkin-sweep: --state fast: {rounds} rounds gave every cell at least "
                      "4 runs in the fast link", result.stderr)
        self.assertEqual(document["settings"]["state"], "fast")

    def test_the_rounds_are_bounded_and_the_sweep_says_what_each_cell_got(self):
        # The link never flips: no run is known to be slow.
        result, document = self.sweep_held("slow", 1000)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(max(run["round"] for run in document["runs"]), 16)
        self.assertIn("pelkin-sweep: --state slow: after 16 rounds, at most 4 times the 4 "
                      "asked, the cells hold these runs in the slow link: 64 0, 128 0; the "
                      "link kept one state throughout, which its probes alone cannot name "
                      "fast or slow\n", result.stderr)

    def test_state_needs_the_probe(self):
        cpu = str(ALLOWED[-1])
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.run_sweep("--placement", f"{cpu}:{cpu}", "--state", "fast", "--no-probe")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--state needs the link's probe", result.stderr)
        result = self.run_sweep("--placement", f"{cpu}:{cpu}", "--state", "fast")
        self.assertEqual(result.returncode, 1)
        self.assertIn("pelkin-probe); --state needs it", result.stderr)
