"""Tests of compare across machines and its regression gate, on the saved
sweeps of testdata/gate: A, a B made slower (by 15% at 64 B and 3% at
4 KiB, on a newer kernel), the same build again, a B from a slow spell of
the host (pelkin and its reference 20% lower alike), the same figures from
another machine, and a pair of latency sweeps, B's p50 20% higher.

The costs-*.json hold runs in both states of the link with their CPU time
per GiB: A; a B with a spin in its fill (4% slower in the fast link, 1% in
the slow one, 0.1 s/GiB more user time in both: 25% and 10% more CPU per
GiB); a B from a slow spell (reference and pelkin 20% lower, the kernel's
side a third dearer)."""

import itertools
import json
import os
import unittest

from support import SWEEP, TESTDATA, FakeSweep, run_in_process, run_on_terminal, save, saved_sweep

GATE = os.path.join(TESTDATA, "gate")


def path(name):
    return os.path.join(GATE, name)


def compare(*argv):
    return run_in_process(["compare", *argv])


class GateTests(unittest.TestCase):
    def test_the_gate_on_saved_files(self):
        # (files, options, status, the cells it fails on, those it leaves out)
        cases = [
            (("a.json", "b-slower.json"), ["--fail-on-slower", "5"], 3, ["B 64 same-llc 1:2"], []),
            (("a.json", "b-slower.json"), ["--fail-on-slower", "2"], 3,
             ["B 64 same-llc 1:2", "B 4K same-llc 1:2"], []),
            (("a.json", "b-slower.json"), ["--fail-on-slower", "20"], 0, [], []),
            (("a.json", "b-same.json"), ["--fail-on-slower", "0"], 0, [], []),
            # A slow spell: by the median both cells are 20% lower, but the
            # reference fell with them, so they do not count and are named.
            (("a.json", "b-not-comparable.json"), ["--stat", "median", "--fail-on-slower", "5"],
             0, [], ["B 64 same-llc 1:2", "B 4K same-llc 1:2"]),
            # By the ratio to the reference, the default, nothing changed.
            (("a.json", "b-not-comparable.json"), ["--fail-on-slower", "5"], 0, [], []),
            (("a.json", "b-same.json", "b-slower.json"), ["--fail-on-slower", "5"], 3,
             ["C 64 same-llc 1:2"], []),
            # Latency: higher is slower.
            (("latency-a.json", "latency-b-slower.json"), ["--fail-on-slower", "5"], 3,
             ["B 64 same-llc"], []),
            (("latency-b-slower.json", "latency-a.json"), ["--fail-on-slower", "5"], 0, [], []),
        ]
        for (files, options, status, slower, left_out), json_out in itertools.product(
                cases, (["--json", "-"], ["--format", "json"])):
            with self.subTest(files=files, options=options, json_out=json_out):
                result = compare(*options, *json_out, *map(path, files))
                self.assertEqual(result.returncode, status, result.stderr)
                # The JSON alone on standard output, the gate's lines beside it.
                gate = json.loads(result.stdout)["gate"]
                if slower:
                    self.assertIn("gate: FAILED", result.stderr)
                self.assertEqual([f"{entry['file']} {entry['cell']}" for entry in gate["slower"]],
                                 slower)
                self.assertEqual([f"{entry['file']} {entry['cell']}"
                                  for entry in gate["not_comparable"]], left_out)

    def test_the_gate_lists_the_cells_after_the_table(self):
        result = compare("--fail-on-slower", "5", path("a.json"), path("b-slower.json"))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "gate: FAILED: slower than A by more than 5% (lower throughput) in "
                         "1 cell(s): B 64 same-llc 1:2 -15.00% (p=0.00216)")
        spell = compare("--stat", "median", "--fail-on-slower", "5", path("a.json"),
                        path("b-not-comparable.json"))
        self.assertEqual(spell.stdout.splitlines()[-2:], [
            "gate: passed: no cell significantly slower than A by more than 5%",
            "gate: not counted, the machine's state differed by the reference's move (not comparable): "
            "B 64 same-llc 1:2 (-20.00%), B 4K same-llc 1:2 (-20.00%)"])

    def test_a_percentage_it_cannot_read_is_a_usage_error(self):
        for option in ("--fail-on-slower", "--fail-on-costlier"):
            for text in ("-1", "five", "nan"):
                with self.subTest(option=option, text=text):
                    result = compare(option, text, path("a.json"), path("b-same.json"))
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(option, result.stderr)

    def test_the_cost_gate_in_each_state_of_the_link(self):
        fast_and_slow = ["B 4K same-llc 1:2 fast", "B 4K same-llc 1:2 slow",
                         "B 1M same-llc 1:2 fast", "B 1M same-llc 1:2 slow"]
        # (B, options, status, the cells costlier, those left out)
        cases = [
            # The spin hides from the throughput's gate, not from the cost's.
            ("costs-b-costlier.json", ["--fail-on-slower", "5"], 0, None, None),
            ("costs-b-costlier.json", ["--fail-on-costlier", "5"], 3, fast_and_slow, []),
            ("costs-b-costlier.json", ["--fail-on-slower", "5", "--fail-on-costlier", "15"], 3,
             fast_and_slow[::2], []),
            ("costs-b-costlier.json", ["--fail-on-costlier", "30"], 0, [], []),
            # The kernel's side dearer in a slow spell is the machine, said apart.
            ("costs-b-spell.json", ["--fail-on-costlier", "5"], 0, [], fast_and_slow),
            ("costs-b-spell.json", ["--fail-on-costlier", "5", "--ignore-state"], 3,
             fast_and_slow, []),
        ]
        for other, options, status, costlier, left_out in cases:
            with self.subTest(other=other, options=options):
                result = compare(*options, "--json", "-", path("costs-a.json"), path(other))
                self.assertEqual(result.returncode, status, result.stderr)
                gate = json.loads(result.stdout)["gate"]
                self.assertEqual(gate["slower"], [])
                if costlier is None:
                    self.assertIsNone(gate["costlier_pct"])
                    continue
                self.assertEqual([f"{entry['file']} {entry['cell']} {entry['state']}"
                                  for entry in gate["costlier"]], costlier)
                self.assertEqual([f"{entry['file']} {entry['cell']} {entry['state']}"
                                  for entry in gate["cost_not_comparable"]], left_out)

    def test_the_cost_gate_says_what_it_judged(self):
        result = compare("--fail-on-costlier", "15", path("costs-a.json"),
                         path("costs-b-costlier.json"))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "gate: FAILED: costlier than A by more than 15% (CPU seconds per GiB, "
                         "user and system together) in 2 cell(s): B 4K same-llc 1:2 (fast link) "
                         "+24.96% (p=0.0286), B 1M same-llc 1:2 (fast link) +24.96% (p=0.0286)")
        # The table says the same per row; the split beside it is marked sampled.
        table = run_on_terminal([*SWEEP, "compare", "--stat", "median", path("costs-a.json"),
                                 path("costs-b-costlier.json")])
        lines = table.stdout.splitlines()
        header = next(line for line in lines if "B CPU/GiB" in line)
        self.assertIn("user/GiB (sampled)", header)
        rows = [line for line in lines if line.split()[1:3] == ["same-llc", "1:2"]]
        self.assertEqual([line.split()[-2:] for line in rows],
                         [["+25.0%", "more"], ["+10.0%", "more"]] * 2)
        self.assertTrue(any("the kernel of A, B samples the split between user and kernel "
                            "time at its timer tick" in line for line in lines), lines)
        # Files whose runs hold no CPU time per GiB: nothing to judge, said.
        for files in (("a.json", "b-slower.json"), ("latency-a.json", "latency-b-slower.json")):
            with self.subTest(files=files):
                result = compare("--fail-on-costlier", "5", *map(path, files))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("--fail-on-costlier judged nothing", result.stdout.splitlines()[-1])


