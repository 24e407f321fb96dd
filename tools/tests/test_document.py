"""Tests of pelkin_measure.document: the document saved whole or not at
all, read back as it was written (older schemas brought up to date), and
what a file must hold to be read."""

import json
import os
import unittest

from support import TESTDATA, TemporaryFolder, save, saved_sweep
from pelkin_measure.model import cells, document
from pelkin_measure.model.cell_records import read_cells
from pelkin_measure.core import outputs
from pelkin_measure.core.failure import MeasureError

SLOW_STATES = os.path.join(TESTDATA, "slow-states")


def read_back(path):
    """The sweep saved in path, read and turned back into JSON."""
    return document.document_json(document.load_sweep(path))


def written_run(**changes):
    """A run as the sweep records it."""
    run = {"variant": "", "placement": "2:3", "size": 4096, "pipe_size": 65536, "pairs": 1,
           "transport": "", "program": "pelkin", "round": 1,
           "warmup": False, "mib_s": 1000.5, "wall_s": 0.25, "user_s": 0.1, "sys_s": 0.2,
           "voluntary_switches": 30, "involuntary_switches": 2, "user_s_per_gib": 0.4,
           "sys_s_per_gib": 0.8, "vcsw_per_mib": 0.12, "ivcsw_per_mib": 0.008,
           "sender_cpus": [2], "receiver_cpus": [3]}
    run.update(changes)
    return run


