"""Tests of pelkin-sweep history (add, list, show, export) and of a sweep
that adds itself with --history, on SQLite stores in the test's folder."""

import json
import os
import re
import unittest

import browser
from history_cases import GATE, LATENCY, THROUGHPUT
from support import (ALLOWED, COUNTING_PELKIN, SWEEP, FakeSweep, load, run_in_process, run_tool,
                     save)
from pelkin_measure.history.store import Store


class HistoryCommandTests(FakeSweep):
    def setUp(self):
        super().setUp()
        self.store = self.path("history.sqlite")

    def history(self, *args):
        return run_in_process(["history", *args, "--history", self.store], cwd=self.user_dir)

    def rows(self, result):
        """The TSV's rows as dicts."""
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *lines = result.stdout.splitlines()
        return [dict(zip(header.split("\t"), line.split("\t"))) for line in lines]

    def test_add_list_show_and_export_again(self):
        broken = self.path("broken.json")
        save(broken, {"schema": "pelkin-sweep/2"})
        slower = os.path.join(GATE, "b-slower.json")
        result = self.history("add", THROUGHPUT, broken, slower, THROUGHPUT)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            f"{THROUGHPUT}: added as sweep 1", f"{slower}: added as sweep 2",
            f"{THROUGHPUT}: there already, as sweep 1; nothing changed"])
        self.assertIn(f"pelkin-sweep: {broken}: no \"runs\"", result.stderr)
        listed = self.rows(self.history("list"))
        self.assertEqual([(row["sweep"], row["label"], row["kernel"]) for row in listed],
                         [("1", "before", "6.18.0-1-amd64"), ("2", "slower", "7.3.0-1-amd64")])
        self.assertEqual([row["sweep"] for row in self.rows(
            self.history("list", "--kernel", "7.3.0-1-amd64"))], ["2"])
        shown = self.rows(self.history("show", "4K", "--placement", "1:2"))
        self.assertEqual([(row["sweep"], row["cpus"], row["state"], row["runs"], row["changed"])
                          for row in shown],
                         [("1", "1:2", "unknown", "6", "-"), ("2", "1:2", "unknown", "6",
                                                               "kernel")])
        self.assertEqual(float(shown[0]["median"]), 5005.0)
        exported = self.history("export", "-o", self.path("out"), "1")
        self.assertEqual(exported.returncode, 0, exported.stderr)
        path, = exported.stdout.splitlines()
        self.assertEqual(os.path.dirname(path), self.path("out"))
        again = self.history("add", path)
        self.assertEqual(again.stdout, f"{path}: there already, as sweep 1; nothing changed\n")
        # What compare reads: the exported file against the one it came from.
        compared = run_in_process(["compare", THROUGHPUT, path])
        self.assertEqual(compared.returncode, 0, compared.stderr)

    def test_what_the_store_does_not_hold_is_said(self):
        self.assertEqual(self.history("add", LATENCY).returncode, 0)
        cases = ((["show", "4K"], "no throughput runs of 4K"),
                 (["show", "64", "--placement", "3:4", "--metric", "latency"],
                  "no latency runs of 64, placement 3:4"),
                 (["list", "--label", "nightly"], "no sweep of label nightly"),
                 (["export", "-o", self.path("out"), "7"], "no sweep 7"))
        for args, message in cases:
            with self.subTest(args):
                result = self.history(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 f"pelkin-sweep: history {self.store}: {message}\n")
        missing = run_in_process(["history", "list", "--history", self.path("none.sqlite")])
        self.assertIn("no history there yet", missing.stderr)
        self.assertFalse(os.path.exists(self.path("none.sqlite")))

    def test_postgresql_without_psycopg_or_a_server_is_one_message(self):
        url = f"postgresql://pelkin@/pelkin?host={self.path('nowhere')}"
        result = run_tool([*SWEEP, "history", "list", "--history", url])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        # The suite's Python may have psycopg (Debian's) or not (another first on PATH).
        self.assertRegex(result.stderr, f"^pelkin-sweep: history {re.escape(url)}: "
                         "(a PostgreSQL history needs psycopg 3, which .* cannot import: install "
                         "Debian's python3-psycopg and run pelkin-sweep with /usr/bin/python3"
                         "|cannot connect: .*)$")

    def test_a_sweep_adds_itself_and_records_no_url(self):
        self.fake_pelkin(COUNTING_PELKIN)
        cpu = ALLOWED[-1]
        out = self.path("sweep.json")
        args = ["--sizes", "64", "--placement", f"{cpu}:{cpu}", "--repeat", "2", "--json", out]
        result = self.sweep_in_process(*args, "--history", self.store)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"pelkin-sweep: added to the history {self.store} as sweep 1",
                      result.stderr)
        document = load(out)
        self.assertNotIn(self.store, json.dumps(document["settings"]["command"]))
        with Store.open(self.store) as store:
            self.assertEqual(store.document(1)["runs"], document["runs"])
        # The file the sweep wrote is the sweep it added.
        self.assertIn("there already", self.history("add", out).stdout)
        # By the environment, as a command run elsewhere would be.
        environ = {**os.environ, "PELKIN_HISTORY": self.store}
        result = self.run_sweep(*args[:-1], self.path("second.json"), env=environ)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.rows(self.history("list"))), 2)

    def test_a_store_that_cannot_take_the_sweep_leaves_its_json(self):
        self.fake_pelkin(COUNTING_PELKIN)
        cpu = ALLOWED[-1]
        out = self.path("sweep.json")
        unreachable = self.path("no-folder/history.sqlite")
        result = self.sweep_in_process("--sizes", "64", "--placement", f"{cpu}:{cpu}",
                                       "--repeat", "1", "--json", out, "--history", unreachable)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"pelkin-sweep: history {unreachable}: cannot open it: ", result.stderr)
        self.assertTrue(load(out)["complete"])
        refused = self.sweep_in_process("--history", "postgresql://ci:pw@db/pelkin")
        self.assertEqual(refused.returncode, 2)
        self.assertIn("a password in the URL is refused", refused.stderr)
        self.assertNotIn("pw@", refused.stderr)


