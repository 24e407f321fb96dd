"""Tests of compare and its gate where sweeps met the link between their
CPUs in different states: cells match state for state over the probes of
both files, a cell whose two files never met a common state is not
comparable, one of a file not probed is judged over all runs, and the gate
judges the matched states."""

import json
import random

from support import SWEEP, TemporaryFolder, run_in_process, run_on_terminal, save

FAST_PROBE, SLOW_PROBE = 45000.0, 5500.0


def sweep(label, cells, seed=1):
    """A saved sweep of 1:2 with the reference: {size: [(state, pelkin
    MiB/s, reference MiB/s), ...]}, one round each; each run's probes are
    those of its state, a few per cent apart."""
    order = random.Random(seed)
    runs = []
    for size, rounds in cells.items():
        for number, (state, figure, reference, *cost) in enumerate(rounds, 1):
            for program, value in (("pelkin", figure), ("reference", reference)):
                probe = FAST_PROBE if state == "fast" else SLOW_PROBE
                runs.append({"size": size, "placement": "1:2", "program": program,
                             "round": number, "warmup": False, "mib_s": value,
                             "sender_cpus": [1], "receiver_cpus": [2],
                             "probe_before_mib_s": [probe * order.uniform(0.95, 1.05)],
                             "probe_after_mib_s": [probe * order.uniform(0.95, 1.05)],
                             # CPU seconds per GiB, a tick-sampled split of an exact sum.
                             "user_s_per_gib": 0.0, "sys_s_per_gib": (cost or [0.5])[0]
                             * order.uniform(0.99, 1.01)})
    return {"schema": "pelkin-sweep/2", "label": label, "runs": runs,
            "settings": {"placements": [{"name": "1:2", "sender_cpus": [1],
                                         "receiver_cpus": [2]}]},
            "context": {"hostname": "box"}}


def rounds(state, figure, reference, count=8, step=0.002, cost=0.5):
    """count rounds in one state, each figure a little apart, each run's CPU
    cost about `cost` seconds per GiB."""
    return [(state, figure * (1 + step * i), reference * (1 + step * i), cost)
            for i in range(count)]


class SavedFiles(TemporaryFolder):
    def files(self, **documents):
        """The paths of the documents saved as NAME.json, in their order."""
        paths = []
        for name, document in documents.items():
            save(self.path(f"{name}.json"), document)
            paths.append(self.path(f"{name}.json"))
        return paths


class CompareLinkTests(SavedFiles):
    def compare(self, *args):
        result = run_in_process(["compare", *args])
        return result

    def test_cells_match_state_for_state_and_the_gate_judges_each(self):
        # A met both states; B, 20% slower in the slow link and the same in
        # the fast one, met both too.
        a = sweep("a", {4096: rounds("fast", 9800, 10000) + rounds("slow", 3200, 3300)})
        b = sweep("b", {4096: rounds("fast", 9800, 10000) + rounds("slow", 2560, 3300)}, seed=2)
        paths = self.files(a=a, b=b)
        result = self.compare("--json", "-", "--stat", "median", "--fail-on-slower", "10",
                              *paths)
        self.assertEqual(result.returncode, 3, result.stderr)
        document = json.loads(result.stdout)
        rows = {row["state"]: row for row in document["rows"]}
        self.assertEqual(set(rows), {"fast", "slow"})
        self.assertEqual([entry["runs"] for entry in rows["fast"]["files"]], [8, 8])
        self.assertAlmostEqual(rows["fast"]["changes"][0]["change_pct"], 0, places=6)
        self.assertAlmostEqual(rows["slow"]["changes"][0]["change_pct"], -20, places=6)
        gate = document["gate"]
        self.assertEqual([entry["state"] for entry in gate["slower"]], ["slow"])
        text = self.compare("--stat", "median", "--fail-on-slower", "10", *paths)
        self.assertIn("gate: FAILED: slower than A by more than 10% (lower throughput) in "
                      "1 cell(s): B 4K 1:2 (slow link) -20.00%", text.stdout)

    def test_a_file_all_fast_against_one_all_slow_is_not_comparable(self):
        # Only the link differs: the same build, 3x apart, and so is its
        # reference; by the reference's move alone it would be told too.
        a = sweep("a", {4096: rounds("fast", 9800, 10000), 65536: rounds("slow", 3000, 3100)})
        b = sweep("b", {4096: rounds("slow", 3200, 3300), 65536: rounds("slow", 3010, 3100)},
                  seed=2)
        # A sweep of one state alone is named by what the other file's
        # probes show: A's fast runs are fast beside B's slow ones.
        paths = self.files(a=a, b=b)
        for stat in ("median", "ratio", "peak"):
            with self.subTest(stat=stat):
                result = self.compare("--stat", stat, "--fail-on-slower", "5", *paths)
                self.assertEqual(result.returncode, 0, result.stderr)
                shown = run_on_terminal([*SWEEP, "compare", "--stat", stat, *paths])
                self.assertIn("not comparable: A ran all fast, B all slow", shown.stdout)
                self.assertIn("gate: not counted, the two never met a common state of the "
                              "link (not comparable): B 4K 1:2 (A ran all fast, B all slow)",
                              result.stdout)
                # 64K met the slow link in both and is compared.
                [line] = [line for line in shown.stdout.splitlines()
                          if line.strip().startswith("64K")]
                self.assertIn("slow", line)
                self.assertNotIn("not comparable", line)
                # The geometric mean leaves the cell apart out.
                self.assertIn("(1 cell)", shown.stdout)
        # In JSON the cell apart says how each file met the link, and has no
        # CPU time judged, which the link holds back as much as the figure.
        change = json.loads(self.compare("--json", "-", *paths).stdout)["rows"][0]["changes"][0]
        self.assertEqual(list(change)[-4:], ["state", "cpu", "comparable", "link"])
        self.assertEqual(change["link"], {"A": "all fast", "B": "all slow"})

    def test_a_file_not_probed_is_judged_over_all_runs_and_said_so(self):
        # A's pelkin had no pelkin-probe beside it; B met both states, and
        # is 20% slower at 4K over all its runs: the gate judges that, and
        # says which cells it judged whatever the link did.
        a = sweep("a", {4096: rounds("slow", 4000, 4100) + rounds("slow", 4000, 4100),
                        65536: rounds("slow", 3000, 3100)})
        for run in a["runs"]:
            del run["probe_before_mib_s"], run["probe_after_mib_s"]
        b = sweep("b", {4096: rounds("fast", 3300, 4100) + rounds("slow", 3100, 4100),
                        65536: rounds("fast", 3000, 3100)}, seed=2)
        paths = self.files(a=a, b=b)
        result = self.compare("--json", "-", "--stat", "median", "--fail-on-slower", "10",
                              *paths)
        self.assertEqual(result.returncode, 3, result.stderr)
        rows = {row["size"]: row for row in json.loads(result.stdout)["rows"]}
        self.assertEqual({size: (row["state"], row["changes"][0]["unprobed"],
                                 row["changes"][0]["comparable"]) for size, row in rows.items()},
                         {4096: ("unknown", ["A"], True), 65536: ("unknown", ["A"], True)})
        self.assertEqual([entry["runs"] for entry in rows[4096]["files"]], [16, 16])
        self.assertIn("warning: A was not probed (no pelkin-probe beside its pelkin): in 4K, "
                      "64K, B and A are compared over all their runs", result.stderr)
        text = self.compare("--stat", "median", "--fail-on-slower", "10", *paths).stdout
        self.assertIn("gate: FAILED: slower than A by more than 10% (lower throughput) in "
                      "1 cell(s): B 4K 1:2 -20.", text)
        self.assertIn("gate: judged over all the runs, whatever state of the link each met, "
                      "since one of the two files was not probed: B 4K 1:2, B 64K 1:2", text)
        # Two unprobed files compare as they always did, and say nothing of it.
        result = self.compare("--json", "-", *self.files(a=a, b=a))
        self.assertEqual({row["state"] for row in json.loads(result.stdout)["rows"]},
                         {"unknown"})
        self.assertNotIn("not probed", result.stderr)


