"""Tests of `pelkin-sweep system --links`: every pair of the allowed CPUs
probed twice by a pelkin-probe of its own, with each CPU's lock held, as
a table that marks the fast and the changed pairs; its failures end every
probe. Against a fake pelkin-probe whose figures each pair is given, and
once against the real one."""

import json
import os
import resource
import shlex
import unittest

from patching import patched, with_environment
from support import (ALLOWED, COUNTING_PELKIN, REAL_BIN_DIR, SWEEP, FakeSweep, process_exists,
                     run_in_process, run_tool)
from pelkin_measure.cli import system as system_command
from pelkin_measure.core.cpus import format_cpus
from pelkin_measure.run import link_survey, probes

# Each pair's two figures by its CPUs ("S:R"), the rest 5000 and 5100.
# A figure "fail" fails as a wrong byte does; "hang" never answers. Logs
# its start, and each probe whose CPUs were not locked.
FAKE_PROBE = """\
#!/bin/sh
LOG={log}
echo "start $$ $*" >> "$LOG"
cpus=$4
case "$cpus" in
{cases}
    *) set -- 5000 5100 ;;
esac
while IFS= read -r line; do
    for cpu in "${{cpus%:*}}" "${{cpus#*:}}"; do
        flock -n "$PELKIN_LOCK_DIR/cpu$cpu.lock" true && echo "unlocked $cpu" >> "$LOG"
    done
    case "$1" in
        fail) echo "LinkProbe::check: byte 5 of message 3 is 0x00, expected 0x08" >&2; exit 1 ;;
        hang) exec sleep 30 ;;
    esac
    echo "$1"
    shift
done
"""

FAST = ["40000 41000"]
CHANGED = "40000 5200"


def pair_name(first, second):
    return f"{first}:{second}"