class MachineTests(FakeSweep):
    def test_what_differs_is_shown_under_the_header_key_by_key(self):
        result = compare(path("a.json"), path("b-slower.json"), path("b-same.json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[3:7], [
            "# B: kernel.release: 6.18.0-1-amd64 -> 7.3.0-1-amd64",
            "# B: kernel.version: #1 SMP PREEMPT_DYNAMIC Debian 6.18.0-1 (2026-11-30) -> "
            "#1 SMP PREEMPT_DYNAMIC Debian 7.3.0-1 (2027-06-01)",
            "# B: kernel.cmdline.mitigations: off -> auto",
            "# C: the same machine and settings as A"])
        # Said there alone: no warning of a kernel that differs as well.
        self.assertEqual(result.stderr, "")
        document = json.loads(compare("--json", "-", path("a.json"),
                                      path("b-slower.json")).stdout)
        machines = document["machines"]
        self.assertEqual(machines["machines"][0], machines["machines"][1])
        self.assertEqual([entry["key"] for entry in machines["differences"][0]],
                         ["kernel.release", "kernel.version", "kernel.cmdline.mitigations"])

    def test_another_machine_is_refused_unless_asked_for(self):
        refused = compare(path("a.json"), path("b-other-machine.json"))
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(refused.stdout, "")
        for key in ("model_name", "cores", "memory_gib", "--across-machines"):
            self.assertIn(key, refused.stderr)
        asked = compare("--across-machines", path("a.json"), path("b-other-machine.json"))
        self.assertEqual(asked.returncode, 0, asked.stderr)
        self.assertIn("# B: cpu.model_name: Intel(R) Core(TM) i5-1135G7 @ 2.40GHz -> "
                      "AMD Ryzen 7 5800X 8-Core Processor", asked.stdout.splitlines())
        self.assertIn("# B ran on another machine than A (vendor, model_name, family, model, "
                      "stepping, cores, threads_per_core, caches, memory_gib)",
                      asked.stdout.splitlines())

    def test_a_fingerprint_of_the_wrong_shape_is_only_shown(self):
        odd = saved_sweep("odd", {64: [1000, 1010, 990, 1005, 995, 1002]})
        odd["context"]["fingerprint"] = {"machine": 7, "identity": [1], "cpu": "?"}
        save(self.path("odd.json"), odd)
        result = compare(path("a.json"), self.path("odd.json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("# B: cpu: not recorded -> ?", result.stdout.splitlines())

    def test_files_from_before_the_fingerprint_compare_as_before_with_a_note(self):
        old = self.path("old.json")
        save(old, saved_sweep("old", {64: [1000, 1010, 990, 1005, 995, 1002]}))
        result = compare(old, path("a.json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn(f"# A ({old}) carries no fingerprint: it is compared without knowing "
                      "what differed", lines)
        self.assertEqual(lines[1][:6], "# B: b")
        self.assertFalse(lines[2].startswith("#"), lines)


if __name__ == "__main__":
    unittest.main()