class AgainstHistoryTests(FakeSweep):
    def setUp(self):
        super().setUp()
        self.store = self.path("history.sqlite")
        for name in ("a.json", "b-same.json"):
            added = run_in_process(["history", "add", "--history", self.store,
                                    os.path.join(GATE, name)])
            self.assertEqual(added.returncode, 0, added.stderr)

    def gate(self, name, *args):
        return run_in_process(["compare", "--against-history", self.store, *args,
                               "--fail-on-slower", "10", os.path.join(GATE, name)])

    def test_the_gate_against_the_latest_or_a_labelled_sweep(self):
        cases = (("b-slower.json", (), 3, "# A: sweep 2 (", "gate: FAILED"),
                 ("b-slower.json", ("--baseline-label", "before"), 3, "# A: sweep 1 (",
                  "gate: FAILED"),
                 ("b-same.json", (), 0, "# A: sweep 1 (", "gate: passed"),
                 ("b-same.json", ("--since", "2000-01-01"), 0, "# A: sweep 1 (", "gate: passed"))
        for name, args, status, picked, verdict in cases:
            with self.subTest(name=name, args=args):
                result = self.gate(name, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(picked, result.stdout)
                self.assertIn("for 2 cells: 64 1:2, 4K 1:2", result.stdout)
                self.assertIn(verdict, result.stdout)

    def test_the_json_names_the_store_and_each_sweep_picked(self):
        # The JSON alone on standard output, the '#' lines on standard error.
        for json_out in (["--json", "-"], ["--format", "json"]):
            with self.subTest(json_out=json_out):
                result = run_in_process(["compare", "--against-history", self.store, *json_out,
                                         os.path.join(GATE, "b-same.json")])
                self.assertEqual(result.returncode, 0, result.stderr)
                history = json.loads(result.stdout)["history"]
                self.assertEqual(list(history), ["store", "lines", "picked"])
                self.assertEqual(history["lines"][1:],
                                 [line[2:] for line in result.stderr.splitlines()
                                  if line.startswith("# A: sweep")])
                [picked] = history["picked"]
                self.assertEqual(list(picked), ["sweep", "digest", "ran", "label", "cells"])
                self.assertEqual((picked["sweep"], picked["cells"]), (1, 2))

    def test_the_trend_marks_each_change_of_version_or_kernel(self):
        for day, kernel in ((5, "6.18.0-1-amd64"), (6, "6.19.0")):
            document = load(THROUGHPUT)
            document["context"].update(date=f"2099-01-0{day}T09:00:00Z", kernel_release=kernel)
            save(self.path(f"day{day}.json"), document)
            self.assertEqual(run_in_process(["history", "add", "--history", self.store,
                                             self.path(f"day{day}.json")]).returncode, 0)
        out = self.path("trend.html")
        result = run_in_process(["report", "--history", self.store, "--size", "4K", "-o", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out) as page:
            html = page.read()
        # One chart, of 4K: the sweeps of setUp (added now) and these two, later.
        self.assertEqual(html.count("<figcaption>"), 1)
        self.assertIn("<figcaption>4K 1:2</figcaption>", html)
        self.assertIn("2099-01-06 09:00 UTC: kernel 6.19.0", html)
        self.assertEqual(html.count('class="point"'), 4)
        refused = run_in_process(["report", "--history", self.store, THROUGHPUT, "-o", out])
        self.assertEqual(refused.returncode, 2)
        nothing = run_in_process(["report", "--history", self.store, "--size", "8K", "-o", out])
        self.assertIn("no throughput runs to draw, size 8K", nothing.stderr)

    @unittest.skipUnless(browser.find_chromium(), "chromium is not installed")
    def test_the_trend_in_a_browser(self):
        out = self.path("trend.html")
        self.assertEqual(run_in_process(["report", "--history", self.store, "-o", out])
                         .returncode, 0)
        with browser.Browser(self.tmp) as chromium:
            page = browser.Page(chromium)
            page.load("file://" + out)
            self.assertEqual(page.requests(), [])
            self.assertEqual(page.errors(), [])
            # A chart a cell (64 and 4K), a point a stored sweep.
            self.assertEqual(json.loads(page.evaluate(
                'JSON.stringify([...document.querySelectorAll("svg.chart")].map('
                'chart => chart.querySelectorAll(".point").length))')), [2, 2])
            self.assertGreater(browser.distinct_bytes(page.screenshot()), 20)

    def test_what_the_history_cannot_gate(self):
        other = os.path.join(GATE, "b-other-machine.json")
        cases = ((self.gate("b-other-machine.json"), 1,
                  f"pelkin-sweep: history {self.store}: no stored throughput sweep of the machine "),
                 (self.gate("b-slower.json", "--baseline-label", "none such"), 1, "label none such"),
                 (run_in_process(["compare", "--against-history", self.store, other, other]), 2,
                  "--against-history compares one file with the history"),
                 (run_in_process(["compare", "--since", "2027-01-01", other, other]), 2,
                  "give --against-history"))
        for result, status, message in cases:
            with self.subTest(message):
                self.assertEqual(result.returncode, status)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