class LinkSurveyTests(FakeSweep):
    def setUp(self):
        super().setUp()
        if len(ALLOWED) < 4:
            self.skipTest("needs four CPUs: three pairs a side of the gap")
        self.fake_pelkin(COUNTING_PELKIN)
        self.probe_log = self.path("probes.log")
        self.enterContext(with_environment(PELKIN_LOCK_DIR=self.path("locks")))
        self.addCleanup(self.kill_probes)
        low = ALLOWED[0]
        # Three fast pairs, one that changed between its two probes. The
        # changed one stands on neither side of the gap, so it needs a
        # seventh pair: four CPUs have six, three a side and none changed.
        self.fast = [pair_name(low, cpu) for cpu in ALLOWED[1:4]]
        self.changed = pair_name(ALLOWED[1], ALLOWED[2]) if len(ALLOWED) > 4 else None

    def fake_probe(self, figures):
        cases = "\n".join(f"    {cpus}) set -- {both} ;;" for cpus, both in figures.items())
        self.write_program("pelkin-probe", FAKE_PROBE.format(log=shlex.quote(self.probe_log),
                                                             cases=cases))

    def log_lines(self):
        if not os.path.exists(self.probe_log):
            return []
        with open(self.probe_log) as f:
            return [line.split() for line in f]

    def starts(self):
        return [words for words in self.log_lines() if words[0] == "start"]

    def kill_probes(self):
        for words in self.starts():
            try:
                os.kill(int(words[1]), 9)
            except ProcessLookupError:
                pass

    def assert_probes_ended(self):
        for words in self.starts():
            self.assertFalse(process_exists(int(words[1])), words)

    def system(self, *args):
        return run_in_process(["system", "--sample", "0", "--links", "--pelkin",
                               os.path.join(self.bin, "pelkin"), *args])

    def test_every_pair_probed_twice_with_its_cpus_locked_fast_and_changed_marked(self):
        changed = {self.changed: CHANGED} if self.changed else {}
        self.fake_probe({**{cpus: FAST[0] for cpus in self.fast}, **changed})
        out = self.path("system.json")
        result = self.system("--probe-time", "0.5", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        pairs = [pair_name(a, b) for i, a in enumerate(ALLOWED) for b in ALLOWED[i + 1:]]
        # One probe process a pair, lower CPU sending, asked twice, its CPUs locked.
        self.assertEqual(sorted(words[2:] for words in self.starts()),
                         sorted(["--serve", "--time", "0.5", cpus] for cpus in pairs))
        self.assertEqual([words for words in self.log_lines() if words[0] == "unlocked"], [])
        self.assert_probes_ended()
        with open(out) as f:
            links = json.load(f)["links"]
        states = {pair["cpus"]: pair["state"] for pair in links["pairs"]}
        self.assertEqual(states, {cpus: "fast" if cpus in self.fast else
                                  "changed" if cpus == self.changed else "slow"
                                  for cpus in pairs})
        self.assertEqual(links["pairs"][0]["mib_s"], [40000, 41000])
        self.assertEqual((links["probe_ms"], links["cpus"]), (0.5, ALLOWED))
        self.assertTrue(5100 < links["threshold_mib_s"] < 40000)

        lines = result.stdout.splitlines()
        start = next(i for i, line in enumerate(lines) if line.startswith("links: "))
        header, rows = lines[start + 2], lines[start + 3:start + 2 + len(ALLOWED)]
        self.assertEqual(header.split(), [str(cpu) for cpu in ALLOWED[1:]])
        self.assertEqual([row.split()[0] for row in rows], [str(cpu) for cpu in ALLOWED[:-1]])
        # The first row: sender ALLOWED[0] to each other CPU, three fast.
        self.assertEqual(rows[0].split()[1:],
                         ["40/41*"] * 3 + ["5/5"] * (len(ALLOWED) - 4))
        self.assertEqual(rows[1].split()[1], "40/5~" if self.changed else "5/5")
        self.assertIn("*", lines[start + 1])
        self.assertIn(f"fast link now: 3 of {len(pairs)} pairs: {' '.join(self.fast)}", lines)
        self.assertIn(f"CPUs joined by fast links: {format_cpus(ALLOWED[:4])}", lines)
        changed = [line for line in lines if line.startswith("changed between the two probes")]
        self.assertEqual(changed, [f"changed between the two probes: 1 of {len(pairs)} pairs: "
                                   f"{self.changed}"] if self.changed else [])
        self.assertTrue(lines[-1].endswith("pelkin-sweep system changes nothing"), lines[-1])

    def test_a_survey_keeps_to_the_descriptors_a_process_may_open(self):
        # Each resident probe holds three pipes: room for a few, not for a
        # probe of every pair, as on a machine of many CPUs.
        self.fake_probe({})
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        pairs = len(ALLOWED) * (len(ALLOWED) - 1) // 2
        room = probes.SPARE_DESCRIPTORS + 3 * 4
        if 3 * pairs <= room:
            self.skipTest("needs more pairs of CPUs than fit the lowered limit's probes")
        opened = len(os.listdir("/proc/self/fd"))
        # With a lock for each CPU.
        resource.setrlimit(resource.RLIMIT_NOFILE, (opened + len(ALLOWED) + room, hard))
        result = self.system("--json", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        links = json.loads(result.stdout)["links"]
        self.assertEqual([len(pair["mib_s"]) for pair in links["pairs"]], [2] * pairs)
        self.assert_probes_ended()

    def test_probes_with_no_clear_gap_mark_no_pair(self):
        self.fake_probe({})
        result = self.system("--json", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        links = json.loads(result.stdout)["links"]
        self.assertIsNone(links["threshold_mib_s"])
        self.assertEqual({pair["state"] for pair in links["pairs"]}, {"steady"})
        text = self.system().stdout
        self.assertIn("no clear gap between the probes (5,000-5,100 MiB/s)", text)
        self.assertNotIn("*", text)
        self.assertNotIn("fast link now", text)

    def test_failures_end_every_probe(self):
        last = pair_name(ALLOWED[-2], ALLOWED[-1])
        cases = [
            # A wrong byte in the last pair's second probe, after every other.
            ({last: "5000 fail"}, "pelkin-probe --serve --time 2 "
             f"{last} failed with exit status 1; its standard error:\n"
             "LinkProbe::check: byte 5 of message 3 is 0x00, expected 0x08"),
            ({self.fast[0]: "hang"}, "gave no figure in time"),
            (None, "no pelkin-probe beside pelkin"),
        ]
        for figures, said in cases:
            with self.subTest(said=said):
                if os.path.exists(self.probe_log):
                    os.remove(self.probe_log)
                if figures is None:
                    os.remove(os.path.join(self.bin, "pelkin-probe"))
                else:
                    self.fake_probe(figures)
                with patched(link_survey, "PROBE_TIMEOUT_S", 0.5):
                    result = self.system()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertNotIn("links:", result.stdout)
                self.assert_probes_ended()

    def test_one_cpu_has_no_pair(self):
        self.fake_probe({})
        with patched(system_command, "allowed_cpus", lambda: {ALLOWED[0]}):
            result = self.system()
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"--links needs two CPUs to probe between; this process may use only "
                      f"CPU {ALLOWED[0]}", result.stderr)
        self.assertEqual(self.starts(), [])

    def test_usage_errors(self):
        cases = [(["--links", "--root", self.tmp], "argument --links: it probes this machine's"),
                 (["--probe-time", "2"], "argument --probe-time: only with --links"),
                 (["--pelkin", "x"], "argument --pelkin: only with --links"),
                 (["--links", "--probe-time", "0"], "argument --probe-time: expected")]
        for args, said in cases:
            with self.subTest(args=args):
                result = run_in_process(["system", "--sample", "0", *args])
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn(said, result.stderr)


class ResidentProbeTests(FakeSweep):
    def test_a_probe_answers_on_a_descriptor_numbered_past_1023(self):
        # As in a process that holds many files: select() takes none past 1023.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 1200:
            if hard != resource.RLIM_INFINITY and hard < 1200:
                self.skipTest("needs room for 1200 descriptors")
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
            resource.setrlimit(resource.RLIMIT_NOFILE, (1200, hard))
        held = []
        self.addCleanup(lambda: [os.close(fd) for fd in held])
        null = os.open(os.devnull, os.O_RDONLY)
        held.append(null)
        while held[-1] < 1100:
            held.append(os.dup(null))
        self.write_program("pelkin-probe",
                           "#!/bin/sh\nwhile IFS= read -r line; do echo 5000; done\n")
        resident = probes.Probes(os.path.join(self.bin, "pelkin-probe"), 1, 10)
        self.addCleanup(resident.close)
        self.assertEqual(resident.probe(["1:2"]), [5000.0])


class PairStatesTests(unittest.TestCase):
    def test_probes_taken_during_a_flip_do_not_close_the_gap(self):
        fast = {(0, cpu): (40000 + 100 * cpu, 41000) for cpu in range(1, 4)}
        slow = {(1, cpu): (5000 + 10 * cpu, 5100) for cpu in range(2, 22)}
        # Pairs whose link changed between their probes, some caught mid-flip:
        # among all the probes they leave no gap twice as wide as a state.
        flipped = {(2, 3): (6000, 38000), (2, 4): (12000, 39000), (2, 5): (20000, 6000),
                   (2, 6): (9000, 18000)}
        split, states = link_survey.pair_states({**fast, **slow, **flipped})
        self.assertEqual((split.slow_top, split.fast_bottom), (5210, 40100))
        self.assertEqual(states, {**{pair: "fast" for pair in fast},
                                  **{pair: "slow" for pair in slow},
                                  **{pair: "changed" for pair in flipped}})
        # One state only: no gap, every pair steady.
        split, states = link_survey.pair_states(slow)
        self.assertIsNone(split.threshold)
        self.assertEqual(set(states.values()), {"steady"})


@unittest.skipUnless(REAL_BIN_DIR, "needs PELKIN_BIN_DIR, the built programs")
class RealLinkSurveyTests(unittest.TestCase):
    def test_three_cpus_with_the_real_probe(self):
        if len(ALLOWED) < 3:
            self.skipTest("needs three CPUs")
        cpus = ALLOWED[-3:]
        result = run_tool(["taskset", "-c", ",".join(map(str, cpus)), *SWEEP, "system",
                           "--sample", "0", "--links", "--probe-time", "0.5", "--json", "-",
                           "--pelkin", os.path.join(REAL_BIN_DIR, "pelkin")], timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        links = json.loads(result.stdout)["links"]
        self.assertEqual([pair["cpus"] for pair in links["pairs"]],
                         [f"{cpus[0]}:{cpus[1]}", f"{cpus[0]}:{cpus[2]}", f"{cpus[1]}:{cpus[2]}"])
        for pair in links["pairs"]:
            self.assertEqual(len(pair["mib_s"]), 2)
            self.assertTrue(all(figure > 0 for figure in pair["mib_s"]), pair)


if __name__ == "__main__":
    unittest.main()
