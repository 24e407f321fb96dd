"""Tests of pelkin_measure.reading: files that no sweep wrote, met by every
command that reads sweeps, end in one message naming the file and the
place, with status 1, and a device or a huge file is refused unread."""

import json
import os
import threading
import unittest
from xml.etree import ElementTree

from patching import patched
from support import TemporaryFolder, run_in_process, saved_sweep
from pelkin_measure.core.failure import MeasureError
from pelkin_measure.model import document, reading

HUGE = 10**400


def with_run(change, index=1):
    sweep = saved_sweep("x", {64: [1.0, 2.0]})
    sweep["runs"][index].update(change)
    return sweep


def latency_run(**figures):
    """A latency sweep of one run, its figures changed (None: left out)."""
    latency = {"min": 1.0, "p50": 2.0, "p90": 3.0, "p99": 4.0, "p99.9": 5.0, "max": 6.0,
               "mean": 2.5, **figures}
    run = {"size": 4, "placement": "p", "mib_s": None, "round_trips": 1000,
           "latency_us": {name: value for name, value in latency.items() if value is not None}}
    return {"schema": "pelkin-sweep/2", "settings": {"metric": "latency"}, "runs": [run]}


class HostileFileTests(TemporaryFolder):
    def write(self, name, text):
        path = self.path(name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def assert_refused(self, path, message):
        """Every reader of sweeps says message about path, and only that."""
        commands = {"compare": ["compare", path, path],
                    "plot": ["plot", path, "-o", self.path("out.svg")],
                    "report": ["report", path, "-o", self.path("out.html")],
                    "show": ["show", path]}
        for command, argv in commands.items():
            with self.subTest(command=command):
                result = run_in_process(argv)
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(path, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(self.path("out.svg")) or
                         os.path.exists(self.path("out.html")))

    def test_values_no_sweep_holds_are_named_with_their_place(self):
        deep = "[" * 100_000 + "]" * 100_000
        cases = {
            "a figure of 400 digits": (json.dumps(with_run({"mib_s": HUGE})),
                                       'runs[1]: "mib_s" is a number too large'),
            "a size of 400 digits": (json.dumps(with_run({"size": HUGE})),
                                     'runs[1]: "size" is a number too large'),
            "a figure beyond any float": (json.dumps(with_run({"mib_s": 7.5})).replace(
                "7.5", "1e400"), 'runs[1]: "mib_s" is not a finite number'),
            "400 digits in the context": (json.dumps(dict(saved_sweep("x", {64: [1.0]}),
                                                          context={"hz": HUGE})),
                                          "context.hz: a number too large"),
            "arrays 100,000 deep": ('{"schema": "pelkin-sweep/2",\n "context": ' + deep + "}",
                                    "line 2, column 76: arrays or objects nested more than 64"),
            "arrays 100 deep": (json.dumps(dict(saved_sweep("x", {64: [1.0]}),
                                                context={"a": json.loads("[" * 100 + "]" * 100)}
                                                )), "context.a" + "[0]" * 62 + ": arrays or"),
            "cores without the rest": (json.dumps(dict(saved_sweep("x", {64: [1.0]}),
                                                       context={"cores": 4})),
                                       'context: "cores" without "threads_per_core"'),
            "a frequency without its governor": (json.dumps(dict(saved_sweep("x", {64: [1.0]}),
                                                                 context={"cpufreq": {}})),
                                                 'context: cpufreq: no "cpu"'),
            "pipe sizes that are no list": (json.dumps(dict(saved_sweep("x", {64: [1.0]}),
                                                            settings={"pipe_sizes": 5})),
                                            'settings: "pipe_sizes" is not a list'),
            "pairs run together of another shape": (json.dumps(dict(
                saved_sweep("x", {64: [1.0]}), settings={"pair_cpus": [1]})),
                'settings: "pair_cpus"[0] is not {"placement", "pairs", "cpus"}'),
            "latency runs in a throughput sweep": (json.dumps(dict(latency_run(), settings={})),
                                                   'runs[0]: no "mib_s" in a throughput sweep'),
            "a latency run without p50": (json.dumps(latency_run(p50=None)),
                                          'runs[0]: latency_us: no "p50"'),
            "a latency run without p99": (json.dumps(latency_run(p99=None)),
                                          'runs[0]: latency_us: no "p99"'),
            "a latency sweep's run without latency_us": (json.dumps(
                dict(latency_run(), runs=[{"size": 4, "placement": "p", "mib_s": 3.0}])),
                'runs[0]: no "latency_us" in a latency sweep'),
        }
        for case, (text, message) in cases.items():
            with self.subTest(case):
                self.assert_refused(self.write("bad.json", text), message)

    def test_names_with_control_characters_are_read_and_shown_escaped(self):
        # What a sweep records as it found it (a host's name with a tab, a
        # label or a variant with a newline) its own readers take, and show
        # escaped: the JSON keeps the exact text.
        for what, sweep, shown in (
                ("a label with a tab and an escape",
                 dict(saved_sweep("a\tb\x1b[2J", {64: [1.0] * 6})), "a\\x09b\\x1b[2J"),
                ("a host name of two lines",
                 dict(saved_sweep("x", {64: [1.0] * 6}), context={"hostname": "a\nb"}),
                 "host: a\\x0ab"),
                ("a variant with a newline", with_run({"variant": "new\nline"}), "new\\x0aline")):
            with self.subTest(what):
                path = self.write("named.json", json.dumps(sweep))
                result = run_in_process(["show", "--runs", path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(shown, result.stdout)
                for command in (["compare", path, path], ["report", path, "-o",
                                                          self.path("named.html")],
                                ["plot", path, "-o", self.path("named.svg")]):
                    outcome = run_in_process(command)
                    self.assertEqual(outcome.returncode, 0, (command, outcome.stderr))
                # The picture is XML, which takes no control character but
                # line breaks and tabs.
                with open(self.path("named.svg"), "rb") as stream:
                    ElementTree.fromstring(stream.read())

    def test_what_a_reader_could_not_draw_or_print_is_read_or_refused_whole(self):
        # A placement given as a number is the name it spells; a run of 0
        # MiB/s (0-byte messages) is drawn at the edge of a log axis.
        sweep = saved_sweep("x", {0: [0.0] * 6, 64: [1.0] * 6})
        sweep["runs"][1]["placement"] = 3
        sweep["runs"][2]["round"] = 2**62        # the rounds' axis marks a few of them
        path = self.write("odd.json", json.dumps(sweep))
        self.assertEqual(document.load_sweep(path).runs[1].cell.placement, "3")
        result = run_in_process(["report", path, "-o", self.path("out.html")])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        # A fingerprint of a form this version does not read is only said to be.
        for fingerprint in ({"cpu": "?", "observed": 3}, {"cpu": {"caches": "x\ny"}}):
            sweep["context"]["fingerprint"] = fingerprint
            path = self.write("odd.json", json.dumps(sweep))
            shown = run_in_process(["show", "--runs", path])
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertIn("# fingerprint: not of a form this version reads\n", shown.stdout)
            result = run_in_process(["report", path, "-o", self.path("out.html")])
            self.assertEqual((result.returncode, result.stderr), (0, ""))
        # A pelkin-latency histogram's bucket of no width has no middle to draw.
        latency = self.write("latency.json", json.dumps({
            "schema": "pelkin-latency/1", "microseconds": {},
            "histogram": {"buckets": [{"low_ns": 0, "high_ns": 0, "count": 1}]}}))
        result = run_in_process(["report", latency, "-o", self.path("out.html")])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{latency}: not a histogram of pelkin-latency/1", result.stderr)

    def test_what_is_no_file_or_too_large_is_refused_unread(self):
        huge = self.path("huge.json")
        with open(huge, "w") as file:
            file.truncate(reading.MAX_BYTES + 1)         # sparse: nothing to read
        cases = {"/dev/zero": ("/dev/zero", "cannot read /dev/zero: it is a character device"),
                 "a directory": (self.tmp, "cannot read"),
                 "a huge file": (huge, f"it holds {reading.MAX_BYTES + 1} bytes, more than "
                                       "the 256 MiB a sweep's file may have")}
        for case, (path, message) in cases.items():
            with self.subTest(case):
                # Had it been read, the device would be "more than" the limit.
                self.assert_refused(path, message)

    def test_a_pipe_is_read_up_to_the_limit(self):
        read, write = os.pipe()
        self.addCleanup(os.close, read)

        def feed():
            with os.fdopen(write, "wb") as stream:
                try:
                    stream.write(b" " * 5000)
                except BrokenPipeError:
                    pass
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        with patched(reading, "MAX_BYTES", 4096):
            with self.assertRaisesRegex(MeasureError,
                                        f"cannot read /dev/fd/{read}: it holds more than"):
                reading.read_json(f"/dev/fd/{read}")
        writer.join(5)


if __name__ == "__main__":
    unittest.main()