class SaveAndLoadTests(TemporaryFolder):
    def test_a_sweep_as_written_reads_back_unchanged(self):
        sweep = {"schema": "pelkin-sweep/2", "label": "before", "complete": True, "error": None,
                 "settings": {"sizes": [4096], "placements": [
                     {"name": "2:3", "sender_cpus": [2], "receiver_cpus": [3]}],
                     "time_ms": 250, "repeat": 6, "warmup": True, "seed": 42,
                     "timeout_s": 10.0, "pelkin": "/usr/bin/pelkin",
                     "variants": [{"label": "", "pelkin": "/usr/bin/pelkin",
                                   "version": "pelkin 0.3.0"}],
                     "reference": None, "command": ["pelkin-sweep"],
                     "pipe_sizes": [65536]},  # a setting of a later version, kept
                 # A context of any subset of its keys, in any order, with a key
                 # of a later version.
                 "context": {"python": "3.12.1", "hostname": "box", "later": {"x": [1]}},
                 "runs": [written_run(round=0, warmup=True), written_run(),
                          written_run(program="reference", mib_s=1200.0),
                          written_run(pipe_size=1048576, pairs=2, mib_s=1900.0,
                                      pair_mib_s=[1000.0, 900.0],
                                      pair_cpus=["2:3", "1:4"],
                                      probe_before_mib_s=[41000.5, 5200.0],
                                      probe_after_mib_s=[39000.0, 5100.25])],
                 # Cells of hand or of older versions: any subset of the keys, in
                 # any order, whole numbers where a sweep writes fractions, and
                 # keys of a later version, at every depth.
                 "cells": [{"size": 4096, "median": 1000.5},
                           {"median": 1000, "size": 4096, "later": [1], "flags": {
                               "busy": False, "wide_interval": True, "later": 2},
                            "clusters": [{"max": 2, "runs": 3}],
                            "states": {"fast": {"share": 0.5, "runs": 2, "median": 10}},
                            "vs_first": {"pairs": 3, "ratio": 1}, "scaling": None},
                           {"p50": {"median": 5, "ci_low": None}, "size": 64,
                            "p99.9": {"median": 9.5, "later": "x"}, "vs_fifo": 2}],
                 "wall_s": 1.5, "requested_s": 0.75,
                 "refused": [{"reason": "too large", "transport": "mq", "placement": "2:3",
                              "size": 1048576, "later": True}]}
        outputs.write_json(self.path("sweep.json"), sweep)
        saved = read_back(self.path("sweep.json"))
        self.assertEqual(saved, sweep)
        self.assertEqual([json.dumps(saved[key]) for key in ("context", "cells", "refused")],
                         [json.dumps(sweep[key]) for key in ("context", "cells", "refused")])

    def test_a_saved_cell_without_a_key_shows_its_default_or_says_which_it_lacks(self):
        throughput, latency = read_cells([{"size": 64, "median": 5}]), read_cells(
            [{"size": 64, "p50": {"median": 5}}, {"size": 128}])
        cases = [(throughput[0], "variant", ""), (throughput[0], "pipe_size", 65536),
                 (throughput[0], "vs_first", None), (throughput[0], "warnings", []),
                 (throughput[0], "median", 5), (throughput[0], "ci_low", KeyError("ci_low")),
                 (throughput[0], "cpu", KeyError("cpu")), (latency[1], "p50", KeyError("p50")),
                 (latency[0].p50, "ci_low", KeyError("ci_low"))]
        for cell, name, expected in cases:
            with self.subTest(name=name):
                if isinstance(expected, KeyError):
                    with self.assertRaises(KeyError) as raised:
                        getattr(cell, name)
                    self.assertEqual(raised.exception.args, expected.args)
                else:
                    self.assertEqual(getattr(cell, name), expected)

    def test_older_and_reduced_files_come_back_complete(self):
        for name in ("a2.json", "reference-1.json"):
            with self.subTest(name=name):
                path = os.path.join(SLOW_STATES, name)
                with open(path) as f:
                    raw = json.load(f)
                loaded = read_back(path)
                self.assertEqual(loaded["schema"], document.SCHEMA)
                self.assertEqual(len(loaded["runs"]), len(raw["runs"]))
                for before, after in zip(raw["runs"], loaded["runs"]):
                    self.assertEqual({key: after[key] for key in before}, before)
                    self.assertEqual(after["variant"], before.get("variant", ""))
                    self.assertEqual(after["program"], before.get("program", "pelkin"))
                    # They ran with the kernel's default pipe, as the context
                    # says where it does, and one pair.
                    self.assertEqual(
                        (after["pipe_size"], after["pairs"]),
                        (raw["context"].get("default_pipe_capacity", 65536), 1))
                # A sweep of one warm-up or none said true or false.
                self.assertEqual(loaded["settings"]["warmup"],
                                 {True: 1, False: 0, None: None}[raw["settings"].get("warmup")])
                # Saved again and read once more, nothing moves.
                outputs.write_json(self.path(name), loaded)
                self.assertEqual(read_back(self.path(name)), loaded)

    def test_a_save_that_fails_leaves_the_old_file_and_nothing_else(self):
        path = self.path("sweep.json")
        save(path, {"old": True})
        for bad in ({"figure": float("nan")}, {"figure": object()}):
            with self.subTest(bad=bad), self.assertRaises((ValueError, TypeError)):
                outputs.write_json(path, bad)
        self.assertEqual(os.listdir(self.tmp), ["sweep.json"])
        with open(path) as f:
            self.assertEqual(json.load(f), {"old": True})

    def test_files_that_are_not_sweeps_are_refused_with_the_reason(self):
        good = saved_sweep("x", {64: [1.0]})

        def with_run(**changes):
            run = {key: value for key, value in dict(good["runs"][0], **changes).items()
                   if value is not None}
            return dict(good, runs=[good["runs"][0], run])

        for name, content, message in (
                ("missing.json", None, "cannot read"),
                ("text.json", "not json", "is not JSON"),
                ("list.json", [], "is not a sweep saved by pelkin-sweep"),
                ("other.json", {"runs": []}, "is not a sweep saved by pelkin-sweep"),
                ("future.json", dict(good, schema="pelkin-sweep/99"), "is not a sweep saved"),
                ("no-runs.json", dict(good, runs=None), ': no "runs"'),
                ("not-a-run.json", dict(good, runs=[3]), ": runs[0] is not an object"),
                ("no-size.json", with_run(size=None), 'runs[1]: no "size"'),
                ("no-placement.json", with_run(placement=None), 'runs[1]: no "placement"'),
                ("text-size.json", with_run(size="64"), 'runs[1]: "size" is "64", not a whole'),
                ("bool-size.json", with_run(size=True), 'runs[1]: "size" is true, not a whole'),
                ("no-figure.json", with_run(mib_s=None), 'runs[1]: no "mib_s"'),
                ("negative.json", with_run(mib_s=-5), "runs[1]: a negative size or figure"),
                ("warmup.json", with_run(warmup="no"), 'runs[1]: "warmup" is "no", not true'),
                ("cpus.json", with_run(sender_cpus=["a"]), 'runs[1]: "sender_cpus" is ["a"]'),
                ("pipe.json", with_run(pipe_size="64K"), 'runs[1]: "pipe_size" is "64K", not a'),
                ("pairs.json", with_run(pairs=0), 'runs[1]: "pairs" is 0, not a positive'),
                ("pair-figures.json", with_run(pairs=2, pair_mib_s=[1.0]),
                 'runs[1]: "pair_mib_s" is [1.0], not 2 MiB/s'),
                ("probe-pairs.json", with_run(pairs=2, probe_before_mib_s=[1.0]),
                 'runs[1]: "probe_before_mib_s" is [1.0], not 2 MiB/s'),
                ("probe-zero.json", with_run(probe_after_mib_s=[0]),
                 'runs[1]: "probe_after_mib_s" is [0], not 1 MiB/s above 0'),
                ("settings.json", dict(good, settings={"placements": [{"name": 3}]}),
                 'settings: placements[0]: "name" is 3, not a placement'),
                ("rounds.json", dict(good, settings={"repeat": "six"}),
                 'settings: "repeat" is "six", not a number of rounds')):
            with self.subTest(name=name):
                path = self.path(name)
                if isinstance(content, str):
                    with open(path, "w") as f:
                        f.write(content)
                elif content is not None:
                    save(path, content)
                with self.assertRaises(MeasureError) as raised:
                    document.load_sweep(path)
                self.assertIn(message, str(raised.exception))
                self.assertIn(path, str(raised.exception))

    def test_a_file_written_by_hand_needs_only_the_runs(self):
        path = self.path("hand.json")
        save(path, {"schema": "pelkin-sweep/1",
                    "runs": [{"size": 64, "placement": "p", "mib_s": 10}]})
        sweep = document.load_sweep(path)
        self.assertEqual((document.sweep_name(sweep, path), sweep.complete),
                         ("hand.json", None))
        self.assertEqual(cells.measured_cells(sweep),
                         {("", "p", 64, 65536, 1, ""): [10.0]})


if __name__ == "__main__":
    unittest.main()