class CostlierGateTests(SavedFiles):
    def test_a_dearer_build_fails_in_whatever_state_it_met(self):
        # B carries as much in the slow link, but costs 30% more CPU a GiB:
        # the speed gate passes, the cost gate fails, naming the state.
        a = sweep("a", {4096: rounds("fast", 9800, 10000) + rounds("slow", 3200, 3300)})
        b = sweep("b", {4096: rounds("fast", 9800, 10000)
                        + rounds("slow", 3200, 3300, cost=0.65)}, seed=2)
        paths = self.files(a=a, b=b)
        result = run_in_process(["compare", "--fail-on-slower", "5", "--fail-on-costlier", "10",
                                 *paths])
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("gate: passed: no cell significantly slower than A by more than 5%",
                      result.stdout)
        self.assertRegex(result.stdout, r"gate: FAILED: costlier than A by more than 10% \(CPU "
                         r"seconds per GiB, user and system together\) in 1 cell\(s\): "
                         r"B 4K 1:2 \(slow link\) \+(29|30)\.\d\d%")
        same = run_in_process(["compare", "--fail-on-costlier", "10", paths[0], paths[0]])
        self.assertEqual(same.returncode, 0, same.stderr)
        self.assertIn("gate: passed: no cell significantly costlier than A by more than 10% in "
                      "CPU seconds per GiB", same.stdout)


class ReportLinkTests(SavedFiles):
    def test_the_report_marks_each_run_by_its_state_and_draws_the_probe(self):
        """Each run marked by the state its probes put it in, as compare's
        table on the same page names it: whatever state the file saved, if
        any, and a file of one state named by the other file's probes."""
        both = sweep("a", {4096: rounds("fast", 9800, 10000) + rounds("slow", 3200, 3300)})
        saved = json.loads(json.dumps(both))
        for run, state in zip(saved["runs"], ["fast"] * 16 + ["slow"] * 16):
            run["state"] = state
        # A file that met one state saves it as "steady".
        fast = sweep("b", {4096: rounds("fast", 9700, 10000)}, seed=2)
        for run in fast["runs"]:
            run["state"] = "steady"
        cases = {"the states saved": [saved], "no states saved": [both],
                 "beside a file of one state": [both, fast]}
        for case, documents in cases.items():
            with self.subTest(case=case):
                paths = self.files(**{f"{case} {index}": document
                                      for index, document in enumerate(documents)})
                result = run_in_process(["report", *paths, "-o", self.path("a.html")])
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path("a.html")) as f:
                    page = f.read()
                self.assertIn(". The link between the CPUs: the probe right before each run",
                              page)
                self.assertIn("a — probes, fast", page)
                self.assertIn("a — probes, slow", page)
                # Each run's hover names its state; the drift is drawn per state.
                self.assertIn("round 1: 9800.00 MiB/s, CPUs 1:2, fast link", page)
                self.assertIn("a — reference runs, slow", page)
                if len(documents) > 1:
                    self.assertIn("b — reference runs, fast", page)
                    self.assertIn("round 1: 9700.00 MiB/s, CPUs 1:2, fast link", page)
                    self.assertNotIn("in one link state", page)
